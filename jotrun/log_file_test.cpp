// SPDX-License-Identifier: GPL-2.0-or-later
// The log file's open on what the caller itself can leave at the log path;
// what other users plant there is covered end to end, as root.
#include "log_file.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "run.hpp"

namespace jotrun {
namespace {

TEST(JotrunLogFile, WhatIsOpenedRefusedOrLeftForLater) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& log)> setup;
    bool append;
    const char* refusal;  // expected refusal, or null
    int error;            // expected errno when neither opened nor refused, or 0
    std::string after;    // what the log path reads after "new\n" was written, or is left
  };
  auto old_file = [](const std::string& log) { return tbtest::write_file(log, "old\n"); };
  const Case cases[] = {
      {"absent: created", [](const std::string&) { return true; }, false, nullptr, 0, "new\n"},
      {"own file: truncated", old_file, false, nullptr, 0, "new\n"},
      {"own file, append", old_file, true, nullptr, 0, "old\nnew\n"},
      {"own file with a second link",
       [&](const std::string& log) {
         return old_file(log) && link(log.c_str(), (log + ".2").c_str()) == 0;
       },
       true, kSeveralLinks, 0, "old\n"},
      {"directory", [](const std::string& log) { return mkdir(log.c_str(), 0755) == 0; }, false,
       kNotARegularFile, 0, ""},
      {"FIFO without a reader",
       [](const std::string& log) { return mkfifo(log.c_str(), 0644) == 0; }, false,
       kNotARegularFile, 0, ""},
      {"own relative links, two in a row, to a file not there yet",
       [](const std::string& log) {
         std::string dir = log.substr(0, log.rfind('/'));
         return symlink("hop", log.c_str()) == 0 && symlink("real", (dir + "/hop").c_str()) == 0;
       },
       false, nullptr, 0, "new\n"},
      {"link to itself", [](const std::string& log) { return symlink("log", log.c_str()) == 0; },
       false, nullptr, ELOOP, ""},
      {"missing directory", [](const std::string&) { return true; }, false, nullptr, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tbtest::TempDir dir;
    std::string log = c.error == ENOENT ? dir.file("not-yet/log") : dir.file("log");
    ASSERT_TRUE(c.setup(log)) << strerror(errno);
    LogOpen opened = open_log_file(log, c.append);
    if (c.refusal != nullptr || c.error != 0) {
      EXPECT_EQ(opened.fd, -1);
      EXPECT_STREQ(opened.refusal, c.refusal);
      EXPECT_EQ(opened.error, c.error);
      if (!c.after.empty()) {
        EXPECT_EQ(tbtest::read_file(log), c.after);  // left as it was
      }
      continue;
    }
    ASSERT_GE(opened.fd, 0) << strerror(opened.error);
    EXPECT_EQ(opened.refusal, nullptr);
    EXPECT_EQ(write(opened.fd, "new\n", 4), 4);
    close(opened.fd);
    EXPECT_EQ(tbtest::read_file(log), c.after);
  }
}

}  // namespace
}  // namespace jotrun
