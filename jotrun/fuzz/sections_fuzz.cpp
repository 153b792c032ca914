// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the skipped-section splitting and the held log: whatever the bytes
// and however they are cut into chunks, the log must receive exactly the
// text outside sections (as a byte-at-a-time model sees it), the console
// every chunk (without markers when the chunk began inside a section), and
// the held log a prefix of the log text, never more than its limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "held_log.hpp"
#include "sections.hpp"

namespace {

// Byte-at-a-time reference of what the log keeps.
std::string model_log(std::string_view data, bool* in_section) {
  std::string out;
  for (char c : data) {
    if (*in_section) {
      if (c == jotrun::kSectionEnd) *in_section = false;
    } else if (c == jotrun::kSectionStart) {
      *in_section = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::string without_markers(std::string_view chunk) {
  std::string out;
  for (char c : chunk)
    if (c != jotrun::kSectionStart && c != jotrun::kSectionEnd) out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Header bytes: the chunk length step, the held log's limit and block size.
  size_t step = data[0] % 64 + 1;
  int64_t limit = data[1] * 4;
  size_t block = data[2] % 16 + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  bool model_section = false;
  std::string expected_log = model_log(input, &model_section);

  bool in_section = false;
  std::string log, console;
  jotrun::HeldLog held(limit, block);
  for (size_t pos = 0, n = 0; pos < input.size(); pos += n) {
    // Chunk lengths vary with the data so cuts land everywhere.
    n = std::min(input.size() - pos, step + static_cast<unsigned char>(input[pos]) % 7);
    std::string_view chunk = input.substr(pos, n);
    bool strip = in_section;
    std::string shown;
    jotrun::for_each_console_run(chunk, strip, [&](std::string_view run) {
      if (run.empty()) abort();
      shown.append(run);
    });
    if (shown != (strip ? without_markers(chunk) : std::string(chunk))) abort();
    console += shown;
    jotrun::for_each_logged_run(chunk, in_section, [&](std::string_view run) {
      if (run.empty()) abort();
      log.append(run);
      held.append(run);
    });
  }
  if (log != expected_log || in_section != model_section) abort();

  std::string held_text;
  held.for_each_block([&](std::string_view b) {
    held_text.append(b);
    return true;
  });
  size_t keep = std::min<size_t>(expected_log.size(), static_cast<size_t>(limit));
  if (held_text != expected_log.substr(0, keep)) abort();
  if (held.length() != static_cast<int64_t>(keep)) abort();
  return 0;
}
