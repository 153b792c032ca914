// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the access-control file line by line into the rule list and decides
// whether a bridge is allowed. Files are opened with the ids of whoever runs
// the reader: the caller arranges that before calling it. The reader fails
// closed: a file it cannot read to the end makes the whole read fail.
#include "acl.hpp"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace tapgate {
namespace {

// One read takes at most kLineBuffer - 1 characters; longer lines are split.
constexpr int kLineBuffer = 4096;

// Everything one read needs beyond a few words per nesting level, kept on
// the heap: the starter chooses the stack limit, and a chain of includes
// must not be able to exhaust it. One line buffer serves every level, since
// an include line is done with before the file it names is read.
struct Reader {
  AclEntryList* list;
  FILE* diag;
  char line[kLineBuffer];
  // The files being read right now, outermost first, so that an include
  // can neither reopen one of them (a cycle) nor nest without bound.
  dev_t dev[kMaxIncludeDepth];
  ino_t ino[kMaxIncludeDepth];
  int depth;
  // path[i] names the included file read at depth i (the top-level file is
  // the caller's); the last one holds an include refused for its depth.
  char path[kMaxIncludeDepth + 1][kAclPathMax];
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
  // The starter chooses the memory limit: running out must end in an
  // orderly refusal.
  auto* entry = static_cast<AclEntry*>(malloc(sizeof(AclEntry)));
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

bool in_chain(const Reader& reader, const struct stat& st) {
  for (int i = 0; i < reader.depth; ++i) {
    if (reader.dev[i] == st.st_dev && reader.ino[i] == st.st_ino) return true;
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

int read_file(const char* path, Reader* reader);

// Handles the line in reader->line, read from the file at `path`; returns 0
// to go on reading, -1 for a bad line (errno EINVAL), kAclUnreadable when
// the whole read fails.
int handle_line(const char* path, Reader* reader) {
  char* line = reader->line;
  FILE* diag = reader->diag;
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
    if (!append_entry(reader->list, kind, arg)) return unreadable(path, ENOMEM, diag);
  } else if (strcmp(command, "include") == 0) {
    auto& included = reader->path[reader->depth];
    if (!include_path(path, arg, included)) return unreadable(arg, errno, diag);
    // Past the limit the rules of the deeper files cannot be known, and a
    // deny among them must not be lost: the whole read fails.
    if (reader->depth >= kMaxIncludeDepth) {
      fprintf(diag, "include of `%s' refused: more than %d nested files\n", included,
              kMaxIncludeDepth);
      errno = ELOOP;
      return kAclUnreadable;
    }
    // A bad line in the included file stops only that file; a cycle stops
    // this one; a file that cannot be read stops everything.
    int result = read_file(included, reader);
    if (result == kCycle) return bad_line();
    if (result == kAclUnreadable) return result;
  } else {
    fprintf(diag, "Unknown command `%s'\n", command);
    return bad_line();
  }
  return 0;
}

// Reads one file; the top-level one when no file is open yet. Returns 0,
// -1 (see read_acl_file), kAclUnreadable, or kCycle. Its own frame stays
// small: the recursion is as deep as the chain of includes.
int read_file(const char* path, Reader* reader) {
  FILE* diag = reader->diag;
  FILE* file = fopen(path, "re");
  if (file == nullptr) {
    if (reader->depth == 0) return -1;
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
  if (in_chain(*reader, st)) {
    fprintf(diag, "include of `%s' refused: the file is already being read\n", path);
    fclose(file);
    errno = EINVAL;
    return kCycle;
  }
  reader->dev[reader->depth] = st.st_dev;
  reader->ino[reader->depth] = st.st_ino;
  ++reader->depth;

  int result = 0;
  errno = 0;
  while (result == 0 && fgets(reader->line, sizeof reader->line, file) != nullptr) {
    result = handle_line(path, reader);
  }
  // A read that failed part-way (an I/O error, a directory) looks like the
  // end of the file to fgets; the rules after that point would be lost.
  if (result == 0 && ferror(file)) result = unreadable(path, errno != 0 ? errno : EIO, diag);
  int error = errno;
  fclose(file);
  errno = error;
  --reader->depth;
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
    free(entry);
  }
  list->last_link = &list->first;
}

int read_acl_file(const char* path, AclEntryList* list, FILE* diag) {
  // The buffers are written before they are read: no need to clear them.
  auto* reader = static_cast<Reader*>(malloc(sizeof(Reader)));
  if (reader == nullptr) return unreadable(path, ENOMEM, diag);
  reader->list = list;
  reader->diag = diag;
  reader->depth = 0;
  int result = read_file(path, reader);
  int error = errno;
  free(reader);
  errno = error;
  return result;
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
