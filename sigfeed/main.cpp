// SPDX-License-Identifier: GPL-2.0-or-later
// sigfeed: loads a file of passive OS fingerprints into the kernel's
// OS-fingerprint matcher over netfilter netlink (or removes them with -d).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loader.hpp"
#include "log.hpp"
#include "netlink.hpp"
#include "options.hpp"
#include "std_descriptors.hpp"

namespace {
// Exit status when the netlink connection cannot be set up.
constexpr int kExitNetlink = 234;
// Exit status of a run that did all its work but could not write its log.
constexpr int kExitWriteError = 1;

// A log that did not reach standard output (full disk, closed descriptor,
// reader gone) is reported; a run that succeeded otherwise then fails with
// kExitWriteError, while a failed run keeps its own status.
int finish_log(const char* prog, int status) {
  int error = sigfeed::log_write_error();
  if (error == 0 && std::fclose(stdout) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0) return status;
  std::fprintf(stderr, "%s: write error: %s\n", prog, std::strerror(error));
  return status == 0 ? kExitWriteError : status;
}
}  // namespace

int main(int argc, char** argv) {
  if (!toolbox::open_standard_fds()) return kExitWriteError;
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
      return finish_log(argv[0], kExitNetlink);
    }
    case sigfeed::NetlinkSender::OpenStatus::kSubsystem: {
      int err = errno;
      sigfeed::log_plain(stdout, "Faied to create nfnl subsystem: %s [%d].\n", std::strerror(err),
                         err);
      return finish_log(argv[0], kExitNetlink);
    }
    case sigfeed::NetlinkSender::OpenStatus::kOk:
      break;
  }
  int result = sigfeed::load_fingerprints(options.path->c_str(), options.remove, kernel, stdout);
  kernel.close();
  // A negative result becomes its low eight bits (-1 -> 255, -22 -> 234).
  return finish_log(argv[0], result & 0xff);
}
