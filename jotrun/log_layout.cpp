// SPDX-License-Identifier: GPL-2.0-or-later
// Header, status line and trailer of the log.
#include "log_layout.hpp"

#include <sys/wait.h>

namespace jotrun {

std::string ctime_text(std::time_t when) {
  char buffer[32];
  // ctime_r fills at most 26 bytes; it fails only for years past 9999.
  if (ctime_r(&when, buffer) == nullptr) return "??? ??? ?? ??:??:?? ????\n";
  return buffer;
}

void write_header(Router& router, int targets, const std::vector<std::string>& command,
                  const std::string& time_line) {
  router.emit("Log of ", targets);
  if (command.empty()) {
    router.emit("stdin", targets);
  } else {
    for (const std::string& word : command) {
      router.emit(word, targets);
      router.emit(" ", targets);
    }
  }
  router.emit("\n", targets);
  router.emit(time_line, targets);
  router.emit("\n", targets);
}

void write_trailer(Router& router, int targets, const std::string& time_line) {
  router.emit("\n", targets);
  router.emit(time_line, targets);
  router.emit(kTrailerRule, targets);
}

StatusReport describe_wait_status(const std::string& program, int wait_status) {
  // Built as a string rather than in a fixed buffer, so a long program path
  // is neither cut short nor written past the end of anything.
  if (WIFEXITED(wait_status)) {
    int code = WEXITSTATUS(wait_status);
    if (code == 0) return {"", 0};
    return {program + " exited with status code " + std::to_string(code) + "\n", code};
  }
  if (WIFSIGNALED(wait_status)) {
    return {program + "died with signal " + std::to_string(WTERMSIG(wait_status)) + "\n", 1};
  }
  return {"", 0};
}

}  // namespace jotrun
