// SPDX-License-Identifier: GPL-2.0-or-later
// Free runs out of block-bitmap words.
#include "bitmap_runs.hpp"

#include <endian.h>

#include <cstring>

namespace gapscan {
namespace {

// Word `index` of the window with bit i of the bitmap at bit i % 64,
// whatever the host's byte order.
uint64_t load_word(const unsigned char* bytes, uint64_t index, uint64_t count) {
  uint64_t first_byte = index * 8;
  uint64_t bytes_left = (count + 7) / 8 - first_byte;
  uint64_t word = 0;
  if (bytes_left >= 8) {
    std::memcpy(&word, bytes + first_byte, 8);
    return le64toh(word);
  }
  for (uint64_t k = 0; k < 8 && k < bytes_left; ++k) {
    word |= uint64_t{bytes[first_byte + k]} << (8 * k);
  }
  return word;
}

}  // namespace

void FreeRunCollector::add(uint64_t first, uint64_t end) {
  if (open_ && first == end_) {
    end_ = end;
    return;
  }
  finish();
  open_ = true;
  start_ = first;
  end_ = end;
}

void FreeRunCollector::finish() {
  if (!open_) return;
  open_ = false;
  uint64_t start = start_ << cluster_bits_;
  uint64_t end = end_ << cluster_bits_;
  if (start < first_block_) start = first_block_;
  if (end > blocks_count_) end = blocks_count_;
  if (start < end) add_free_run(stats_, start, end);
}

void scan_window(const unsigned char* bytes, uint64_t base, uint64_t count,
                 FreeRunCollector* collector) {
  constexpr uint64_t kNoRun = UINT64_MAX;
  uint64_t run = kNoRun;  // first bit of the free run in progress
  const uint64_t words = (count + 63) / 64;
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t word = load_word(bytes, w, count);  // set bits: in use
    if (w == words - 1 && count % 64 != 0) word |= ~uint64_t{0} << (count % 64);
    // Whole words that go on with the current state are skipped at once.
    if (run == kNoRun ? word == ~uint64_t{0} : word == 0) continue;
    unsigned bit = 0;
    for (;;) {
      uint64_t rest = (run == kNoRun ? ~word : word) >> bit;
      if (rest == 0) break;
      bit += __builtin_ctzll(rest);
      if (run == kNoRun) {
        run = w * 64 + bit;
      } else {
        collector->add(base + run, base + w * 64 + bit);
        run = kNoRun;
      }
    }
  }
  if (run != kNoRun) collector->add(base + run, base + count);
}

}  // namespace gapscan
