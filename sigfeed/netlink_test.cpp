// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the netlink request: its bytes on the wire, and the kernel's
// answers to add and remove requests.
#include "netlink.hpp"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kernel_osf.hpp"
#include "run.hpp"

namespace sigfeed {
namespace {

template <typename T>
T at(const unsigned char* buffer, std::size_t offset) {
  T value;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}

Fingerprint sample(const std::string& genre) {
  Fingerprint f{};
  int recognised = 0;
  std::string line = "S4:64:1:60:M*,S,T,N,W7:" + genre + ":2.6:x:sample";
  EXPECT_EQ(parse_fingerprint(line.c_str(), &f, &recognised), ParseStatus::kOk);
  return f;
}

TEST(SigfeedNetlink, AddAndRemoveLayout) {
  TBTEST_SKIP_UNDER_EMULATION("netfilter netlink sockets are not passed on to the kernel");
  NetlinkSender kernel;
  ASSERT_EQ(kernel.open(), NetlinkSender::OpenStatus::kOk) << std::strerror(errno);
  Fingerprint f = sample("Layout");
  alignas(nlmsghdr) unsigned char buffer[kRequestSize];
  for (bool remove : {false, true}) {
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(kernel.build_request(buffer, f, remove), 0);
    EXPECT_EQ(at<std::uint32_t>(buffer, 0), 616u);  // nlmsg_len
    // Subsystem 5 in the high byte, add 0 or remove 1 in the low byte.
    EXPECT_EQ(at<std::uint16_t>(buffer, 4), remove ? 0x0501 : 0x0500);
    // Request (and create, to add); the acknowledgement is always asked for.
    EXPECT_EQ(at<std::uint16_t>(buffer, 6), remove ? 0x005 : 0x405);
    EXPECT_EQ(at<std::uint32_t>(buffer, 12), 0u);     // port id: the kernel
    EXPECT_EQ(buffer[16], 0);                         // AF_UNSPEC
    EXPECT_EQ(buffer[17], 0);                         // netfilter netlink version 0
    EXPECT_EQ(at<std::uint16_t>(buffer, 18), 0);      // resource id
    EXPECT_EQ(at<std::uint16_t>(buffer, 20), 596);    // attribute length
    EXPECT_EQ(at<std::uint16_t>(buffer, 22), 1);      // OSF_ATTR_FINGER
    EXPECT_EQ(std::memcmp(buffer + 24, &f, 592), 0);  // the record itself
  }
}

TEST(SigfeedNetlink, KernelAddsAndRemovesExactRecords) {
  SIGFEED_REQUIRE_KERNEL();
  Fingerprint f = sample(testing::unique_genre("net"));
  testing::KernelCleanup cleanup({f});
  NetlinkSender kernel;
  ASSERT_EQ(kernel.open(), NetlinkSender::OpenStatus::kOk);
  EXPECT_EQ(kernel.send_fingerprint(f, false), 0);
  // The same record again is accepted; the kernel keeps one copy.
  EXPECT_EQ(kernel.send_fingerprint(f, false), 0);
  // A record differing in one byte is not the one added.
  Fingerprint other = f;
  other.opt[4].wc.val = 8;
  errno = 0;
  EXPECT_NE(kernel.send_fingerprint(other, true), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(kernel.send_fingerprint(f, true), 0);
  errno = 0;
  EXPECT_EQ(kernel.send_fingerprint(f, true), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace sigfeed
