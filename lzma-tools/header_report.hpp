// SPDX-License-Identifier: GPL-2.0-or-later
// packlook's report of the 13-byte .lzma header: the size arithmetic and the
// report of one input, written to given streams so that tests and the fuzz
// target can drive it with memory streams.
#pragma once

#include <cstdint>
#include <cstdio>

namespace packlook {

/// Length of the .lzma header: properties byte, dictionary size, size field.
inline constexpr size_t kHeaderSize = 13;
/// Length of the part that liblzma decodes (properties byte and dictionary).
inline constexpr size_t kPropertiesSize = 5;
/// The size-field value that means "size not stored".
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

/// Looks a message up in the current text domain.
const char* translate(const char* text);

/// bytes / 2^20 rounded to the nearest whole number, a half rounding up;
/// exact for every 64-bit value (no overflow near the top).
uint64_t rounded_mebibytes(uint64_t bytes);

/// Position of the highest set bit; 0 for 0 and 1.
unsigned highest_bit(uint32_t value);

/// Outcome of one report.
enum class ReportResult {
  kOk,            // report printed
  kFailed,        // message printed; the run goes on with status 1
  kOutOfMemory,   // message printed; the run must end at once with 1
  kInternalError  // message printed; the run must end at once with 1
};

/// Reads the header of `input` and prints its report to `out` (preceded by
/// `display_name` unless `is_stdin`), or a message to `err` prefixed with
/// `program`. Reads exactly 13 bytes with one fread, nothing more.
ReportResult print_header_info(const char* program, const char* display_name, FILE* input,
                               bool is_stdin, FILE* out, FILE* err);

}  // namespace packlook
