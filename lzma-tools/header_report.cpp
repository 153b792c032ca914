// SPDX-License-Identifier: GPL-2.0-or-later
// The .lzma header report: liblzma splits the properties byte and reads the
// dictionary size; the size field is assembled here.
#include "header_report.hpp"

#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <lzma.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace packlook {
namespace {

// A right shift by this many bits divides by 2^20, one mebibyte; rounded_mebibytes also looks at
// the bit one below it to decide rounding.
constexpr uint64_t kMebibyteShift = 20;

// Builds the value from the last byte down, so bytes[0] ends in the low eight bits
// (little-endian): bytes 00 00 18 00 00 00 00 00 give 0x18 << 16 = 1572864.
uint64_t read_le64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void print_size_line(FILE* out, uint64_t size) {
  fputs("Uncompressed size:             ", out);
  // An all-ones size field stands for a size that was not stored, so it is printed as a word, not
  // as a number.
  if (size == kUnknownSize) {
    fputs("Unknown", out);
  } else {
    // No newline here: the dictionary format in print_header_info begins with "\n" and ends this
    // line.
    fprintf(out, "%" PRIu64 " MB (%" PRIu64 " bytes)", rounded_mebibytes(size), size);
  }
}

}  // namespace

const char* translate(const char* text) { return dcgettext(nullptr, text, LC_MESSAGES); }

// Example: 1572864 (1.5 MiB) >> 20 is 1, and bit 19 is set, so the result is 2; for UINT64_MAX,
// 17592186044415 plus the set bit 19 gives 17592186044416.
uint64_t rounded_mebibytes(uint64_t bytes) {
  // Adding half a mebibyte first would overflow near UINT64_MAX; the bit
  // just below the cut says whether to round up.
  return (bytes >> kMebibyteShift) + ((bytes >> (kMebibyteShift - 1)) & 1);
}

// Counts halvings until the value is at most 1, which is the floor of log2: 3145728 (3 MiB) gives
// 21, so a dictionary that is not a power of two shows the power just below it.
unsigned highest_bit(uint32_t value) {
  unsigned exponent = 0;
  while (value > 1) {
    value /= 2;
    ++exponent;
  }
  return exponent;
}

ReportResult print_header_info(const char* program, const char* display_name, FILE* input,
                               bool is_stdin, FILE* out, FILE* err) {
  unsigned char header[kHeaderSize];
  // A short read covers both an I/O error and an input under 13 bytes; ferror tells them apart, so
  // only a real error shows errno's text. Nothing is written to out on any failure.
  if (fread(header, 1, kHeaderSize, input) < kHeaderSize) {
    const char* reason =
        ferror(input) ? strerror(errno) : translate("File is too small to be a .lzma file");
    fprintf(err, "%s: %s: %s\n", program, display_name, reason);
    return ReportResult::kFailed;
  }

  // lzma_properties_decode reads the first five bytes, splits the properties byte into lc, lp and
  // pb, and stores an allocated lzma_options_lzma in filter.options; a properties byte it refuses
  // comes back as LZMA_OPTIONS_ERROR.
  lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
  switch (lzma_properties_decode(&filter, nullptr, header, kPropertiesSize)) {
    case LZMA_OK:
      break;
    case LZMA_OPTIONS_ERROR:
      fprintf(err, "%s: %s: %s\n", program, display_name, translate("Not a .lzma file"));
      return ReportResult::kFailed;
    case LZMA_MEM_ERROR:
      fprintf(err, "%s: %s\n", program, strerror(ENOMEM));
      return ReportResult::kOutOfMemory;
    default:
      fprintf(err, "%s: %s\n", program, translate("Internal error (bug)"));
      return ReportResult::kInternalError;
  }
  const auto* options = static_cast<const lzma_options_lzma*>(filter.options);

  // The name line is left out for standard input, so a report read from a pipe starts with the
  // size line.
  if (!is_stdin) fprintf(out, "%s\n", display_name);
  // The eight-byte size field follows the five bytes liblzma decoded and is read here by hand.
  print_size_line(out, read_le64(header + kPropertiesSize));
  // The cast keeps the value intact: a 32-bit dictionary rounds to at most 4096 MB.
  fprintf(out,
          "\nDictionary size:               %u MB (2^%u bytes)\n"
          "Literal context bits (lc):     %u\n"
          "Literal pos bits (lp):         %u\n"
          "Number of pos bits (pb):       %u\n",
          static_cast<unsigned>(rounded_mebibytes(options->dict_size)),
          highest_bit(options->dict_size), options->lc, options->lp, options->pb);
  // liblzma allocated the options with the default allocator.
  free(filter.options);
  return ReportResult::kOk;
}

}  // namespace packlook
