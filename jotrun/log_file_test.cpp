// SPDX-License-Identifier: GPL-2.0-or-later
// The log file's open on what the caller itself can leave at the log path;
// what other users plant there is covered end to end, as root.
#include "log_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "run.hpp"

namespace jotrun {
namespace {

// Lets every user add names to the directory of `log`, as in /tmp.
bool open_to_all(const std::string& log) {
  // For a log path like "/tmp/x/log" this changes the mode of "/tmp/x" to 01777, which sets
  // S_IWOTH, so writable_by_others sees the directory as open to others and the open is guarded.
  return chmod(log.substr(0, log.rfind('/')).c_str(), 01777) == 0;
}

// Each case ends one of three ways: refused with a reason, failed with an errno, or opened,
// written "new\n" and read back.
TEST(JotrunLogFile, WhatIsOpenedRefusedOrLeftForLater) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir)> setup;
    std::string path;  // the log path below the test's directory
    bool append;
    const char* refusal;  // expected refusal, or null
    int error;            // expected errno when neither opened nor refused, or 0
    // Compared only when non-empty, so cases with "" read nothing back.
    std::string after;    // what `read_back` reads after "new\n" was written, or is left
    // Relative to the case's directory; cases whose log path goes through links read the target
    // instead, such as "real" or "b/log".
    std::string read_back = "log";
  };
  auto old_file = [](const std::string& dir) { return tbtest::write_file(dir + "/log", "old\n"); };
  auto second_link = [&](const std::string& dir) {
    // Gives the file a link count of 2, which is refused only when the directory is open to
    // others; in the caller's own directory it is still truncated.
    return old_file(dir) && link((dir + "/log").c_str(), (dir + "/log.2").c_str()) == 0;
  };
  auto fifo = [](const std::string& dir) { return mkfifo((dir + "/log").c_str(), 0644) == 0; };
  auto nothing = [](const std::string&) { return true; };
  // Chains of the caller's links: c1 -> c2 -> ... -> folder, `folder_links`
  // of them, and log -> l1 -> ... -> file in that folder, `file_links` of
  // them; the log path is c1/log.
  auto chains = [](int folder_links, int file_links) {
    // chains(2, 2) makes c1 -> c2, c2 -> folder, folder/log -> l1 and folder/l1 -> file, four
    // links in all. Every target is relative to its link's directory.
    return [=](const std::string& dir) {
      if (mkdir((dir + "/folder").c_str(), 0755) != 0) return false;
      for (int i = 1; i <= folder_links; ++i) {
        std::string to = i == folder_links ? "folder" : "c" + std::to_string(i + 1);
        if (symlink(to.c_str(), (dir + "/c" + std::to_string(i)).c_str()) != 0) return false;
      }
      for (int i = 0; i < file_links; ++i) {
        std::string from = dir + "/folder/" + (i == 0 ? "log" : "l" + std::to_string(i));
        std::string to = i + 1 == file_links ? "file" : "l" + std::to_string(i + 1);
        if (symlink(to.c_str(), from.c_str()) != 0) return false;
      }
      return true;
    };
  };
  // A group-writable folder (0770) also guards the open. The caller's own regular file still
  // passes, but a FIFO is refused. Without a guard, a FIFO with no reader fails the non-blocking
  // open with ENXIO and is not refused.
  const Case cases[] = {
      {"absent: created", nothing, "log", false, nullptr, 0, "new\n"},
      {"own file: truncated", old_file, "log", false, nullptr, 0, "new\n"},
      {"own file, append", old_file, "log", true, nullptr, 0, "old\nnew\n"},
      {"own file with a second link, in a folder of the caller's", second_link, "log", false,
       nullptr, 0, "new\n"},
      {"own file with a second link, in a folder open to all",
       [&](const std::string& dir) { return second_link(dir) && open_to_all(dir + "/log"); }, "log",
       true, kSeveralLinks, 0, "old\n"},
      {"own file, in a group-writable folder",
       [&](const std::string& dir) { return old_file(dir) && chmod(dir.c_str(), 0770) == 0; },
       "log", false, nullptr, 0, "new\n"},
      {"FIFO, in a group-writable folder",
       [&](const std::string& dir) { return fifo(dir) && chmod(dir.c_str(), 0770) == 0; }, "log",
       false, kNotARegularFile, 0, ""},
      {"directory", [](const std::string& dir) { return mkdir((dir + "/log").c_str(), 0755) == 0; },
       "log", false, kNotARegularFile, 0, ""},
      {"FIFO without a reader, in a folder of the caller's: tried later", fifo, "log", false,
       nullptr, ENXIO, ""},
      {"FIFO, in a folder open to all",
       [&](const std::string& dir) { return fifo(dir) && open_to_all(dir + "/log"); }, "log", false,
       kNotARegularFile, 0, ""},
      {"own relative links, two in a row, to a file not there yet",
       [](const std::string& dir) {
         // log -> hop -> real, two relative links. "real" does not exist, so it is created through
         // O_CREAT|O_EXCL in the same directory.
         return symlink("hop", (dir + "/log").c_str()) == 0 &&
                symlink("real", (dir + "/hop").c_str()) == 0;
       },
       "log", false, nullptr, 0, "new\n", "real"},
      {"own links among the folders, relative, absolute and with ..",
       [](const std::string& dir) {
         // The walk goes like this: abs restarts from the root into a, and up (../b) reaches b.
         // Then ".." goes back to the case's directory, a and "." keep it in a, and up leads into
         // b again, so the log is created as b/log.
         return mkdir((dir + "/a").c_str(), 0755) == 0 && mkdir((dir + "/b").c_str(), 0755) == 0 &&
                symlink("../b", (dir + "/a/up").c_str()) == 0 &&
                symlink((dir + "/a").c_str(), (dir + "/abs").c_str()) == 0;
       },
       "abs/up/../a/./up/log", false, nullptr, 0, "new\n", "b/log"},
      {"forty links, among the folders and at the end", chains(20, 20), "c1/log", false, nullptr, 0,
       "new\n", "folder/file"},
      {"forty-one links, among the folders and at the end", chains(21, 20), "c1/log", false,
       nullptr, ELOOP, ""},
      {"link to itself",
       [](const std::string& dir) { return symlink("log", (dir + "/log").c_str()) == 0; }, "log",
       false, nullptr, ELOOP, ""},
      {"missing directory", nothing, "not-yet/log", false, nullptr, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh temporary directory for each case, so no case sees another's files.
    tbtest::TempDir dir;
    // A setup that fails stops the test, showing errno's text.
    ASSERT_TRUE(c.setup(dir.path())) << strerror(errno);
    LogOpen opened = open_log_file(dir.file(c.path), c.append);
    // Both fields are compared exactly, so a refusal must come with error 0 and a failure with a
    // null refusal.
    if (c.refusal != nullptr || c.error != 0) {
      EXPECT_EQ(opened.fd, -1);
      EXPECT_STREQ(opened.refusal, c.refusal);
      EXPECT_EQ(opened.error, c.error);
      if (!c.after.empty()) {
        // A refused or failed open must leave the file untouched: "old\n" stays even with a second
        // link.
        EXPECT_EQ(tbtest::read_file(dir.file(c.read_back)), c.after);  // left as it was
      }
      continue;
    }
    EXPECT_EQ(opened.refusal, nullptr);
    // Skips the write rather than write to -1.
    if (opened.fd < 0) {
      ADD_FAILURE() << "not opened: " << strerror(opened.error);
      continue;
    }
    EXPECT_EQ(write(opened.fd, "new\n", 4), 4);
    close(opened.fd);
    // A truncated file holds just "new\n"; with append it reads "old\nnew\n".
    EXPECT_EQ(tbtest::read_file(dir.file(c.read_back)), c.after);
  }
}

TEST(JotrunLogFile, DevicesAndDescriptorLinksOpenAsTheyAre) {
  // A device opens as it is: only a regular file is ever truncated.
  LogOpen null = open_log_file("/dev/null", false);
  ASSERT_GE(null.fd, 0) << strerror(null.error);
  EXPECT_EQ(write(null.fd, "new\n", 4), 4);
  close(null.fd);

  // /dev/fd leads into /proc, whose link names the open pipe itself.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The last component is a /proc link, which the kernel follows, so this opens the pipe's write
  // end again as a new descriptor.
  LogOpen pipe_end = open_log_file("/dev/fd/" + std::to_string(fds[1]), false);
  ASSERT_GE(pipe_end.fd, 0) << strerror(pipe_end.error);
  // accept_opened clears the O_NONBLOCK used for the open.
  EXPECT_EQ(fcntl(pipe_end.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(write(pipe_end.fd, "new\n", 4), 4);
  close(pipe_end.fd);
  // Both write ends are closed, so the read gets only the 4 bytes written, though it asks for 16.
  close(fds[1]);
  char buffer[16];
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "new\n");
  close(fds[0]);
}

}  // namespace
}  // namespace jotrun
