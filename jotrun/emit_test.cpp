// SPDX-License-Identifier: GPL-2.0-or-later
// Routing of text (console, log file, held log), put_all, the chunk pump
// and the stdin copy loop, on real descriptors.
#include "emit.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <thread>

#include "pump.hpp"
#include "test_fd.hpp"

namespace jotrun {
namespace {

using jotrun_test::MemFile;
using namespace std::string_literals;

// Joins the held blocks in order; the callback always returns true, so for_each_block never stops
// early.
std::string held_text(const Router& router) {
  std::string all;
  router.held().for_each_block([&](std::string_view block) {
    all.append(block);
    return true;
  });
  return all;
}

// Three MiB is far more than a pipe's default capacity, so put_all must meet EAGAIN and wait in
// poll while the reader thread drains the other end.
TEST(JotrunPutAll, WritesEverythingThroughAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Only the write end is non-blocking, so the reader thread's reads still block until data or end
  // of file.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string data(3 << 20, '\0');
  // The i * 7 % 251 pattern makes a lost, doubled or reordered stretch show up in the
  // byte-for-byte comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  std::string received;
  std::thread reader([&] {
    char buffer[8192];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  EXPECT_EQ(put_all(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Closing the write end gives the reader end of file; joining before the comparison makes sure
  // every byte has been appended.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, data);
}

TEST(JotrunPutAll, FailureIsMinusOneAndEmptyWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(put_all(fds[0], "x", 1), -1);  // read end: EBADF
  EXPECT_EQ(put_all(-1, "", 0), 0);        // no write call at all
  close(fds[0]);
  close(fds[1]);
}

TEST(JotrunRouter, ConsoleAndOpenLogGetTheirTargetsOnly) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  router.emit("both ", TO_LOG | TO_CONSOLE);
  router.emit("log ", TO_LOG);
  router.emit("console ", TO_CONSOLE);
  // The s suffix keeps the leading NUL; without it the literal would stop at that NUL and the
  // piece would be empty.
  router.emit("\0nul"s, TO_LOG | TO_CONSOLE);
  EXPECT_EQ(console.contents(), "both console \0nul"s);
  EXPECT_EQ(log.contents(), "both log \0nul"s);
  EXPECT_EQ(router.held().length(), 0);
  EXPECT_EQ(notices.contents(), "");
}

TEST(JotrunRouter, InsideASectionTheConsoleCopyLosesItsMarkers) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  // Set before the call, because emit decides on stripping once, from the state at the start of
  // the piece.
  router.in_skipped_section = true;
  router.emit(
      "a\x01"
      "b\x02"
      "c",
      TO_LOG | TO_CONSOLE);
  EXPECT_EQ(console.contents(), "abc");
  // The log copy of a piece is never filtered by emit itself.
  EXPECT_EQ(log.contents(),
            "a\x01"
            "b\x02"
            "c");
}

// Trace with limit 8 and blocks of 4: "12345" is held whole; "6789" fits only 3 bytes, so "678" is
// held and the one notice is printed; "abc" is refused silently; "def" goes to no console.
TEST(JotrunRouter, WithoutALogFileTextIsHeldAndTheLimitIsReportedOnce) {
  MemFile console, notices;
  Router router(console.fd(), notices.fd(), "jotrun", HeldLog(8, 4));
  router.emit("12345", TO_LOG | TO_CONSOLE);
  router.emit("6789", TO_LOG | TO_CONSOLE);
  router.emit("abc", TO_LOG | TO_CONSOLE);
  router.emit("def", TO_LOG);
  EXPECT_EQ(held_text(router), "12345678");
  EXPECT_EQ(console.contents(), "123456789abc");
  EXPECT_EQ(notices.contents(),
            "jotrun: the log held in memory reached its limit of 8 bytes;"
            " later output is shown but not saved\n");
}

// Writes to /dev/full fail with ENOSPC. The first emit prints the notice and sets log_failed_.
// Later emits return early from write_log, so no second notice appears. Nothing is held, because
// log_fd_ stays open.
TEST(JotrunRouter, FirstFailedLogWriteIsReportedOnceAndEndsTheLog) {
  MemFile console, notices;
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Router router(console.fd(), notices.fd(), "./jotrun");
  router.set_log_name("run.log");
  router.set_log_fd(full);
  router.emit("one\n", TO_LOG | TO_CONSOLE);
  router.emit("two\n", TO_LOG | TO_CONSOLE);
  router.emit("three\n", TO_LOG);
  close(full);
  EXPECT_TRUE(router.log_failed());
  EXPECT_EQ(console.contents(), "one\ntwo\n");
  EXPECT_EQ(notices.contents(),
            "./jotrun: cannot write the log to run.log: No space left on device;"
            " later output is shown but not saved\n");
  EXPECT_EQ(router.held().length(), 0);
}

// With skipping off, both copies keep the markers and the NUL. The section flag is never set.
TEST(JotrunRouteChunk, WithoutSkippingEverythingGoesToBoth) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  route_chunk(router,
              "a\x01"
              "b\x02\0c"s,
              false);
  EXPECT_EQ(console.contents(),
            "a\x01"
            "b\x02\0c"s);
  EXPECT_EQ(log.contents(),
            "a\x01"
            "b\x02\0c"s);
  EXPECT_FALSE(router.in_skipped_section);
}

// Log trace: chunk 1 logs "abcdef\n"; chunk 2 logs "g" and ends inside; chunk 3 drops i and k,
// keeping "jl"; chunk 4 starts outside, so its 0x02 is an ordinary byte, giving "\x02m".
TEST(JotrunRouteChunk, ConsoleDecisionIsTakenPerChunkFromItsStart) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  route_chunk(router,
              "abc\x01xyz\x02"
              "def\n",
              true);
  route_chunk(router, "g\x01h", true);            // opens a section, shown whole
  route_chunk(router, "i\x02j\x01k\x02l", true);  // began inside: markers dropped
  route_chunk(router, "\x02m", true);             // outside again: shown whole, 0x02 logged
  EXPECT_EQ(console.contents(),
            "abc\x01xyz\x02"
            "def\n"
            "g\x01h"
            "ijkl"
            "\x02m");
  EXPECT_EQ(log.contents(), "abcdef\ngjl\x02m");
}

// 10000 bytes fit in one pipe buffer, so one read returns them all; the 0x01 at 5000 counts as
// data because skipping is off.
TEST(JotrunPumpChunk, WithoutSectionsOneReadTakesWhatThePipeHolds) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string big(10000, 'y');
  big[5000] = '\x01';
  ASSERT_EQ(write(fds[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  close(fds[1]);
  EXPECT_EQ(pump_chunk(router, fds[0], false), static_cast<ssize_t>(big.size()));
  // The write end is closed and the pipe is empty, so this read returns 0 for end of file.
  EXPECT_EQ(pump_chunk(router, fds[0], false), 0);
  close(fds[0]);
  EXPECT_EQ(console.contents(), big);
  EXPECT_EQ(log.contents(), big);
}

TEST(JotrunPumpChunk, ChunkEndingInsideASectionCountsAsData) {
  MemFile console, log, notices;
  Router router(console.fd(), notices.fd(), "jotrun");
  router.set_log_fd(log.fd());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1],
                  "a\x01"
                  "bc",
                  4),
            4);
  // The 0x01 opens a section that never closes, so the log keeps only "a" from here to the end.
  EXPECT_EQ(pump_chunk(router, fds[0], true), 4);
  EXPECT_TRUE(router.in_skipped_section);
  std::string big(10000, 'x');
  ASSERT_EQ(write(fds[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  // At most kChunkMax bytes per read.
  EXPECT_EQ(pump_chunk(router, fds[0], true), static_cast<ssize_t>(kChunkMax));
  // Bytes already in the pipe stay readable after the write end closes; end of file comes only
  // once they are drained.
  close(fds[1]);
  EXPECT_EQ(pump_chunk(router, fds[0], true), static_cast<ssize_t>(kChunkMax));
  EXPECT_EQ(pump_chunk(router, fds[0], true), static_cast<ssize_t>(10000 - 2 * kChunkMax));
  EXPECT_EQ(pump_chunk(router, fds[0], true), 0);
  close(fds[0]);
  EXPECT_EQ(log.contents(), "a");
  // The first chunk began outside the section and keeps its marker; the rest are all 'x', so the
  // console copy is the whole input.
  EXPECT_EQ(console.contents(),
            "a\x01"
            "bc" +
                big);
}

// Plays back a script of read results; -1 entries come with their errno.
struct ScriptedReads {
  // Each entry is a read result and the errno set with it; errno matters only when the result is
  // -1.
  std::deque<std::pair<ssize_t, int>> script;
  int calls = 0;
  ssize_t operator()() {
    ++calls;
    // An exhausted script reads as end of file, which counts as an idle read.
    if (script.empty()) return 0;
    auto [result, error] = script.front();
    script.pop_front();
    errno = error;
    return result;
  }
};

// Trace: data, idle 1, wait, idle 2 (EINTR), idle 3, idle 4, data resets the count, wait, idle 1,
// wait, idle 2, idle 3, idle 4, wait, idle 5 ends the copy: 15 calls and 4 waits.
TEST(JotrunCopyUntilIdle, FifthIdleReadInARowEndsTheCopy) {
  ScriptedReads reads;
  int waits = 0;
  auto wait = [&waits] { ++waits; };
  // Four idle reads (end of file, EINTR) and data again: the count restarts.
  // EAGAIN is neither data nor idle: it waits, and the count goes on.
  reads.script = {{10, 0}, {0, 0},       {-1, EAGAIN}, {-1, EINTR},  {0, 0}, {0, 0},
                  {5, 0},  {-1, EAGAIN}, {0, 0},       {-1, EAGAIN}, {0, 0}, {0, 0},
                  {0, 0},  {-1, EAGAIN}, {0, 0},       {7, 0}};
  // std::ref makes copy_until_idle call this object, so the call count and the popped entries are
  // visible here afterwards.
  EXPECT_EQ(copy_until_idle(std::ref(reads), wait), 0);
  EXPECT_EQ(reads.calls, 15);  // the read that would return 7 never happens
  EXPECT_EQ(waits, 4);
  ASSERT_EQ(reads.script.size(), 1u);
}

// The third call fails with EIO, which is neither idle nor EAGAIN. The copy stops there, returns
// the errno, and leaves {4, 0} unread.
TEST(JotrunCopyUntilIdle, OtherReadFailureStopsAtOnceWithItsErrno) {
  ScriptedReads reads;
  reads.script = {{3, 0}, {0, 0}, {-1, EIO}, {4, 0}};
  EXPECT_EQ(copy_until_idle(std::ref(reads), [] {}), EIO);
  EXPECT_EQ(reads.calls, 3);
}

}  // namespace
}  // namespace jotrun
