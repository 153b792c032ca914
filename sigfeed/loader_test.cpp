// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the loading loop with a recording sender and of the log output:
// which lines are sent, logged or rejected, and what the log says.
#include "loader.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "log.hpp"
#include "run.hpp"

namespace sigfeed {
namespace {

// Keeps every record it gets; refuses the one numbered `refuse_at` (from 0)
// with result `refusal` and errno `refusal_errno`.
class RecordingSender : public FingerprintSender {
 public:
  int send_fingerprint(const Fingerprint& record, bool remove) override {
    records.push_back(record);
    removes.push_back(remove);
    if (static_cast<int>(records.size()) - 1 != refuse_at) return 0;
    errno = refusal_errno;
    return refusal;
  }
  std::vector<Fingerprint> records;
  std::vector<bool> removes;
  int refuse_at = -1;
  int refusal = -1;
  int refusal_errno = 0;
};

// Runs the loop on a file holding `text` and captures the log.
struct Loaded {
  int result;
  std::string log;
};
Loaded load(const std::string& text, RecordingSender& sender, bool remove = false) {
  tbtest::TempDir dir;
  std::string path = dir.file("fp");
  EXPECT_TRUE(tbtest::write_file(path, text));
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* log = open_memstream(&buffer, &size);
  int result = load_fingerprints(path.c_str(), remove, sender, log);
  std::fclose(log);
  std::string captured(buffer, size);
  std::free(buffer);
  return {result, captured};
}

// The log with every stamped prefix checked and removed.
std::string strip_stamps(const std::string& log) {
  static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(0|[1-9]\d{0,5}) (\d+) )",
                                 std::regex::multiline);
  std::string tid = std::to_string(syscall(SYS_gettid));
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    std::smatch m;
    if (std::regex_search(line, m, prefix) && m[2] == tid) line = m.suffix();
    out += line;
    start = end;
  }
  return out;
}

const char kLineA[] = "S4:64:1:60:M*,S,T,N,W0:\tLinux:2.4::Linux 2.4";
const char kLineB[] = "512:64:0:44:M*:\t\tLinux:2.0:3x:Linux 2.0.3x";

std::string genre(const Fingerprint& f) { return f.genre; }

TEST(SigfeedLog, StampedPrefixAndPlainMessage) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* log = open_memstream(&buffer, &size);
  log_stamped(log, "Loading '%s'.\n", "x");
  log_plain(log, "plain %d\n", 7);
  std::fclose(log);
  std::string text(buffer, size);
  std::free(buffer);
  // Date, time, microseconds without leading zeros, the caller's thread id.
  std::regex want(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(0|[1-9]\d{0,5}) (\d+) Loading 'x'\.\nplain 7\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, want)) << text;
  EXPECT_EQ(m[2], std::to_string(syscall(SYS_gettid)));
}

TEST(SigfeedLoad, SendsEveryLineAndLogsIt) {
  RecordingSender sender;
  Loaded got = load(std::string("# comment\n\n\r\n") + kLineA + "\n#x\n" + kLineB, sender);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(strip_stamps(got.log),
            std::string("Loading '") + kLineA + "'.\nLoading '" + kLineB + "'.\n");
  ASSERT_EQ(sender.records.size(), 2u);
  EXPECT_EQ(sender.records[0].wss.val, 4u);
  // The last line has no final newline and is still read in full.
  EXPECT_EQ(genre(sender.records[1]), "Linux");
  EXPECT_STREQ(sender.records[1].subtype, "3x");
  EXPECT_EQ(sender.removes, (std::vector<bool>{false, false}));

  RecordingSender removing;
  EXPECT_EQ(load(std::string(kLineA) + "\n", removing, true).result, 0);
  EXPECT_EQ(removing.removes, std::vector<bool>{true});
}

TEST(SigfeedLoad, OnlyCommentsAndEmptyLinesSendNothing) {
  RecordingSender sender;
  Loaded got = load("# one\n#two\n\n\r\n\n", sender);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.log, "");
  EXPECT_TRUE(sender.records.empty());
  // A line starting with a NUL byte is empty too.
  got = load(std::string("\0abc:::::::\n", 12), sender);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.log, "");
  EXPECT_TRUE(sender.records.empty());
}

TEST(SigfeedLoad, WrongSeparatorCountStopsAfterEarlierLines) {
  RecordingSender sender;
  Loaded got = load(std::string(kLineA) + "\n1:2:3:4:5:6:7:8\n" + kLineB + "\n", sender);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log), std::string("Loading '") + kLineA +
                                       "'.\nLoading '1:2:3:4:5:6:7:8'.\n"
                                       "Wrong input line '1:2:3:4:5:6:7:8': cnt: 7, must be 8, "
                                       "i: 15, must be 15.\n");
  EXPECT_EQ(sender.records.size(), 1u);

  RecordingSender nine;
  got = load("1:2:3:4:5:6:7:8:9:10\n", nine);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log),
            "Loading '1:2:3:4:5:6:7:8:9:10'.\nWrong input line '1:2:3:4:5:6:7:8:9:10': cnt: 9, "
            "must be 8, i: 20, must be 20.\n");
  EXPECT_TRUE(nine.records.empty());
}

TEST(SigfeedLoad, BlankBeforeHashIsNotAComment) {
  RecordingSender sender;
  Loaded got = load(" # not a comment\n", sender);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log),
            "Loading ' # not a comment'.\nWrong input line ' # not a comment': cnt: 0, must be 8, "
            "i: 16, must be 16.\n");
  // With eight separators it is an ordinary fingerprint line.
  got = load(" #1:2:3:4:.:G:V:S:\n", sender);
  EXPECT_EQ(got.result, 0);
  ASSERT_EQ(sender.records.size(), 1u);
  EXPECT_EQ(sender.records[0].wss.val, 0u);
  EXPECT_EQ(sender.records[0].ttl, 2);
}

TEST(SigfeedLoad, NulByteInsideLineRejected) {
  RecordingSender sender;
  Loaded got = load(std::string("0:64:0:60\0:.:G:V:S:\n", 20), sender);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log),
            "Loading '0:64:0:60'.\nWrong input line '0:64:0:60': cnt: 8, must be 8, i: 19, "
            "must be 9.\n");
  EXPECT_TRUE(sender.records.empty());
}

TEST(SigfeedLoad, LongLinesAreCutAt1023Characters) {
  // 1023 characters hold a whole fingerprint; the rest becomes a line of its
  // own, here a comment.
  std::string head = "0:64:0:60:.:Long:V:S:";
  std::string line = head + std::string(1023 - head.size(), 'x');
  RecordingSender sender;
  Loaded got = load(line + "#rest of the long line\n" + kLineB + "\n", sender);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(strip_stamps(got.log),
            "Loading '" + line + "'.\nLoading '" + std::string(kLineB) + "'.\n");
  ASSERT_EQ(sender.records.size(), 2u);
  EXPECT_EQ(genre(sender.records[0]), "Long");

  // A newline just past the limit is an empty line of its own.
  RecordingSender exact;
  got = load(line + "\n" + kLineA + "\n", exact);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(exact.records.size(), 2u);

  // A rest that is not a comment is checked as a line.
  RecordingSender rest;
  got = load(line + "tail\n", rest);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log), "Loading '" + line +
                                       "'.\nLoading 'tail'.\nWrong input line 'tail': cnt: 0, "
                                       "must be 8, i: 4, must be 4.\n");
  EXPECT_EQ(rest.records.size(), 1u);
}

// A refusal stops the run at its line, silently, except a removal of a
// record the kernel does not hold (ENOENT): that one is already gone, and
// the lines after it are still removed.
TEST(SigfeedLoad, RefusedRequestStopsSilently) {
  const struct {
    const char* name;
    bool remove;
    int refusal_errno;
    int result;
    size_t sent;
  } kCases[] = {
      {"add refused", false, EEXIST, -17, 2},
      {"add refused as not found", false, ENOENT, -17, 2},
      {"removal refused", true, EPERM, -17, 2},
      {"removal of a record already gone", true, ENOENT, 0, 3},
  };
  const std::string text = std::string(kLineA) + "\n" + kLineB + "\n" + kLineA + "\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingSender sender;
    sender.refuse_at = 1;
    sender.refusal = -17;
    sender.refusal_errno = c.refusal_errno;
    Loaded got = load(text, sender, c.remove);
    EXPECT_EQ(got.result, c.result);
    std::string log;
    for (size_t i = 0; i < c.sent; ++i)
      log += std::string("Loading '") + (i == 1 ? kLineB : kLineA) + "'.\n";
    EXPECT_EQ(strip_stamps(got.log), log);
    EXPECT_EQ(sender.records.size(), c.sent);
  }
}

TEST(SigfeedLoad, TooManyOptionsRejectsTheLine) {
  std::string opts;
  for (int i = 0; i < 41; ++i) opts += "N,";
  std::string line = "0:64:0:60:" + opts + ":G:V:S:";
  RecordingSender sender;
  Loaded got = load(std::string(kLineA) + "\n" + line + "\n", sender);
  EXPECT_EQ(got.result, -22);
  EXPECT_EQ(strip_stamps(got.log), std::string("Loading '") + kLineA + "'.\nLoading '" + line +
                                       "'.\nWrong input line '" + line +
                                       "': 41 options, at most 40.\n");
  EXPECT_EQ(sender.records.size(), 1u);
}

TEST(SigfeedLoad, UnreadableFiles) {
  RecordingSender sender;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* log = open_memstream(&buffer, &size);
  EXPECT_EQ(load_fingerprints("/nonexistent/fp", false, sender, log), -1);
  // A directory opens but cannot be read: that is a failure, not an empty file.
  tbtest::TempDir dir;
  EXPECT_EQ(load_fingerprints(dir.path().c_str(), false, sender, log), -1);
  std::fclose(log);
  EXPECT_EQ(std::string(buffer, size),
            "Failed to open file '/nonexistent/fp': No such file or directory [2].\n"
            "Failed to read file '" +
                dir.path() + "': Is a directory [21].\n");
  std::free(buffer);
  EXPECT_TRUE(sender.records.empty());
}

TEST(SigfeedLoad, WholeRealDatabase) {
  RecordingSender sender;
  auto text = tbtest::read_file(tbtest::source_path("sigfeed/testdata/pf.os"));
  ASSERT_TRUE(text.has_value());
  Loaded got = load(*text, sender);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(sender.records.size(), 244u);
  // One "Loading" line per fingerprint, and nothing else.
  std::string log = strip_stamps(got.log);
  std::size_t lines = 0, loading = 0;
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (std::size_t at = 0; (at = log.find("Loading '", at)) != std::string::npos; ++at) ++loading;
  EXPECT_EQ(lines, 244u);
  EXPECT_EQ(loading, 244u);
  EXPECT_EQ(log.find("Loading '45046:64:0:44:M*:\t\tAIX:4.3::AIX 4.3'.\n"), 0u);
}

}  // namespace
}  // namespace sigfeed
