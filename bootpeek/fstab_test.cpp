// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the fstab text handling: lines, fields, escapes, root choice.
#include "fstab.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bootpeek {
namespace {

// A string of every byte of a literal, embedded NULs included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// All lines of `text` as take_line returns them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  LineCursor cursor{text.data(), static_cast<int32_t>(text.size()), 0};
  bool no_memory = false;
  while (char* line = take_line(&cursor, nullptr, &no_memory)) {
    lines.emplace_back(line);
    std::free(line);
  }
  EXPECT_FALSE(no_memory);
  return lines;
}

// The fields take_field finds in `line`; "<missing>" once it reports none.
std::vector<std::string> fields_of(std::string line, int wanted) {
  std::vector<std::string> fields;
  char* cursor = line.data();
  for (int i = 0; i < wanted; ++i) {
    char* field = take_field(&cursor);
    fields.emplace_back(field ? field : "<missing>");
  }
  return fields;
}

std::string decoded(std::string field) {
  decode_escapes(field.data());
  return field.c_str();  // up to the first NUL, as the caller sees it
}

void collect(const char* type, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(type);
}

std::vector<std::string> root_types(const std::string& text) {
  std::vector<std::string> types;
  EXPECT_EQ(find_root_types(text.data(), static_cast<int32_t>(text.size()), collect, &types),
            WalkStatus::kDone);
  return types;
}

TEST(FstabLines, SplitsAtNewlinesAndSkipsBlankLinesAndLeadingCarriageReturns) {
  EXPECT_EQ(lines_of("a b c\n\n\nd e f"), (std::vector<std::string>{"a b c", "d e f"}));
  EXPECT_EQ(lines_of("\n\r\nfirst\r\n\r\rsecond\n"),
            (std::vector<std::string>{"", "first\r", "second"}));
  EXPECT_EQ(lines_of("mid\rline\n"), (std::vector<std::string>{"mid\rline"}));
  EXPECT_EQ(lines_of(""), (std::vector<std::string>{}));
}

TEST(FstabLines, NulByteEndsTheLineAndIsSkipped) {
  EXPECT_EQ(lines_of(bytes("one\0two\n\0\0\0three")),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(lines_of(bytes("\0")), (std::vector<std::string>{""}));
}

TEST(FstabLines, StopsAtTheCountEvenWithoutNul) {
  std::string text = "abc def";
  LineCursor cursor{text.data(), 3, 0};
  bool no_memory = true;
  char* line = take_line(&cursor, nullptr, &no_memory);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "abc");
  std::free(line);
  EXPECT_EQ(take_line(&cursor, nullptr, &no_memory), nullptr);
  EXPECT_FALSE(no_memory);
}

TEST(FstabFields, MissingOnlyWhenTheCursorStandsAtTheEnd) {
  EXPECT_EQ(fields_of("  dev\t/mnt  ext4 ", 4),
            (std::vector<std::string>{"dev", "/mnt", "ext4", "<missing>"}));
  // Exactly one whitespace after the mount point: the type is missing.
  EXPECT_EQ(fields_of("dev / ", 3), (std::vector<std::string>{"dev", "/", "<missing>"}));
  // Two or more: the type is present and empty.
  EXPECT_EQ(fields_of("dev /  ", 4), (std::vector<std::string>{"dev", "/", "", "<missing>"}));
  EXPECT_EQ(fields_of("dev / \r\n\v\f", 4),
            (std::vector<std::string>{"dev", "/", "", "<missing>"}));
  EXPECT_EQ(fields_of("", 1), (std::vector<std::string>{"<missing>"}));
}

TEST(FstabEscapes, DecodesEveryForm) {
  EXPECT_EQ(decoded(R"(/mnt/my\040disk)"), "/mnt/my disk");
  EXPECT_EQ(decoded(R"(\057)"), "/");
  EXPECT_EQ(decoded(R"(a\tb\nc)"), "a\tb\nc");
  EXPECT_EQ(decoded(R"(back\\slash)"), "back\\slash");
  EXPECT_EQ(decoded(R"(\x\#)"), "x#");
  EXPECT_EQ(decoded(R"(trailing\)"), "trailing");
  // 8 and 9 weigh like octal digits: 1*8+8 = 16, 9*64+9*8+9 = 657 -> 657 & 255 = 145.
  EXPECT_EQ(decoded(R"(\18)"), "\x10");
  EXPECT_EQ(decoded(R"(\999)"), "\x91");
  // At most three digits; the fourth stays a character.
  EXPECT_EQ(decoded(R"(\0401)"), " 1");
  EXPECT_EQ(decoded(R"(\1x)"), "\x01x");
  // A decoded NUL ends the field for its users.
  EXPECT_EQ(decoded(R"(ab\000cd)"), "ab");
}

TEST(FstabRootChoice, PicksRootEntriesByDecodedMountPoint) {
  std::string line = "LABEL=root / ext4 defaults 0 1";
  EXPECT_STREQ(root_type_of_line(line.data()), "ext4");
  line = R"(/dev/sda1 \057 ext3)";
  EXPECT_STREQ(root_type_of_line(line.data()), "ext3");
  line = R"(/dev/sda1 /\040 ext3)";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = "/dev/sda2 /home ext4 defaults";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = R"(/dev/sda1 / my\040fs)";
  EXPECT_STREQ(root_type_of_line(line.data()), "my fs");
}

TEST(FstabRootChoice, HashCutsTheLineEvenInsideAField) {
  std::string line = "/dev/sda1 / ext4#comment";
  EXPECT_STREQ(root_type_of_line(line.data()), "ext4");
  line = "/dev/sda1 /#x ext4";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);  // two fields left
  line = "# /dev/sda1 / ext4";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = R"(/dev/sda1 / ext\043x)";  // an escaped "#" is decoded after the cut
  EXPECT_STREQ(root_type_of_line(line.data()), "ext#x");
}

TEST(FstabRootChoice, TypeListsAndMissingTypesGiveNothing) {
  std::string line = "/dev/sda1 / ext4,ext3 defaults";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = R"(/dev/sda1 / ext4\054ext3)";  // a comma made by an escape counts too
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = "/dev/sda1 / ";
  EXPECT_EQ(root_type_of_line(line.data()), nullptr);
  line = "/dev/sda1 /  ";
  EXPECT_STREQ(root_type_of_line(line.data()), "");
}

TEST(FstabWalk, ReportsEveryRootEntryInFileOrder) {
  EXPECT_EQ(root_types("# fstab\r\n"
                       "UUID=1 / ext4 defaults 0 1\r\n"
                       "\t/dev/sdb1   /home\text4 defaults 0 2\r\n"
                       "/dev/sdc1 / xfs\r\n"),
            (std::vector<std::string>{"ext4", "xfs"}));
  EXPECT_EQ(root_types("proc /proc proc\n"), (std::vector<std::string>{}));
  EXPECT_EQ(root_types(bytes("/dev/a / ext2\n\0/dev/b / ext3\n")),
            (std::vector<std::string>{"ext2", "ext3"}));
}

// An allocator that gives `budget` allocations and then fails.
int g_budget = 0;
int g_calls = 0;
void* limited_alloc(std::size_t size) {
  ++g_calls;
  return g_budget-- > 0 ? std::malloc(size) : nullptr;
}

TEST(FstabWalk, FailedLineCopyStopsTheWalkAtOnce) {
  const std::string text = "a / ext2\nb / ext3\nc / ext4\n";
  std::vector<std::string> types;
  g_budget = 1;
  g_calls = 0;
  EXPECT_EQ(find_root_types(text.data(), static_cast<int32_t>(text.size()), collect, &types,
                            limited_alloc),
            WalkStatus::kNoMemory);
  EXPECT_EQ(types, (std::vector<std::string>{"ext2"}));
  EXPECT_EQ(g_calls, 2);  // no retry of the line that failed
}

}  // namespace
}  // namespace bootpeek
