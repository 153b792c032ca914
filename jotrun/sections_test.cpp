// SPDX-License-Identifier: GPL-2.0-or-later
// Skipped sections: which runs of a chunk reach the log and the console.
#include "sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jotrun {
namespace {

using namespace std::string_literals;

// The log's share of a series of chunks, runs joined with '|' to show cuts.
std::string logged(const std::vector<std::string>& chunks, bool* in_section_at_end = nullptr) {
  bool in_section = false;
  std::string out;
  for (const std::string& chunk : chunks) {
    for_each_logged_run(chunk, in_section, [&](std::string_view run) {
      if (!out.empty()) out += '|';
      out.append(run);
    });
  }
  if (in_section_at_end) *in_section_at_end = in_section;
  return out;
}

std::string console(const std::string& piece, bool strip) {
  std::string out;
  for_each_console_run(piece, strip, [&](std::string_view run) { out.append(run); });
  return out;
}

TEST(JotrunSections, MarkedStretchIsLeftOutAndTheRestJoined) {
  EXPECT_EQ(logged({"abc\x01xyz\x02"
                    "def\n"}),
            "abc|def\n");
  EXPECT_EQ(logged({"\x01hidden\x02"}), "");
  EXPECT_EQ(logged({"plain text"}), "plain text");
}

TEST(JotrunSections, SectionMayOpenInOneChunkAndCloseInALaterOne) {
  bool open = false;
  EXPECT_EQ(logged({"a\x01x", "yyy",
                    "z\x02"
                    "b"},
                   &open),
            "a|b");
  EXPECT_FALSE(open);
  EXPECT_EQ(logged({"a\x01", "never closed"}, &open), "a");
  EXPECT_TRUE(open);
}

TEST(JotrunSections, StrayMarkersAreText) {
  // 0x02 without an open section is logged; 0x01 inside one is skipped text.
  EXPECT_EQ(logged({"a\x02"
                    "b"}),
            "a\x02"
            "b");
  EXPECT_EQ(logged({"a\x01"
                    "x\x01y\x02"
                    "b"}),
            "a|b");
}

TEST(JotrunSections, BytesAfterANulAreStillLogged) {
  EXPECT_EQ(logged({"ab\0cd\x01x\0y\x02"
                    "e\0f"s}),
            "ab\0cd|e\0f"s);
}

TEST(JotrunSections, ConsoleDropsMarkersOnlyWhenAsked) {
  std::string chunk =
      "a\x01"
      "b\x02"
      "c\x02\x01";
  EXPECT_EQ(console(chunk, false), chunk);
  EXPECT_EQ(console(chunk, true), "abc");
  EXPECT_EQ(console("\x01\x02", true), "");
  EXPECT_EQ(console("x\0y"s, true), "x\0y"s);
}

}  // namespace
}  // namespace jotrun
