// SPDX-License-Identifier: GPL-2.0-or-later
// The small frame shared by thawcat, thawold and packlook: the name a program
// reports under, the quiet level, one-line failure messages, the help trailer
// and the routine that ends the process after checking standard output.
#pragma once

#include <cstdio>

namespace lzma_tools {

/// Package name and version printed by --version and in the help trailer.
inline constexpr char kPackageName[] = "Plinvo";
inline constexpr char kPackageVersion[] = "5.2.4";
/// Addresses of the help trailer, the same in all three programs.
inline constexpr char kBugReportAddress[] = "bugs@plinvo.example";
inline constexpr char kHomePage[] = "https://plinvo.example/toolbox/";

/// Quiet level of the decompressors: starts at 2, each -q lowers it by one
/// (not below 0); the program's own failure messages are shown while it is
/// not 0.
extern int message_level;

/// Lowers `message_level` by one unless it already is 0.
void lower_message_level();

/// Stores argv[0] unchanged as the process's invocation name; every message
/// begins with it, exactly as it was typed (path included).
void store_program_name(char* argv0);

/// The stored invocation name.
const char* program_name();

/// Texts of the closing routine go through this lookup; the default returns
/// them unchanged. packlook installs its catalogue lookup here.
using MessageLookup = const char* (*)(const char*);
void set_message_lookup(MessageLookup lookup);

/// When `message_level` is not 0, writes "<program>: <message>\n" to
/// standard error; otherwise does nothing.
void print_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The checking part of the closing routine: reads the error indicator of
/// `out` and closes it, then does the same for `err`. Returns 0 when all of
/// it succeeded, else 1. A failure of `out` is reported on `err` (when
/// `show_message`) as "<program>: Writing to standard output failed: <why>".
int close_streams(FILE* out, FILE* err, bool show_message);

/// Never returns. With `status` 1 exits at once, leaving the streams to the
/// ordinary process exit; otherwise exits with close_streams(stdout, stderr,
/// show_message).
[[noreturn]] void close_streams_and_exit(int status, bool show_message);

}  // namespace lzma_tools
