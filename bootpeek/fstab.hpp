// SPDX-License-Identifier: GPL-2.0-or-later
// The fstab text handling of bootpeek: lines, fields, escapes and the choice
// of root entries. Works on a byte buffer only, so it can be tested and
// fuzzed without a file system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootpeek {

/// Allocates a line copy; returns null on failure (std::malloc by default).
using LineAllocator = void* (*)(std::size_t size);

/// Called with the decoded type of every root entry, in file order.
using RootTypeSink = void (*)(const char* type, void* context);

/// Position of the next line in a text of `count` bytes.
struct LineCursor {
  const char* text;  // the text; need not be NUL-terminated
  int32_t count;     // number of bytes of text
  int32_t position;  // start of the next line
};

/// Takes the next line of the text: copies the bytes from the cursor up to
/// (not including) the first newline or NUL byte into a fresh NUL-terminated
/// allocation from `alloc`, then moves the cursor past the line and past every
/// newline, carriage return and NUL byte that follows it directly. Returns the
/// copy (released by the caller with std::free), or null when the text is
/// used up (`*no_memory` false) or the copy could not be allocated
/// (`*no_memory` true; the cursor is not moved).
char* take_line(LineCursor* cursor, LineAllocator alloc, bool* no_memory);

/// Takes the next whitespace-separated field from the NUL-terminated text at
/// `*cursor`. Returns null, leaving the cursor alone, when the cursor already
/// stands at the end (the field is missing). Otherwise skips whitespace
/// (isspace of the current locale), ends the field at the next whitespace by
/// overwriting it with NUL and moves the cursor just past it, or, at the end
/// of the text, leaves the cursor on the terminating NUL. The field may be
/// empty when only whitespace was left.
char* take_field(char** cursor);

/// Decodes the escapes of a NUL-terminated field in place: backslash t, n,
/// up to three decimal digits taken as octal-weighted (8 and 9 included,
/// low 8 bits kept), any other escaped character as itself, and a trailing
/// lone backslash dropped.
void decode_escapes(char* field);

/// Handles one line copy in place: cuts it at the first "#", splits up to six
/// fields, decodes them and, when the mount point is exactly "/", returns the
/// decoded type. Returns null when the line is no root entry, when a field
/// among the first three is missing, or when the type lists several types
/// (contains a comma), which counts as no type and is not reported.
const char* root_type_of_line(char* line);

/// Result of walking a whole text.
enum class WalkStatus {
  kDone,      // every line was handled
  kNoMemory,  // a line copy could not be allocated; the walk stopped there
};

/// Walks all lines of the first `count` bytes of `text` and calls `sink` with
/// the type of every root entry. A NUL byte in the text ends its line and is
/// skipped like a line end.
WalkStatus find_root_types(const char* text, int32_t count, RootTypeSink sink, void* context,
                           LineAllocator alloc = nullptr);

}  // namespace bootpeek
