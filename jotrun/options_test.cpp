// SPDX-License-Identifier: GPL-2.0-or-later
// Command-line parsing of jotrun.
#include "options.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace jotrun {
namespace {

// Runs parse_options on a command line given as words (argv[0] first).
bool parse(std::initializer_list<const char*> words, Options* options) {
  // getopt takes non-const char*, so the words are copied into strings whose buffers stay alive
  // for the whole call.
  std::vector<std::string> storage(words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : storage) argv.push_back(w.data());
  // A trailing null mirrors a real argv, where argv[argc] is null; argc counts only the words.
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(storage.size()), argv.data(), options);
}

TEST(JotrunOptions, OptionsAfterTheLogPathBelongToTheCommand) {
  Options o;
  // The leading "+" in the option string stops getopt at "/tmp/x.log", so the later "-a" and "-v"
  // go to the command instead of setting Options.
  ASSERT_TRUE(parse({"jotrun", "-a", "/tmp/x.log", "ls", "-a", "-v"}, &o));
  EXPECT_TRUE(o.append);
  EXPECT_FALSE(o.verbose);
  EXPECT_FALSE(o.skip_sections);
  EXPECT_EQ(o.log_path, "/tmp/x.log");
  EXPECT_FALSE(o.stdin_mode);
  EXPECT_EQ(o.command, (std::vector<std::string>{"ls", "-a", "-v"}));
}

TEST(JotrunOptions, DashSelectsStdinModeAndLaterWordsAreIgnored) {
  Options o;
  // "-sv" bundles two letters, and the repeated -v sets verbose again; the operand "-" selects
  // stdin mode, so "ignored" never reaches command.
  ASSERT_TRUE(parse({"jotrun", "-sv", "-v", "log", "-", "ignored"}, &o));
  EXPECT_TRUE(o.stdin_mode);
  EXPECT_TRUE(o.skip_sections);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.command.empty());
}

TEST(JotrunOptions, FewerThanTwoOperandsIsAUsageError) {
  Options o;
  EXPECT_FALSE(parse({"jotrun"}, &o));
  // Here only "log" remains after the options: argc - optind is 1, below 2.
  EXPECT_FALSE(parse({"jotrun", "-a", "log"}, &o));
  EXPECT_TRUE(parse({"jotrun", "log", "true"}, &o));
}

TEST(JotrunOptions, UnknownLetterIsIgnoredAndParsingGoesOn) {
  Options o;
  // getopt reports -x on standard error and returns '?', which the default case skips.
  ASSERT_TRUE(parse({"jotrun", "-x", "-a", "log", "true"}, &o));
  EXPECT_TRUE(o.append);
  EXPECT_EQ(o.command, (std::vector<std::string>{"true"}));
}

}  // namespace
}  // namespace jotrun
