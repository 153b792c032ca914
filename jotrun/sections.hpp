// SPDX-License-Identifier: GPL-2.0-or-later
// Skipped sections: the command may mark stretches of its output with the
// bytes 0x01 (start) and 0x02 (end); under -s those stretches reach the
// console but not the log. Pure functions over one chunk of output.
#pragma once

#include <cstring>
#include <string_view>

namespace jotrun {

inline constexpr char kSectionStart = 0x01;
inline constexpr char kSectionEnd = 0x02;

/// Calls `on_run(std::string_view)` for every non-empty run of `chunk` that
/// belongs in the log, updating `in_section` as markers are met. The markers
/// are never part of a run; a 0x02 outside a section is ordinary text and a
/// 0x01 inside one is ordinary skipped text. NUL bytes are data like any
/// other byte. A section left open at the end of the chunk stays open.
template <class OnRun>
void for_each_logged_run(std::string_view chunk, bool& in_section, OnRun&& on_run) {
  const char* pos = chunk.data();
  const char* end = pos + chunk.size();
  while (pos < end) {
    if (in_section) {
      const void* close = std::memchr(pos, kSectionEnd, end - pos);
      if (close == nullptr) return;
      in_section = false;
      pos = static_cast<const char*>(close) + 1;
    } else {
      const void* open = std::memchr(pos, kSectionStart, end - pos);
      const char* cut = open ? static_cast<const char*>(open) : end;
      if (cut > pos) on_run(std::string_view(pos, cut - pos));
      if (open == nullptr) return;
      in_section = true;
      pos = cut + 1;
    }
  }
}

/// Calls `on_run` for the console's share of `piece`: the whole piece, or,
/// when `strip_markers` is set, the runs between the bytes 0x01 and 0x02
/// (the marker bytes themselves are left out). Empty runs are not reported.
template <class OnRun>
void for_each_console_run(std::string_view piece, bool strip_markers, OnRun&& on_run) {
  if (!strip_markers) {
    if (!piece.empty()) on_run(piece);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != kSectionStart && piece[i] != kSectionEnd) continue;
    if (i > start) on_run(piece.substr(start, i - start));
    start = i + 1;
  }
  if (start < piece.size()) on_run(piece.substr(start));
}

}  // namespace jotrun
