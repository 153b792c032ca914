// SPDX-License-Identifier: GPL-2.0-or-later
// The libext2fs error texts that bootpeek can report while loading
// /etc/fstab, listed so that they enter bootpeek's catalogue: com_err looks
// every table text up through it.
#pragma once

#include <cstddef>

namespace bootpeek {

/// One libext2fs error code and its English text.
struct LibraryMessage {
  long code;
  const char* text;
};

/// The listed messages and their number.
extern const LibraryMessage kLibraryMessages[];
extern const std::size_t kLibraryMessageCount;

}  // namespace bootpeek
