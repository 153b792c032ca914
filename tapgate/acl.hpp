// SPDX-License-Identifier: GPL-2.0-or-later
// The access-control file of tapgate: its reader, which builds a list of
// allow and deny rules (following include lines), and the decision whether
// a bridge may be used.
#pragma once

#include <cstdio>

namespace tapgate {

/// The fixed path of the top-level access-control file.
inline constexpr const char* kAclPath = "/etc/virtra/bridge.conf";

/// Longest interface name the kernel accepts (without the NUL).
inline constexpr int kIfNameMax = 15;

/// Deepest chain of files open at once (the top-level file counts as one),
/// far beyond any real rule file; an include that would open one more fails
/// the whole read.
inline constexpr int kMaxIncludeDepth = 32;

/// Longest path of a file of the list, NUL included (the kernel's limit).
inline constexpr int kAclPathMax = 4096;

/// Result of read_acl_file when some file of the list could not be opened
/// or read for a reason other than its absence or the reader's lack of
/// permission: the rules cannot be known, so no decision may be made.
inline constexpr int kAclUnreadable = -2;

enum AclRuleKind : int { kAllowName = 0, kAllowAll = 1, kDenyName = 2, kDenyAll = 3 };

/// One allowed or denied bridge, allocated with malloc.
struct AclEntry {
  AclRuleKind rule_kind;
  char bridge_name[kIfNameMax + 1];  // only for the two "name" kinds
  AclEntry* next_entry;
};

/// The rules in the order their lines were read.
struct AclEntryList {
  AclEntry* first;
  AclEntry** last_link;  // the link where the next entry is hooked in
};

/// Makes `list` empty: `first` null, `last_link` pointing at `first`.
void acl_list_init(AclEntryList* list);

/// Releases every entry (free), front first, and leaves the list empty.
void acl_list_free(AclEntryList* list);

/// Reads the file at `path`, appending one entry per allow/deny line and
/// following include lines. A relative include path is taken from the
/// directory of the file holding the include line. Returns 0 at the end of
/// the file; -1 when the file cannot be opened (errno from the open, no
/// message) or a line is bad (message written to `diag`, errno EINVAL);
/// kAclUnreadable when this file or an included one could not be read to
/// its end, or an included one could not be opened for a reason other than
/// ENOENT or EACCES, or memory ran out, or an include would nest deeper
/// than kMaxIncludeDepth (one message naming the file and the reason written
/// to `diag`, errno kept; ELOOP for the depth). Entries read before a
/// failure stay in the list. An include that would reopen a file already
/// being read counts as a bad line of the file holding it. The stack used
/// does not grow with the length of a line or of a path.
int read_acl_file(const char* path, AclEntryList* list, FILE* diag);

/// The same, with messages on standard error.
int read_acl_file(const char* path, AclEntryList* list);

/// True when some rule allows `bridge` (the full name given by the caller)
/// and none denies it. An empty list allows nothing.
bool acl_allows(const AclEntryList* list, const char* bridge);

}  // namespace tapgate
