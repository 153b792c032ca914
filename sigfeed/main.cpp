// sigfeed: loads a file of passive OS fingerprints into the kernel's
// OS-fingerprint matcher over netfilter netlink (or removes them with -d).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loader.hpp"
#include "log.hpp"
#include "netlink.hpp"
#include "options.hpp"

namespace {
// Exit status when the netlink connection cannot be set up.
constexpr int kExitNetlink = 234;
}  // namespace

int main(int argc, char** argv) {
  sigfeed::Options options;
  switch (sigfeed::parse_options(argc, argv, &options)) {
    case sigfeed::OptionsStatus::kUsage:
      sigfeed::print_usage(argv[0], stderr);
      return sigfeed::kExitUsage;
    case sigfeed::OptionsStatus::kNoFile:
      return sigfeed::kExitNoFile;
    case sigfeed::OptionsStatus::kRun:
      break;
  }

  // The connection comes first, so its failures show even for a missing file.
  sigfeed::NetlinkSender kernel;
  switch (kernel.open()) {
    case sigfeed::NetlinkSender::OpenStatus::kHandle: {
      int err = errno;
      sigfeed::log_plain(stdout, "Failed to create nfnl handler: %s [%d].\n", std::strerror(err),
                         err);
      return kExitNetlink;
    }
    case sigfeed::NetlinkSender::OpenStatus::kSubsystem: {
      int err = errno;
      sigfeed::log_plain(stdout, "Faied to create nfnl subsystem: %s [%d].\n", std::strerror(err),
                         err);
      return kExitNetlink;
    }
    case sigfeed::NetlinkSender::OpenStatus::kOk:
      break;
  }
  int result = sigfeed::load_fingerprints(options.path->c_str(), options.remove, kernel, stdout);
  kernel.close();
  // A negative result becomes its low eight bits (-1 -> 255, -22 -> 234).
  return result & 0xff;
}
