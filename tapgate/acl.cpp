// Reads the access-control file line by line into the rule list and decides
// whether a bridge is allowed. Files are opened with the ids of whoever runs
// the reader: the caller arranges that before calling it.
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
constexpr int kCycle = -2;

// The standard space class of the POSIX locale, spelled out so that the
// result never depends on a locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int stop_bad_line(FILE* file) {
  fclose(file);
  errno = EINVAL;
  return -1;
}

void append_entry(AclEntryList* list, AclRuleKind kind, const char* name) {
  auto* entry = static_cast<AclEntry*>(g_malloc(sizeof(AclEntry)));
  entry->rule_kind = kind;
  memset(entry->bridge_name, 0, sizeof entry->bridge_name);
  if (kind == kAllowName || kind == kDenyName) {
    memcpy(entry->bridge_name, name, strnlen(name, kIfNameMax));
  }
  entry->next_entry = nullptr;
  *list->last_link = entry;
  list->last_link = &entry->next_entry;
}

bool in_chain(const OpenChain& chain, const struct stat& st) {
  for (int i = 0; i < chain.depth; ++i) {
    if (chain.dev[i] == st.st_dev && chain.ino[i] == st.st_ino) return true;
  }
  return false;
}

int read_file(const char* path, AclEntryList* list, FILE* diag, OpenChain* chain);

// Handles one line; returns 0 to go on reading, -1 when `file` must stop
// (it has then been closed and errno set).
int handle_line(char* line, FILE* file, AclEntryList* list, FILE* diag, OpenChain* chain) {
  char* command = line;
  while (is_space(*command)) ++command;
  if (*command == '#' || *command == '\0') return 0;

  char* separator = strchr(command, ' ');
  if (separator == nullptr) separator = strchr(command, '\t');
  if (separator == nullptr) {
    fprintf(diag, "Invalid config line:\n  %s\n", line);
    return stop_bad_line(file);
  }
  *separator = '\0';
  char* arg = separator + 1;
  while (is_space(*arg)) ++arg;
  char* end = arg + strlen(arg);
  while (end > arg && is_space(end[-1])) --end;
  *end = '\0';

  if (strcmp(command, "deny") == 0) {
    append_entry(list, strcmp(arg, "all") == 0 ? kDenyAll : kDenyName, arg);
  } else if (strcmp(command, "allow") == 0) {
    append_entry(list, strcmp(arg, "all") == 0 ? kAllowAll : kAllowName, arg);
  } else if (strcmp(command, "include") == 0) {
    if (chain->depth >= kMaxIncludeDepth) {
      fprintf(diag, "include of `%s' refused: more than %d nested files\n", arg, kMaxIncludeDepth);
      return stop_bad_line(file);
    }
    // An unreadable or bad included file does not stop this one; a cycle does.
    if (read_file(arg, list, diag, chain) == kCycle) return stop_bad_line(file);
  } else {
    fprintf(diag, "Unknown command `%s'\n", command);
    return stop_bad_line(file);
  }
  return 0;
}

int read_file(const char* path, AclEntryList* list, FILE* diag, OpenChain* chain) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return -1;
  struct stat st;
  if (fstat(fileno(file), &st) == 0) {
    if (in_chain(*chain, st)) {
      fprintf(diag, "include of `%s' refused: the file is already being read\n", path);
      fclose(file);
      errno = EINVAL;
      return kCycle;
    }
    chain->dev[chain->depth] = st.st_dev;
    chain->ino[chain->depth] = st.st_ino;
  } else {
    // Without an identity the file cannot close a cycle; the depth limit
    // still bounds the nesting.
    chain->dev[chain->depth] = 0;
    chain->ino[chain->depth] = 0;
  }
  ++chain->depth;

  char line[kLineBuffer];
  int result = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (handle_line(line, file, list, diag, chain) != 0) {
      result = -1;
      break;
    }
  }
  if (result == 0) fclose(file);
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
  return read_file(path, list, diag, &chain) == 0 ? 0 : -1;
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
