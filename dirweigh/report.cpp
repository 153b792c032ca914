// SPDX-License-Identifier: GPL-2.0-or-later
// Output of dirweigh; every format passes through the "dorsil" catalogue.
#include "report.hpp"

#include <cstring>

#include "i18n.hpp"

namespace dirweigh {
namespace {

constexpr double kBytesToMegabytes = 0x1p-20;

unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void print_estimate_line(std::FILE* out, const char* directory, double megabytes) {
  std::fprintf(out, _("%s will take about %.1f megabytes\n"), directory, megabytes);
}

void print_external_log_line(std::FILE* out, std::uint64_t logsize, std::uint64_t blocksize) {
  // TRANSLATORS: this and the next text are printed together as one line.
  std::fprintf(out, _("\twith the external log using %llu blocks "), ull(logsize / blocksize));
  // TRANSLATORS: the end of the external-log line.
  std::fprintf(out, _("or about %.1f megabytes\n"),
               static_cast<double>(logsize) * kBytesToMegabytes);
}

void print_table_header(std::FILE* out) {
  // TRANSLATORS: each title ends in the last column of its values in the rows
  // below (columns 45, 54, 67 and 78); "directory" starts in column 1.
  std::fputs(_("directory                               bsize   blocks    megabytes    logsize\n"),
             out);
}

void print_table_row(std::FILE* out, const char* directory, std::uint64_t blocksize,
                     std::uint64_t blocks, double megabytes, std::uint64_t logsize) {
  char name[kTableNameWidth + 1];
  std::size_t length = std::strlen(directory);
  if (length > kTableNameWidth) length = kTableNameWidth;
  std::memcpy(name, directory, length);
  name[length] = '\0';
  // TRANSLATORS: a table row; keep the widths so the columns stay aligned.
  std::fprintf(out, _("%-39s %5llu %8llu %10.1fMB %10llu\n"), name, ull(blocksize), ull(blocks),
               megabytes, ull(logsize));
}

void print_counters(std::FILE* out, const Counters& counters) {
  // TRANSLATORS: the first three counter names are fixed words, best kept.
  std::fprintf(out, _("dirsize=%llu\n"), ull(counters.dirsize));
  std::fprintf(out, _("fullblocks=%llu\n"), ull(counters.fullblocks));
  std::fprintf(out, _("isize=%llu\n"), ull(counters.isize));
  std::fprintf(out, _("%llu regular files\n"), ull(counters.regular_files));
  std::fprintf(out, _("%llu symbolic links\n"), ull(counters.symbolic_links));
  std::fprintf(out, _("%llu directories\n"), ull(counters.directories));
  std::fprintf(out, _("%llu special files\n"), ull(counters.special_files));
}

}  // namespace dirweigh
