// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the fingerprint line parser, checked on the record's bytes.
#include "fingerprint.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run.hpp"

namespace sigfeed {
namespace {

// One option slot as (kind, length, mode, value).
struct Opt {
  int kind, length, mode, value;
};

// Builds the record a line is expected to give, starting from zero bytes.
Fingerprint make(unsigned wc, unsigned val, int ttl, int df, int ss, std::vector<Opt> opts,
                 const char* genre, const char* version, const char* subtype) {
  Fingerprint f;
  std::memset(&f, 0, sizeof f);
  f.wss.wc = wc, f.wss.val = val;
  f.ttl = ttl, f.df = df, f.ss = ss;
  f.opt_num = opts.size();
  for (std::size_t i = 0; i < opts.size(); ++i) {
    f.opt[i].kind = opts[i].kind, f.opt[i].length = opts[i].length;
    f.opt[i].wc.wc = opts[i].mode, f.opt[i].wc.val = opts[i].value;
  }
  std::strcpy(f.genre, genre);
  std::strcpy(f.version, version);
  std::strcpy(f.subtype, subtype);
  return f;
}

// Readable rendering of every field, so a failing comparison shows where.
std::string describe(const Fingerprint& f) {
  std::ostringstream s;
  s << "wss " << f.wss.wc << "/" << f.wss.val << " ttl " << int(f.ttl) << " df " << int(f.df)
    << " ss " << f.ss << " mss " << f.mss << " opt_num " << f.opt_num << " ["
    << std::string(f.genre, sizeof f.genre).c_str() << "|" << f.version << "|" << f.subtype << "]";
  for (int i = 0; i < kOptionSlots; ++i)
    s << " " << f.opt[i].kind << "," << f.opt[i].length << "," << f.opt[i].wc.wc << ","
      << f.opt[i].wc.val;
  return s.str();
}

// Parses `line`, requires success and compares the record byte for byte.
void expect_record(const std::string& line, const Fingerprint& want) {
  Fingerprint got;
  std::memset(&got, 0xAA, sizeof got);  // every byte must be written
  int recognised = -1;
  ASSERT_EQ(parse_fingerprint(line.c_str(), &got, &recognised), ParseStatus::kOk) << line;
  EXPECT_EQ(describe(got), describe(want)) << line;
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << line;
  EXPECT_EQ(recognised, want.opt_num) << line;
}

TEST(SigfeedSplitField, CutsAtFirstSeparatorAndSkipsWhiteSpace) {
  char text[] = "ab: \t\n\v\f\rcd:ef";
  char* next = split_field(text, ':');
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(text, "ab");
  EXPECT_STREQ(next, "cd:ef");

  char none[] = "no separator ";
  EXPECT_EQ(split_field(none, ':'), nullptr);
  EXPECT_STREQ(none, "no separator ");

  char last[] = "x:  ";
  next = split_field(last, ':');
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(last, "x");
  EXPECT_STREQ(next, "");
}

TEST(SigfeedCountSeparators, CountsAllBytesAndTellsNulBytes) {
  const char plain[] = "1:2:3:4:5:6:7:8:9";
  SeparatorCount c = count_separators(plain, sizeof plain - 1);
  EXPECT_EQ(c.count, 8);
  EXPECT_EQ(c.examined, 17);
  EXPECT_EQ(c.length, 17);
  EXPECT_TRUE(c.ok());

  const char seven[] = "1:2:3:4:5:6:7:8";
  EXPECT_FALSE(count_separators(seven, sizeof seven - 1).ok());
  const char nine[] = "1:2:3:4:5:6:7:8:9:";
  EXPECT_EQ(count_separators(nine, sizeof nine - 1).count, 9);

  // Eight separators, but a NUL byte hides the end of the line from the parser.
  const char hidden[] = "1:2:3:4\0:5:6:7:8:9";
  c = count_separators(hidden, sizeof hidden - 1);
  EXPECT_EQ(c.count, 8);
  EXPECT_EQ(c.examined, 18);
  EXPECT_EQ(c.length, 7);
  EXPECT_FALSE(c.ok());
}

TEST(SigfeedParse, WindowFieldModes) {
  const char* rest = ":64:1:60:.:G:V:S:text";
  expect_record(std::string("S4") + rest, make(1, 4, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("S%12") + rest, make(1, 12, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("S*") + rest, make(1, 0, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("T8") + rest, make(2, 8, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("T*") + rest, make(2, 0, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("T%3") + rest, make(2, 3, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("%8192") + rest, make(3, 8192, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("65535") + rest, make(0, 65535, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("*") + rest, make(0, 0, 64, 1, 60, {}, "G", "V", "S"));
  expect_record(std::string("S") + rest, make(1, 0, 64, 1, 60, {}, "G", "V", "S"));
  // Only the first character decides: no white space or sign before a plain number.
  expect_record(std::string(" 512") + rest, make(0, 0, 64, 1, 60, {}, "G", "V", "S"));
  // A plain value keeps its low 32 bits.
  expect_record(std::string("4294967297") + rest, make(0, 1, 64, 1, 60, {}, "G", "V", "S"));
}

TEST(SigfeedParse, NumbersKeepLowBitsAndStopAtNonDigits) {
  expect_record("0:300:257:65537:.:G:V:S:", make(0, 0, 44, 1, 1, {}, "G", "V", "S"));
  // Leading white space and a sign are read; trailing junk is ignored; no digits is 0.
  expect_record("0:+64 :-1:60x:.:G:V:S:", make(0, 0, 64, 255, 60, {}, "G", "V", "S"));
  expect_record("0:ttl:*::.:G:V:S:", make(0, 0, 0, 0, 0, {}, "G", "V", "S"));
}

TEST(SigfeedParse, EveryOptionLetterAndMode) {
  expect_record("0:64:0:60:E,N,S,T,M1460,M%512,M*,W0,W7,WS2,WT3,W%4,W*,M,W:G:V:S:",
                make(0, 0, 64, 0, 60,
                     {{0, 1, 0, 0},
                      {1, 1, 0, 0},
                      {4, 2, 0, 0},
                      {8, 10, 0, 0},
                      {2, 4, 0, 1460},
                      {2, 4, 3, 512},
                      {2, 4, 0, 0},
                      {3, 3, 0, 0},
                      {3, 3, 0, 7},
                      {3, 3, 1, 2},
                      {3, 3, 2, 3},
                      {3, 3, 3, 4},
                      {3, 3, 0, 0},
                      {2, 4, 0, 0},
                      {3, 3, 0, 0}},
                     "G", "V", "S"));
  // Characters after E, N, S and T are ignored; white space after a comma is skipped.
  expect_record("0:64:0:60:Exx, Nyy,\tS1 , T%9:G:V:S:",
                make(0, 0, 64, 0, 60, {{0, 1, 0, 0}, {1, 1, 0, 0}, {4, 2, 0, 0}, {8, 10, 0, 0}},
                     "G", "V", "S"));
}

TEST(SigfeedParse, UnknownOptionLettersTakeNoSlot) {
  expect_record("0:64:0:60:.:G:V:S:", make(0, 0, 64, 0, 60, {}, "G", "V", "S"));
  expect_record("0:64:0:60:m,n,w2,s,t,e:G:V:S:", make(0, 0, 64, 0, 60, {}, "G", "V", "S"));
  expect_record("0:64:0:60::G:V:S:", make(0, 0, 64, 0, 60, {}, "G", "V", "S"));
  expect_record("0:64:0:60:,,X,N,?,:G:V:S:", make(0, 0, 64, 0, 60, {{1, 1, 0, 0}}, "G", "V", "S"));
}

TEST(SigfeedParse, NamePrefixesAndLengths) {
  expect_record("0:64:0:60:.:@Windows:XP:RFC1323:",
                make(0, 0, 64, 0, 60, {}, "Windows", "XP", "RFC1323"));
  expect_record("0:64:0:60:.:*NMAP:OS:PF:", make(0, 0, 64, 0, 60, {}, "NMAP", "OS", "PF"));
  // Only the genre loses a prefix, and only one character of it.
  expect_record("0:64:0:60:.:@@G:@V:*S:", make(0, 0, 64, 0, 60, {}, "@G", "@V", "*S"));
  std::string forty(40, 'g');
  std::string thirty_one(31, 'g');
  expect_record(
      "0:64:0:60:.:" + forty + ":" + forty + ":" + forty + ":",
      make(0, 0, 64, 0, 60, {}, thirty_one.c_str(), thirty_one.c_str(), thirty_one.c_str()));
  expect_record("0:64:0:60:.:@" + forty + ":v:s:",
                make(0, 0, 64, 0, 60, {}, thirty_one.c_str(), "v", "s"));
  // White space ends no name: trailing blanks stay, leading blanks were skipped.
  expect_record("0:64:0:60:.:  Linux \t:2.4 : :free",
                make(0, 0, 64, 0, 60, {}, "Linux \t", "2.4 ", ""));
}

TEST(SigfeedParse, OptionsTextCutAt127Characters) {
  // 63 "N," pairs are 126 characters; with the appended comma the buffer is full.
  std::string opts;
  for (int i = 0; i < 20; ++i) opts += "N,";
  opts += std::string(80, 'x') + ",";  // 121 characters, then a value cut short
  opts += "M1234";                     // 126: "M1234," fits exactly
  std::vector<Opt> want(20, Opt{1, 1, 0, 0});
  want.push_back({2, 4, 0, 1234});
  expect_record("0:64:0:60:" + opts + ":G:V:S:", make(0, 0, 64, 0, 60, want, "G", "V", "S"));

  // One character more: the closing comma is cut, so the "M" keeps its kind
  // and loses mode and value.
  want.back() = {2, 4, 0, 0};
  expect_record("0:64:0:60:" + opts.substr(0, 121) + "M%12345:G:V:S:",
                make(0, 0, 64, 0, 60, want, "G", "V", "S"));
  want.back() = {3, 3, 0, 0};
  expect_record("0:64:0:60:" + opts.substr(0, 121) + "WS12345:G:V:S:",
                make(0, 0, 64, 0, 60, want, "G", "V", "S"));
  // A field far over the limit just loses its end, whatever is there.
  std::string many;
  for (int i = 0; i < 30; ++i) many += "E,";
  for (int i = 0; i < 40; ++i) many += "x,";
  expect_record("0:64:0:60:" + many + "N,N,N:G:V:S:",
                make(0, 0, 64, 0, 60, std::vector<Opt>(30, Opt{0, 1, 0, 0}), "G", "V", "S"));
}

TEST(SigfeedParse, MoreThanFortyOptionsRejected) {
  std::string forty, forty_one;
  for (int i = 0; i < 40; ++i) forty += i ? ",N" : "N";
  forty_one = forty + ",S";
  expect_record("0:64:0:60:" + forty + ":G:V:S:",
                make(0, 0, 64, 0, 60, std::vector<Opt>(40, Opt{1, 1, 0, 0}), "G", "V", "S"));

  Fingerprint got;
  int recognised = 0;
  EXPECT_EQ(parse_fingerprint(("0:64:0:60:" + forty_one + ":G:V:S:").c_str(), &got, &recognised),
            ParseStatus::kTooManyOptions);
  EXPECT_EQ(recognised, 41);
  // 63 one-letter options fit in 127 characters; none may land past slot 40.
  std::string sixty_three;
  for (int i = 0; i < 63; ++i) sixty_three += "T,";
  EXPECT_EQ(parse_fingerprint(("0:64:0:60:" + sixty_three + ":G:V:S:").c_str(), &got, &recognised),
            ParseStatus::kTooManyOptions);
  EXPECT_EQ(recognised, 63);
  Fingerprint zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
}

TEST(SigfeedParse, WrongSeparatorCountRejected) {
  Fingerprint got;
  int recognised = 0;
  EXPECT_EQ(parse_fingerprint("0:64:0:60:.:G:V:S", &got, &recognised),
            ParseStatus::kWrongSeparators);
  EXPECT_EQ(parse_fingerprint("0:64:0:60:.:G:V:S:t:u", &got, &recognised),
            ParseStatus::kWrongSeparators);
  EXPECT_EQ(parse_fingerprint("", &got, &recognised), ParseStatus::kWrongSeparators);
  // The free-text field may be empty but must be there.
  expect_record("0:64:0:60:.:G:V:S:", make(0, 0, 64, 0, 60, {}, "G", "V", "S"));
}

TEST(SigfeedParse, RealDatabaseLines) {
  expect_record(
      "S4:64:1:60:M*,S,T,N,W0:\tLinux:2.4::Linux 2.4/2.6 <= 2.6.7",
      make(1, 4, 64, 1, 60, {{2, 4, 0, 0}, {4, 2, 0, 0}, {8, 10, 0, 0}, {1, 1, 0, 0}, {3, 3, 0, 0}},
           "Linux", "2.4", ""));
  expect_record(
      "16384:64:0:60:M512,N,W%2,N,N,T:\t\tAIX:4.3:3:AIX 4.3.3-5.2",
      make(0, 16384, 64, 0, 60,
           {{2, 4, 0, 512}, {1, 1, 0, 0}, {3, 3, 3, 2}, {1, 1, 0, 0}, {1, 1, 0, 0}, {8, 10, 0, 0}},
           "AIX", "4.3", "3"));
  expect_record(
      "*:128:1:52:M*,N,W0,N,N,S:\t\t@Windows:XP:RFC1323:Windows XP/2000",
      make(0, 0, 128, 1, 52,
           {{2, 4, 0, 0}, {1, 1, 0, 0}, {3, 3, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {4, 2, 0, 0}},
           "Windows", "XP", "RFC1323"));
}

// Every fingerprint line of a real public database parses into a record
// whose names are NUL-terminated and whose option count fits the slots.
TEST(SigfeedParse, WholeRealDatabase) {
  auto text = tbtest::read_file(tbtest::source_path("sigfeed/testdata/pf.os"));
  ASSERT_TRUE(text.has_value());
  std::istringstream in(*text);
  std::string line;
  int parsed = 0, with_options = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Fingerprint f;
    int recognised = 0;
    ASSERT_EQ(parse_fingerprint(line.c_str(), &f, &recognised), ParseStatus::kOk) << line;
    EXPECT_NE(f.genre[0], '\0') << line;
    EXPECT_NE(std::memchr(f.subtype, '\0', sizeof f.subtype), nullptr);
    EXPECT_LE(f.opt_num, kOptionSlots);
    if (f.opt_num > 0) ++with_options;
    ++parsed;
  }
  EXPECT_EQ(parsed, 244);
  EXPECT_GT(with_options, 200);
}

}  // namespace
}  // namespace sigfeed
