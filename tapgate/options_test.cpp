// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate's command-line forms.
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tapgate {
namespace {

// Parses the arguments after the program name. The options point into the
// argument texts, so they live together (and the object is never copied).
class Parsed {
 public:
  explicit Parsed(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "tapgate");
    std::vector<char*> argv;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok = parse_options(static_cast<int>(args_.size()), argv.data(), &options);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  bool ok = false;
  Options options;

 private:
  std::vector<std::string> args_;
};

TEST(TapgateOptions, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"--br=br0"},
           {"--fd=3"},
           {"--use-vnet", "--fd=3"},
           {"--br=br0", "--fd=3", "--bogus"},
           {"--br=br0", "--fd=3", "--use-vnet=1"},
           {"--br=br0", "--fd=3", "--use-vnetx"},
           {"--br=br0", "--fd=-1"},
           {"--br=br0", "--fd=3", "--fd=-1"},
           {"--br=br0", "--fd=3", "br1"},
           {"-br=br0", "--fd=3"},
       }) {
    EXPECT_FALSE(Parsed(args).ok) << testing::PrintToString(args);
  }
}

TEST(TapgateOptions, FormsInAnyOrderLastWins) {
  Parsed a({"--fd=7", "--use-vnet", "--br=br0"});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.options.use_vnet);
  EXPECT_STREQ(a.options.bridge, "br0");
  EXPECT_EQ(a.options.socket_fd, 7);

  Parsed b({"--br=br0", "--fd=-1", "--br=br1", "--fd=4"});
  EXPECT_TRUE(b.ok);
  EXPECT_FALSE(b.options.use_vnet);
  EXPECT_STREQ(b.options.bridge, "br1");
  EXPECT_EQ(b.options.socket_fd, 4);

  Parsed c({"--br=", "--fd=5"});
  EXPECT_TRUE(c.ok);
  EXPECT_STREQ(c.options.bridge, "");
}

TEST(TapgateOptions, DescriptorNumberLikeAtoi) {
  EXPECT_EQ(Parsed({"--br=b", "--fd= \t+9"}).options.socket_fd, 9);
  EXPECT_EQ(Parsed({"--br=b", "--fd=12abc"}).options.socket_fd, 12);
  Parsed no_digits({"--br=b", "--fd=abc"});
  EXPECT_TRUE(no_digits.ok);
  EXPECT_EQ(no_digits.options.socket_fd, 0);
  Parsed empty({"--br=b", "--fd="});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.options.socket_fd, 0);
  Parsed negative({"--br=b", "--fd=-5"});
  EXPECT_TRUE(negative.ok);
  EXPECT_EQ(negative.options.socket_fd, -5);
  // Read as 64 bits and kept as a 32-bit int, on every architecture: 2^32 + 3
  // wraps to 3, -(2^32) - 5 to -5, and a number beyond 64 bits saturates
  // to 2^63 - 1, whose low 32 bits are -1: not given.
  EXPECT_EQ(Parsed({"--br=b", "--fd=4294967299"}).options.socket_fd, 3);
  EXPECT_EQ(Parsed({"--br=b", "--fd=2147483648"}).options.socket_fd, -2147483647 - 1);
  EXPECT_EQ(Parsed({"--br=b", "--fd=-4294967301"}).options.socket_fd, -5);
  EXPECT_EQ(Parsed({"--br=b", "--fd=8589934593x"}).options.socket_fd, 1);
  EXPECT_FALSE(Parsed({"--br=b", "--fd=99999999999999999999"}).ok);
  EXPECT_FALSE(Parsed({"--br=b", "--fd=4294967295"}).ok);
}

}  // namespace
}  // namespace tapgate
