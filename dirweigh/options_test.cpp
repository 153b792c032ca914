// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the size parser and the option rules.
#include "options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dirweigh {
namespace {

// Numbers are read with strtoll in base 0, so "0x" means hex, a leading 0 means octal ("010" is
// 8), and a sign is allowed. The suffix scales whatever base was read: 0x10k is 16 × 1024.
TEST(DirweighParseSize, NumberBasesAndSuffixes) {
  EXPECT_EQ(parse_size("4096"), 4096u);
  EXPECT_EQ(parse_size("0x1000"), 4096u);
  EXPECT_EQ(parse_size("010"), 8u);
  EXPECT_EQ(parse_size("+7"), 7u);
  EXPECT_EQ(parse_size("4k"), 4096u);
  EXPECT_EQ(parse_size("64k"), 65536u);
  EXPECT_EQ(parse_size("10m"), 10485760u);
  EXPECT_EQ(parse_size("1m"), 1048576u);
  EXPECT_EQ(parse_size("2g"), 2147483648u);
  EXPECT_EQ(parse_size("0x10k"), 16384u);
}

// Every refusal reads as 0 through parse_size, the same as a real "0". Only read_size's return
// value tells the two apart. A trailing space fails because anything after the digits must be a
// single k, m or g.
TEST(DirweighParseSize, TextThatIsNotASizeReadsAsZero) {
  EXPECT_EQ(parse_size(""), 0u);
  EXPECT_EQ(parse_size("k"), 0u);
  EXPECT_EQ(parse_size("abc"), 0u);
  EXPECT_EQ(parse_size("4K"), 0u);  // only lowercase suffixes count
  EXPECT_EQ(parse_size("4M"), 0u);
  EXPECT_EQ(parse_size("4kb"), 0u);
  EXPECT_EQ(parse_size("4kk"), 0u);
  EXPECT_EQ(parse_size("4t"), 0u);
  EXPECT_EQ(parse_size("4 "), 0u);
  EXPECT_EQ(parse_size("0"), 0u);
}

// Each size starts at 77, so a failed read is seen to leave it untouched. "0m" scales 0 and
// succeeds with 0.
TEST(DirweighParseSize, ReadSizeTellsTextThatIsNotASize) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t size;  // what read_size stores; 77 is the value it had
  };
  const Case kCases[] = {
      {"0", true, 0},         {"10m", true, 10485760},
      {"0x10k", true, 16384}, {"-1", true, ~0ull},
      {"10M", false, 77},     {"64K", false, 77},
      {"1G", false, 77},      {"4kb", false, 77},
      {"4 ", false, 77},      {"", false, 77},
      {"k", false, 77},       {"junk", false, 77},
      {"0m", true, 0},        {"2g", true, 2147483648ull},
  };
  for (const Case& c : kCases) {
    std::uint64_t size = 77;
    EXPECT_EQ(read_size(c.text, &size), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(size, c.size) << '"' << c.text << '"';
  }
}

// "-4096" wraps to 2^64 − 4096. 0x400000000 is 2^34, and shifting by 30 would need bit 64, so the
// result saturates. 0x3ffffffff × 2^30 still fits below 2^64. "-1k" is already the largest value,
// so any shift saturates it.
TEST(DirweighParseSize, NegativeNumbersReadAsHugeAndShiftsSaturate) {
  EXPECT_EQ(parse_size("-1"), 18446744073709551615u);
  EXPECT_EQ(parse_size("-4096"), 18446744073709547520u);
  // 2^34 gigabytes is 2^64 bytes: one past the largest value.
  EXPECT_EQ(parse_size("0x400000000g"), 18446744073709551615u);
  EXPECT_EQ(parse_size("0x3ffffffffg"), 0x3ffffffffull << 30);
  EXPECT_EQ(parse_size("-1k"), 18446744073709551615u);
}

// Runs parse_options on a command line and captures what went to `err`.
struct Parsed {
  Action action;
  Options opts;
  // Left at -1 unless parse_options reaches kRun and stores an index.
  int first = -1;
  std::string err;
};

// Puts a program name in front as argv[0] and ends argv with a null pointer, as getopt expects.
// The char pointers point into `args`, which outlives the call. The memory stream only fills buf
// and len once it is closed, so fclose comes before the copy and the free.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dirweigh");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* err = open_memstream(&buf, &len);
  Parsed p;
  p.action =
      parse_options(static_cast<int>(args.size()), argv.data(), "dirweigh", &p.opts, &p.first, err);
  std::fclose(err);
  p.err.assign(buf, len);
  std::free(buf);
  return p;
}

// The usage text that every refusal appends after its message, built the same way for exact
// comparison.
std::string usage() {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  print_usage(f, "dirweigh");
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The later -b 1k replaces 4k, and the default log is sized only after the loop: 1024 × 1000 =
// 1024000. Index 6 is "d1", counting argv[0] "dirweigh" and the five option words.
TEST(DirweighParseOptions, DefaultLogFollowsTheFinalBlocksize) {
  Parsed p = parse({"-b", "4k", "-v", "-b", "1k", "d1", "d2"});
  ASSERT_EQ(p.action, Action::kRun);
  EXPECT_EQ(p.opts.blocksize, 1024u);
  EXPECT_EQ(p.opts.logsize, 1024000u);
  EXPECT_EQ(p.opts.internal_log, 1);
  EXPECT_EQ(p.opts.external_log, 0);
  EXPECT_TRUE(p.opts.verbose);
  EXPECT_EQ(p.first, 6);
  EXPECT_EQ(p.err, "");
}

// Each -i or -e adds to its count, while logsize keeps only the last value. "-e 0" passes because
// read_size succeeds on "0", unlike the -b check, which refuses 0.
TEST(DirweighParseOptions, RepeatedLogOptionsKeepTheLastValue) {
  Parsed p = parse({"-i", "1m", "-i", "2m", "-d", "-d", "d"});
  ASSERT_EQ(p.action, Action::kRun);
  EXPECT_EQ(p.opts.logsize, 2097152u);
  EXPECT_EQ(p.opts.internal_log, 2);
  EXPECT_EQ(p.opts.debug_lines, 2);

  p = parse({"-e", "1m", "-e", "0", "d"});
  ASSERT_EQ(p.action, Action::kRun);
  EXPECT_EQ(p.opts.logsize, 0u);  // a log of 0 bytes is accepted
  EXPECT_EQ(p.opts.external_log, 2);
  EXPECT_EQ(p.opts.internal_log, 0);
}

// The conflict check for -e runs before its value is read. That is why "1M" draws the both-logs
// message rather than a size message.
TEST(DirweighParseOptions, LogSizesThatAreNotSizesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // before the usage text
  };
  const Case kCases[] = {
      {{"-e", "10M", "d"}, "logsize '10M' not understood\n"},
      {{"-i", "64M", "d"}, "logsize '64M' not understood\n"},
      {{"-i", "1m", "-i", "2K", "d"}, "logsize '2K' not understood\n"},
      {{"-e", "", "d"}, "logsize '' not understood\n"},
      {{"-e", "ten", "d"}, "logsize 'ten' not understood\n"},
      // The refusal of both logs comes first, whatever the value.
      {{"-i", "1m", "-e", "1M", "d"}, "already have internal log noted, can't have both\n"},
  };
  for (const Case& c : kCases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.action, Action::kFail) << c.args[1];
    EXPECT_EQ(p.err, c.err + usage()) << c.args[1];
  }
}

// -V returns before the unknown -x is seen. "-b 0" refuses before -V is reached. With no operand
// left, the usage is printed with no message before it. "64k" is exactly kMaxBlocksize and is
// accepted.
TEST(DirweighParseOptions, VersionUsageAndMissingOperand) {
  EXPECT_EQ(parse({"-V", "-x"}).action, Action::kVersion);  // -V ends parsing at once
  Parsed p = parse({"-b", "0", "-V"});                      // options act in order
  EXPECT_EQ(p.action, Action::kFail);
  EXPECT_EQ(p.err, "blocksize 0 too small\n" + usage());
  p = parse({"-b", "64k", "-v"});
  EXPECT_EQ(p.action, Action::kFail);
  EXPECT_EQ(p.err, usage());
}

}  // namespace
}  // namespace dirweigh
