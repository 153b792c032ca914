// SPDX-License-Identifier: GPL-2.0-or-later
// The fstab text handling of bootpeek: lines, fields, escapes and the choice
// of root entries, on a byte buffer.
#include "fstab.hpp"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace bootpeek {
namespace {

// fstab fields in file order; only the first six are ever looked at.
constexpr int kFieldCount = 6;
constexpr int kDeviceField = 0;
constexpr int kMountPointField = 1;
constexpr int kTypeField = 2;

// Up to three digits make one numeric escape.
constexpr int kEscapeDigitsMax = 3;

// The bytes that end a line. A NUL cannot be part of fstab text; it is taken
// as a line end so that the reader always moves on and later lines still
// count (a crash can leave a block of zero bytes inside a file).
bool ends_line(char c) { return c == '\n' || c == '\0'; }

// The bytes skipped after a line: blank lines, stray carriage returns at the
// start of the next line, and NUL bytes.
bool skipped_after_line(char c) { return c == '\n' || c == '\r' || c == '\0'; }

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void* default_alloc(std::size_t size) { return std::malloc(size); }

}  // namespace

char* take_line(LineCursor* cursor, LineAllocator alloc, bool* no_memory) {
  *no_memory = false;
  if (cursor->position < 0 || cursor->position >= cursor->count) return nullptr;
  const char* start = cursor->text + cursor->position;
  int32_t length = 0;
  while (cursor->position + length < cursor->count && !ends_line(start[length])) ++length;

  char* copy =
      static_cast<char*>((alloc ? alloc : default_alloc)(static_cast<std::size_t>(length) + 1));
  if (copy == nullptr) {
    *no_memory = true;
    return nullptr;
  }
  std::memcpy(copy, start, static_cast<std::size_t>(length));
  copy[length] = '\0';

  cursor->position += length;
  while (cursor->position < cursor->count && skipped_after_line(cursor->text[cursor->position]))
    ++cursor->position;
  return copy;
}

char* take_field(char** cursor) {
  char* p = *cursor;
  if (*p == '\0') return nullptr;
  while (*p != '\0' && is_blank(*p)) ++p;
  char* field = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  if (*p != '\0') *p++ = '\0';
  *cursor = p;
  return field;
}

void decode_escapes(char* field) {
  const char* in = field;
  char* out = field;
  while (*in != '\0') {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    ++in;                    // the backslash
    if (*in == '\0') break;  // a lone backslash at the end is dropped
    if (*in == 't') {
      *out++ = '\t';
      ++in;
    } else if (*in == 'n') {
      *out++ = '\n';
      ++in;
    } else if (*in >= '0' && *in <= '9') {
      // 8 and 9 are taken as digits with the octal weighting too.
      unsigned value = 0;
      for (int i = 0; i < kEscapeDigitsMax && *in >= '0' && *in <= '9'; ++i, ++in)
        value = value * 8 + static_cast<unsigned>(*in - '0');
      *out++ = static_cast<char>(value & 0xff);
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

const char* root_type_of_line(char* line) {
  if (char* hash = std::strchr(line, '#')) *hash = '\0';

  char* fields[kFieldCount] = {};
  char* cursor = line;
  for (char*& field : fields) {
    field = take_field(&cursor);
    if (field != nullptr) decode_escapes(field);
  }
  if (!fields[kDeviceField] || !fields[kMountPointField] || !fields[kTypeField]) return nullptr;
  if (std::strcmp(fields[kMountPointField], "/") != 0) return nullptr;
  // A list of types is not a single type: such an entry has no type to show.
  if (std::strchr(fields[kTypeField], ',') != nullptr) return nullptr;
  return fields[kTypeField];
}

WalkStatus find_root_types(const char* text, int32_t count, RootTypeSink sink, void* context,
                           LineAllocator alloc) {
  LineCursor cursor{text, count, 0};
  for (;;) {
    bool no_memory = false;
    char* line = take_line(&cursor, alloc, &no_memory);
    if (no_memory) return WalkStatus::kNoMemory;
    if (line == nullptr) return WalkStatus::kDone;
    if (const char* type = root_type_of_line(line)) sink(type, context);
    std::free(line);
  }
}

}  // namespace bootpeek
