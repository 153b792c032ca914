// SPDX-License-Identifier: GPL-2.0-or-later
// The three outputs of dirweigh, each written to a FILE*: the estimate line
// (with the external-log line), the table, and the per-tree counters.
#pragma once

#include <cstdint>
#include <cstdio>

#include "estimate.hpp"

namespace dirweigh {

/// Widest operand shown in a table row; longer ones are cut.
inline constexpr int kTableNameWidth = 39;

/// "<dir> will take about N megabytes".
void print_estimate_line(std::FILE* out, const char* directory, double megabytes);

/// The second line printed when the log lives on another device.
void print_external_log_line(std::FILE* out, std::uint64_t logsize, std::uint64_t blocksize);

/// Column titles of the -v table, printed once before the first row.
void print_table_header(std::FILE* out);

/// One -v table row; `directory` is cut to kTableNameWidth bytes.
void print_table_row(std::FILE* out, const char* directory, std::uint64_t blocksize,
                     std::uint64_t blocks, double megabytes, std::uint64_t logsize);

/// The seven counters of one tree, one per line.
void print_counters(std::FILE* out, const Counters& counters);

}  // namespace dirweigh
