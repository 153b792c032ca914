// tapgate's command-line forms.
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tapgate {
namespace {

// Parses the arguments after the program name; `ok` receives the result.
Options parse(std::vector<std::string> args, bool* ok) {
  args.insert(args.begin(), "tapgate");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Options options;
  *ok = parse_options(static_cast<int>(args.size()), argv.data(), &options);
  return options;
}

TEST(TapgateOptions, UsageErrors) {
  bool ok = true;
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
    parse(args, &ok);
    EXPECT_FALSE(ok) << testing::PrintToString(args);
  }
}

TEST(TapgateOptions, FormsInAnyOrderLastWins) {
  bool ok = false;
  Options o = parse({"--fd=7", "--use-vnet", "--br=br0"}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(o.use_vnet);
  EXPECT_STREQ(o.bridge, "br0");
  EXPECT_EQ(o.socket_fd, 7);

  o = parse({"--br=br0", "--fd=-1", "--br=br1", "--fd=4"}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(o.use_vnet);
  EXPECT_STREQ(o.bridge, "br1");
  EXPECT_EQ(o.socket_fd, 4);

  o = parse({"--br=", "--fd=5"}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(o.bridge, "");
}

TEST(TapgateOptions, DescriptorNumberLikeAtoi) {
  bool ok = false;
  EXPECT_EQ(parse({"--br=b", "--fd= \t+9"}, &ok).socket_fd, 9);
  EXPECT_EQ(parse({"--br=b", "--fd=12abc"}, &ok).socket_fd, 12);
  EXPECT_EQ(parse({"--br=b", "--fd=abc"}, &ok).socket_fd, 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(parse({"--br=b", "--fd="}, &ok).socket_fd, 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(parse({"--br=b", "--fd=-5"}, &ok).socket_fd, -5);
  EXPECT_TRUE(ok);
  // Kept as a 32-bit int: 2^32 + 3 wraps to 3.
  EXPECT_EQ(parse({"--br=b", "--fd=4294967299"}, &ok).socket_fd, 3);
}

}  // namespace
}  // namespace tapgate
