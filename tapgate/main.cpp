// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate: hands a virtual-machine monitor running as an ordinary user a tap
// device attached to a bridge that /etc/virtra/bridge.conf allows.
#include <errno.h>
#include <signal.h>
#include <string.h>

#include <cstdio>

#include "acl.hpp"
#include "gate.hpp"
#include "options.hpp"
#include "std_descriptors.hpp"

int main(int argc, char** argv) {
  using namespace tapgate;
  if (!toolbox::open_standard_fds()) return kExitFailure;
  // A starter that went away (or a --fd= naming a socket that is not
  // connected) must end in the hand-off failure message and status 1, not
  // in a silent death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (narrow_privileges() != 0) {
    fputs("failed to drop privileges\n", stderr);
    return kExitFailure;
  }
  Options options;
  if (!parse_options(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return kExitFailure;
  }
  // The rules see the whole name but the kernel only its first 15
  // characters: a longer name could reach a bridge the rules deny.
  if (strlen(options.bridge) > static_cast<size_t>(kIfNameMax)) {
    fprintf(stderr, "bridge name `%s' is longer than %d characters\n", options.bridge, kIfNameMax);
    return kExitFailure;
  }

  if (!is_connected_unix_socket(options.socket_fd)) {
    fprintf(stderr, "fd %d is not a connected unix-domain socket\n", options.socket_fd);
    return kExitFailure;
  }
  // The rules are matched against the device's own name: a text that the
  // kernel resolves to a device of another name (an alternative name, or
  // anything after a ":") would slip past a deny.
  Bridge bridge;
  if (resolve_bridge(options.bridge, &bridge) != 0) {
    fprintf(stderr, "failed to look up bridge `%s': %s\n", options.bridge, strerror(errno));
    return kExitFailure;
  }
  bool own_name = bridge.index == 0 || strcmp(bridge.name, options.bridge) == 0;

  AclEntryList acl;
  acl_list_init(&acl);
  int status = kExitFailure;
  int read = read_acl_file(kAclPath, &acl);
  if (read == kAclUnreadable) {
    // The reader has named the file and the reason.
  } else if (read != 0) {
    fprintf(stderr, "failed to parse default acl file `%s'\n", kAclPath);
  } else if (!own_name || acl.first == nullptr || !acl_allows(&acl, options.bridge)) {
    fputs("access denied by acl file\n", stderr);
  } else {
    status = set_up_and_hand_off(options, bridge, stderr);
  }
  acl_list_free(&acl);
  return status;
}
