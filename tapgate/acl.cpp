// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the access-control file line by line into the rule list and decides
// whether a bridge is allowed. Files are opened with the ids of whoever runs
// the reader: the caller arranges that before calling it. The reader fails
// closed: a file it cannot read to the end makes the whole read fail.
#include "acl.hpp"

#include <errno.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>

namespace tapgate {
namespace {

// One read takes at most kLineBuffer - 1 characters; longer lines are split.
constexpr int kLineBuffer = 4096;

// The files being read right now, outermost first, so that an include can
// neither reopen one of them (a cycle) nor nest without bound.
struct OpenChain {
  dev_t dev[kMaxIncludeDepth];
  ino_t ino[kMaxIncludeDepth];
  int depth;
};

// Returned by read_file when the file is already open further up the chain:
// the file holding the include line then stops as for a bad line.
constexpr int kCycle = -3;

// The standard space class of the POSIX locale, spelled out so that the
// result never depends on a locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int bad_line() {
  errno = EINVAL;
  return -1;
}

// A file whose rules cannot all be known: one message naming it, and the
// whole read fails so that no rule (a deny above all) is ever lost.
int unreadable(const char* path, int error, FILE* diag) {
  fprintf(diag, "failed to read acl file `%s': %s\n", path, strerror(error));
  errno = error;
  return kAclUnreadable;
}

// False when no memory is left for the entry.
bool append_entry(AclEntryList* list, AclRuleKind kind, const char* name) {
  // g_malloc would abort, and the starter chooses the memory limit: running
  // out must end in an orderly refusal instead.
  auto* entry = static_cast<AclEntry*>(g_try_malloc(sizeof(AclEntry)));
  if (entry == nullptr) return false;
  entry->rule_kind = kind;
  memset(entry->bridge_name, 0, sizeof entry->bridge_name);
  if (kind == kAllowName || kind == kDenyName) {
    memcpy(entry->bridge_name, name, strnlen(name, kIfNameMax));
  }
  entry->next_entry = nullptr;
  *list->last_link = entry;
  list->last_link = &entry->next_entry;
  return true;
}

bool in_chain(const OpenChain& chain, const struct stat& st) {
  for (int i = 0; i < chain.depth; ++i) {
    if (chain.dev[i] == st.st_dev && chain.ino[i] == st.st_ino) return true;
  }
  return false;
}

// The path an include line names: an absolute one as written, a relative
// one beside the file holding the line, never below the working directory
// (which the starter chooses). An empty argument stays empty, naming no
// file. False (errno ENAMETOOLONG) when the result does not fit.
bool include_path(const char* including, const char* arg, char (&out)[kAclPathMax]) {
  const char* slash = strrchr(including, '/');
  int dir_length = 0;
  if (arg[0] != '/' && arg[0] != '\0' && slash != nullptr) {
    dir_length = static_cast<int>(slash - including) + 1;
  }
  int length = snprintf(out, sizeof out, "%.*s%s", dir_length, including, arg);
  if (length < 0 || length >= static_cast<int>(sizeof out)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int read_file(const char* path, AclEntryList* list, FILE* diag, OpenChain* chain);

// Handles one line of the file at `path`; returns 0 to go on reading, -1
// for a bad line (errno EINVAL), kAclUnreadable when the whole read fails.
int handle_line(char* line, const char* path, AclEntryList* list, FILE* diag, OpenChain* chain) {
  char* command = line;
  while (is_space(*command)) ++command;
  if (*command == '#' || *command == '\0') return 0;

  char* separator = strchr(command, ' ');
  if (separator == nullptr) separator = strchr(command, '\t');
  if (separator == nullptr) {
    fprintf(diag, "Invalid config line:\n  %s\n", line);
    return bad_line();
  }
  *separator = '\0';
  char* arg = separator + 1;
  while (is_space(*arg)) ++arg;
  char* end = arg + strlen(arg);
  while (end > arg && is_space(end[-1])) --end;
  *end = '\0';

  if (strcmp(command, "deny") == 0 || strcmp(command, "allow") == 0) {
    bool all = strcmp(arg, "all") == 0;
    AclRuleKind kind =
        command[0] == 'd' ? (all ? kDenyAll : kDenyName) : (all ? kAllowAll : kAllowName);
    if (!append_entry(list, kind, arg)) return unreadable(path, ENOMEM, diag);
  } else if (strcmp(command, "include") == 0) {
    char included[kAclPathMax];
    if (!include_path(path, arg, included)) return unreadable(arg, errno, diag);
    if (chain->depth >= kMaxIncludeDepth) {
      fprintf(diag, "include of `%s' refused: more than %d nested files\n", included,
              kMaxIncludeDepth);
      return bad_line();
    }
    // A bad line in the included file stops only that file; a cycle stops
    // this one; a file that cannot be read stops everything.
    int result = read_file(included, list, diag, chain);
    if (result == kCycle) return bad_line();
    if (result == kAclUnreadable) return result;
  } else {
    fprintf(diag, "Unknown command `%s'\n", command);
    return bad_line();
  }
  return 0;
}

// Reads one file; the top-level one when `chain` is empty. Returns 0, -1
// (see read_acl_file), kAclUnreadable, or kCycle.
int read_file(const char* path, AclEntryList* list, FILE* diag, OpenChain* chain) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) {
    if (chain->depth == 0) return -1;
    // Only a missing file, or one this user may not read (per-user rule
    // files), is passed over; any other failure could hide a deny.
    if (errno == ENOENT || errno == EACCES) return 0;
    return unreadable(path, errno, diag);
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    int error = errno;
    fclose(file);
    return unreadable(path, error, diag);
  }
  if (in_chain(*chain, st)) {
    fprintf(diag, "include of `%s' refused: the file is already being read\n", path);
    fclose(file);
    errno = EINVAL;
    return kCycle;
  }
  chain->dev[chain->depth] = st.st_dev;
  chain->ino[chain->depth] = st.st_ino;
  ++chain->depth;

  char line[kLineBuffer];
  int result = 0;
  errno = 0;
  while (result == 0 && fgets(line, sizeof line, file) != nullptr) {
    result = handle_line(line, path, list, diag, chain);
  }
  // A read that failed part-way (an I/O error, a directory) looks like the
  // end of the file to fgets; the rules after that point would be lost.
  if (result == 0 && ferror(file)) result = unreadable(path, errno != 0 ? errno : EIO, diag);
  int error = errno;
  fclose(file);
  errno = error;
  --chain->depth;
  return result;
}

}  // namespace

void acl_list_init(AclEntryList* list) {
  list->first = nullptr;
  list->last_link = &list->first;
}

void acl_list_free(AclEntryList* list) {
  while (list->first != nullptr) {
    AclEntry* entry = list->first;
    list->first = entry->next_entry;
    g_free(entry);
  }
  list->last_link = &list->first;
}

int read_acl_file(const char* path, AclEntryList* list, FILE* diag) {
  OpenChain chain{};
  return read_file(path, list, diag, &chain);
}

int read_acl_file(const char* path, AclEntryList* list) {
  return read_acl_file(path, list, stderr);
}

bool acl_allows(const AclEntryList* list, const char* bridge) {
  bool allowed = false;
  bool denied = false;
  for (const AclEntry* entry = list->first; entry != nullptr; entry = entry->next_entry) {
    switch (entry->rule_kind) {
      case kAllowAll:
        allowed = true;
        break;
      case kAllowName:
        if (strcmp(entry->bridge_name, bridge) == 0) allowed = true;
        break;
      case kDenyAll:
        denied = true;
        break;
      case kDenyName:
        if (strcmp(entry->bridge_name, bridge) == 0) denied = true;
        break;
    }
  }
  return allowed && !denied;
}

}  // namespace tapgate
