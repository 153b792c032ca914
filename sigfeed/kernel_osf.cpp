// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for the kernel's fingerprint list.
#include "kernel_osf.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "netlink.hpp"

namespace sigfeed::testing {

// Returns an empty string when the kernel's fingerprint list can be used, else the reason it
// cannot. The probe asks to remove a fingerprint whose genre belongs to this process alone: only
// an ENOENT answer shows the subsystem is there and working.
std::string osf_unavailable_reason() {
  NetlinkSender kernel;
  if (kernel.open() != NetlinkSender::OpenStatus::kOk)
    return std::string("cannot open a netfilter netlink socket: ") + std::strerror(errno);
  // Removing a fingerprint nobody added must be answered "not there".
  Fingerprint probe{};
  std::string genre = unique_genre("probe");
  std::memcpy(probe.genre, genre.c_str(), genre.size());
  // errno is read after the send, so an earlier value must not be left to look like its answer.
  errno = 0;
  if (kernel.send_fingerprint(probe, true) == 0)
    return "removal of an unknown fingerprint succeeded";
  if (errno != ENOENT)
    return std::string("the subsystem does not answer as expected: ") + std::strerror(errno);
  return "";
}

std::string nft_osf_unavailable_reason() {
  if (tbtest::sh("command -v nft").status != 0)
    return "nft is not installed (Debian package nftables)";
  // unshare --net runs nft in a fresh network namespace, so the probe table never reaches the
  // host's rules.
  tbtest::RunResult r = tbtest::sh(
      "unshare --net nft 'add table ip probe; "
      "add chain ip probe input { type filter hook input priority 0; }; "
      "add rule ip probe input osf name \"probe\" counter'");
  if (r.status != 0) return "the kernel refuses an nftables rule with the osf expression: " + r.err;
  return "";
}

// The process id keeps genres apart between test processes running at once.
std::string unique_genre(const std::string& tag) { return "sft" + std::to_string(getpid()) + tag; }

std::vector<Fingerprint> records_of(const std::string& text) {
  std::vector<Fingerprint> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // '\r' skips blank lines of files with CRLF endings; lines that fail to parse are dropped.
    if (line.empty() || line[0] == '#' || line[0] == '\r') continue;
    Fingerprint f;
    int recognised = 0;
    if (parse_fingerprint(line.c_str(), &f, &recognised) == ParseStatus::kOk) records.push_back(f);
  }
  return records;
}

// Counts the records the kernel held by removing each: ENOENT means not held, and any other
// failure, or a socket that won't open, gives -1.
int remove_held(const std::vector<Fingerprint>& records) {
  NetlinkSender kernel;
  if (kernel.open() != NetlinkSender::OpenStatus::kOk) return -1;
  int held = 0;
  for (const Fingerprint& f : records) {
    errno = 0;
    if (kernel.send_fingerprint(f, true) == 0) {
      ++held;
    } else if (errno != ENOENT) {
      return -1;
    }
  }
  return held;
}

KernelCleanup::~KernelCleanup() {
  NetlinkSender kernel;
  if (kernel.open() != NetlinkSender::OpenStatus::kOk) return;
  // Each result is ignored, so every record gets a removal attempt.
  for (const Fingerprint& f : records_) kernel.send_fingerprint(f, true);
}

}  // namespace sigfeed::testing
