// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for tests that touch the kernel's global fingerprint list:
// whether the subsystem answers, genre names unique to the test run, and a
// guard that removes what a test added even when the test fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint.hpp"
#include "run.hpp"

namespace sigfeed::testing {

/// Empty when the kernel's OS-fingerprint subsystem takes requests here,
/// otherwise why not.
std::string osf_unavailable_reason();

/// Empty when nftables can classify packets by fingerprint here (the nft
/// command is installed and the kernel has the osf expression), otherwise
/// why not. Tried in a private network namespace.
std::string nft_osf_unavailable_reason();

/// A genre name no other test run uses: "sft<pid><tag>".
std::string unique_genre(const std::string& tag);

/// The records of every fingerprint line of `text` (comments, empty and
/// rejected lines left out), in file order.
std::vector<Fingerprint> records_of(const std::string& text);

/// Removes each of `records` from the kernel and returns how many of them
/// it held (a record named twice is held once at most). -1 when the netlink
/// connection cannot be opened or a removal is refused for another reason
/// than the record's absence.
int remove_held(const std::vector<Fingerprint>& records);

/// Removes the given records from the kernel when it goes out of scope,
/// ignoring records that are not there.
class KernelCleanup {
 public:
  explicit KernelCleanup(std::vector<Fingerprint> records) : records_(std::move(records)) {}
  ~KernelCleanup();
  KernelCleanup(const KernelCleanup&) = delete;
  KernelCleanup& operator=(const KernelCleanup&) = delete;

 private:
  std::vector<Fingerprint> records_;
};

}  // namespace sigfeed::testing

/// Skips the current test unless it runs as root and the kernel's
/// OS-fingerprint subsystem answers.
#define SIGFEED_REQUIRE_KERNEL()                                                \
  do {                                                                          \
    TBTEST_REQUIRE_ROOT();                                                      \
    std::string why = ::sigfeed::testing::osf_unavailable_reason();             \
    if (!why.empty()) GTEST_SKIP() << "kernel OS-fingerprint netlink: " << why; \
  } while (0)
