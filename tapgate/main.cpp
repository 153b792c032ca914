// tapgate: hands a virtual-machine monitor running as an ordinary user a tap
// device attached to a bridge that /etc/virtra/bridge.conf allows.
#include <signal.h>
#include <string.h>

#include <cstdio>

#include "acl.hpp"
#include "gate.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using namespace tapgate;
  if (!keep_standard_fds_open()) return kExitFailure;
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

  AclEntryList acl;
  acl_list_init(&acl);
  int status = kExitFailure;
  if (read_acl_file(kAclPath, &acl) != 0) {
    fprintf(stderr, "failed to parse default acl file `%s'\n", kAclPath);
  } else if (acl.first == nullptr || !acl_allows(&acl, options.bridge)) {
    fputs("access denied by acl file\n", stderr);
  } else {
    status = set_up_and_hand_off(options, stderr);
  }
  acl_list_free(&acl);
  return status;
}
