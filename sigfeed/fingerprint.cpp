// SPDX-License-Identifier: GPL-2.0-or-later
// The fingerprint line parser: nine ':'-separated fields, the window-size
// field's modes and the comma-separated TCP option list.
#include "fingerprint.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sigfeed {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an unsigned decimal number the way the file format defines it:
// leading white space and one sign are accepted, reading stops at the first
// non-digit, no digits give 0. The value wraps modulo 2^64, so the caller's
// narrowing cast keeps the low-order bits of the written number.
std::uint64_t read_number(const char* text) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return negative ? 0 - value : value;
}

// Copies a name field into a 32-byte record field, cut to kNameMax.
void copy_name(char (&field)[MAXGENRELEN], const char* text) {
  std::size_t n = strnlen(text, kNameMax);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Window-size field: the mode comes from the line's first character.
void parse_window(const char* field, nf_osf_wc* wss) {
  switch (field[0]) {
    case 'S':
    case 'T':
      wss->wc = field[0] == 'S' ? OSF_WSS_MSS : OSF_WSS_MTU;
      if (field[1] == '%')
        wss->val = static_cast<std::uint32_t>(read_number(field + 2));
      else if (field[1] == '*')
        wss->val = 0;
      else
        wss->val = static_cast<std::uint32_t>(read_number(field + 1));
      break;
    case '%':
      wss->wc = OSF_WSS_MODULO;
      wss->val = static_cast<std::uint32_t>(read_number(field + 1));
      break;
    default:
      wss->wc = OSF_WSS_PLAIN;
      wss->val =
          field[0] >= '0' && field[0] <= '9' ? static_cast<std::uint32_t>(read_number(field)) : 0;
      break;
  }
}

// Decodes one option token; false for a letter that names no option.
// `closed` tells whether the token ended in a comma: a token cut off by the
// options-buffer limit keeps its kind but loses the value of "M" and "W".
bool parse_option(const char* token, bool closed, nf_osf_opt* opt) {
  *opt = nf_osf_opt{};
  switch (token[0]) {
    case 'E':
      opt->kind = OSFOPT_EOL, opt->length = 1;
      return true;
    case 'N':
      opt->kind = OSFOPT_NOP, opt->length = 1;
      return true;
    case 'S':
      opt->kind = OSFOPT_SACKP, opt->length = 2;
      return true;
    case 'T':
      opt->kind = OSFOPT_TS, opt->length = 10;
      return true;
    case 'M':
      opt->kind = OSFOPT_MSS, opt->length = 4;
      if (closed) {
        opt->wc.wc = token[1] == '%' ? 3 : 0;
        opt->wc.val = static_cast<std::uint32_t>(read_number(token + (token[1] == '%' ? 2 : 1)));
      }
      return true;
    case 'W':
      opt->kind = OSFOPT_WSO, opt->length = 3;
      if (closed) {
        switch (token[1]) {
          case 'S':
            opt->wc.wc = 1;
            break;
          case 'T':
            opt->wc.wc = 2;
            break;
          case '%':
            opt->wc.wc = 3;
            break;
          default:
            opt->wc.wc = 0;
            break;
        }
        opt->wc.val = static_cast<std::uint32_t>(read_number(token + (opt->wc.wc ? 2 : 1)));
      }
      return true;
    default:
      return false;
  }
}

// Walks the options text token by token and fills the record's slots.
// Returns the number of recognised options; only the first kOptionSlots are
// stored, so `opt_num` never exceeds the slots the record has.
int parse_options(const char* field, Fingerprint* record) {
  char text[kOptionsTextMax] = {};
  std::snprintf(text, sizeof text, "%s,", field);
  int recognised = 0;
  char* token = text;
  for (;;) {
    char* next = split_field(token, ',');
    nf_osf_opt opt;
    if (parse_option(token, next != nullptr, &opt)) {
      if (recognised < kOptionSlots) record->opt[recognised] = opt;
      ++recognised;
    }
    if (next == nullptr || *next == '\0') break;
    token = next;
  }
  record->opt_num =
      static_cast<std::uint16_t>(recognised < kOptionSlots ? recognised : kOptionSlots);
  return recognised;
}

}  // namespace

char* split_field(char* text, char separator) {
  char* at = std::strchr(text, separator);
  if (at == nullptr || separator == '\0') return nullptr;
  *at++ = '\0';
  while (is_space(*at)) ++at;
  return at;
}

SeparatorCount count_separators(const char* line, std::size_t bytes) {
  SeparatorCount result;
  for (std::size_t i = 0; i < bytes; ++i)
    if (line[i] == ':') ++result.count;
  result.examined = static_cast<int>(bytes);
  result.length = static_cast<int>(strnlen(line, bytes));
  return result;
}

ParseStatus parse_fingerprint(const char* line, Fingerprint* record, int* recognised) {
  std::memset(record, 0, sizeof *record);
  *recognised = 0;
  char text[kLineMax];
  std::size_t length = strnlen(line, kLineMax - 1);
  std::memcpy(text, line, length);
  text[length] = '\0';
  if (!count_separators(text, length).ok()) return ParseStatus::kWrongSeparators;

  char* field[kSeparators + 1];
  field[0] = text;
  for (int i = 1; i <= kSeparators; ++i) field[i] = split_field(field[i - 1], ':');

  parse_window(field[0], &record->wss);
  record->ttl = static_cast<std::uint8_t>(read_number(field[1]));
  record->df = static_cast<std::uint8_t>(read_number(field[2]));
  record->ss = static_cast<std::uint16_t>(read_number(field[3]));
  *recognised = parse_options(field[4], record);
  const char* genre = field[5];
  if (*genre == '@' || *genre == '*') ++genre;
  copy_name(record->genre, genre);
  copy_name(record->version, field[6]);
  copy_name(record->subtype, field[7]);
  if (*recognised > kOptionSlots) {
    std::memset(record, 0, sizeof *record);
    return ParseStatus::kTooManyOptions;
  }
  return ParseStatus::kOk;
}

}  // namespace sigfeed
