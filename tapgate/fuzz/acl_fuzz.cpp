// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the access-control reader. Each input is read as a
// top-level file inside a private temporary directory. Include lines reach
// only files below that directory: inputs with an absolute path (a "/"
// first or after white space) or a ".." are passed over, so no other file
// on the machine is ever opened. The directory holds files that include
// each other and the input itself, to drive the cycle guard, and a
// subdirectory whose files include relative paths ("b", "../a", "./c"),
// which must resolve beside the file holding the line.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acl.hpp"

namespace {

const char* const kFiles[][2] = {
    {"a", "allow a\ninclude b\ndeny x\n"},
    {"b", "allow b\ninclude a\n"},
    {"loop", "include loop\n"},
    {"back", "allow back\ninclude input\n"},
    {"bad", "allow ok\nnonsense\n"},
    {"sub/c", "allow c\ninclude ../a\ninclude d\ninclude ./missing\n"},
    {"sub/d", "deny d\ninclude ./c\ninclude ../sub/d\ninclude ../back\n"},
    {"sub/e", "include ../sub\nallow e\n"},
};

char g_dir[] = "/tmp/tapgate-fuzz.XXXXXX";
FILE* g_diag = nullptr;

void remove_dir() {
  for (const auto& file : kFiles) unlink(file[0]);
  unlink("input");
  rmdir("sub");
  if (chdir("/") == 0) rmdir(g_dir);
}

bool set_up() {
  if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0 || mkdir("sub", 0700) != 0) abort();
  for (const auto& file : kFiles) {
    FILE* f = fopen(file[0], "w");
    if (f == nullptr) abort();
    fputs(file[1], f);
    fclose(f);
  }
  g_diag = fopen("/dev/null", "w");
  atexit(remove_dir);
  return true;
}

// True when no include line of the input can name a file outside the
// directory: no ".." anywhere, and no "/" that could start an argument.
bool stays_inside(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '.' && i + 1 < size && data[i + 1] == '.') return false;
    if (data[i] == '/' && (i == 0 || isspace(data[i - 1]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (!stays_inside(data, size)) return 0;
  FILE* input = fopen("input", "w");
  if (input == nullptr) abort();
  fwrite(data, 1, size, input);
  fclose(input);

  tapgate::AclEntryList list;
  tapgate::acl_list_init(&list);
  tapgate::read_acl_file("input", &list, g_diag);
  // The list must be well formed: names cut, last_link at the end.
  tapgate::AclEntry** link = &list.first;
  while (*link != nullptr) {
    if (strlen((*link)->bridge_name) > static_cast<size_t>(tapgate::kIfNameMax)) abort();
    if ((*link)->rule_kind < tapgate::kAllowName || (*link)->rule_kind > tapgate::kDenyAll) abort();
    link = &(*link)->next_entry;
  }
  if (link != list.last_link) abort();
  static const char* const kBridges[] = {"br0", "a", "b", "", "all", "abcdefghijklmnop"};
  for (const char* bridge : kBridges) {
    bool allowed = tapgate::acl_allows(&list, bridge);
    if (list.first == nullptr && allowed) abort();
  }
  tapgate::acl_list_free(&list);
  if (list.first != nullptr || list.last_link != &list.first) abort();
  return 0;
}
