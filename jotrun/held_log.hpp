// SPDX-License-Identifier: GPL-2.0-or-later
// The log kept in memory while the log file cannot be opened yet. It grows
// in fixed blocks, so holding n bytes costs time linear in n and little more
// than n bytes of memory, and its length never passes a signed 32-bit count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace jotrun {

class HeldLog {
 public:
  /// The largest length a held log may reach: the largest signed 32-bit value.
  static constexpr int64_t kMaxLength = INT32_MAX;
  /// Size of each storage block; untouched parts of the last block cost no
  /// resident memory.
  static constexpr size_t kBlockSize = size_t{1} << 20;

  /// What `append` did with a piece.
  enum class Append {
    kHeld,          // the whole piece is held
    kLimitReached,  // only the part up to `limit` was held; holding has stopped
    kOutOfMemory,   // no memory for the piece; nothing of it held; holding has stopped
    kStopped,       // holding had already stopped; nothing held
  };

  explicit HeldLog(int64_t limit = kMaxLength, size_t block_size = kBlockSize);

  /// Adds `piece` at the end. Once the limit is reached or memory runs out,
  /// later pieces are refused, and everything held before stays intact.
  Append append(std::string_view piece);

  /// Number of bytes held.
  int64_t length() const { return length_; }
  /// The most this log will hold.
  int64_t limit() const { return limit_; }
  /// True once a piece had to be refused or cut.
  bool stopped() const { return stopped_; }

  /// Calls `on_block(std::string_view)` for the held text in order; stops
  /// early and returns false as soon as `on_block` returns false.
  template <class OnBlock>
  bool for_each_block(OnBlock&& on_block) const {
    int64_t left = length_;
    for (const auto& block : blocks_) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block_size_)));
      if (n == 0) break;
      if (!on_block(std::string_view(block.get(), n))) return false;
      left -= static_cast<int64_t>(n);
    }
    return true;
  }

  /// Gives all memory back; the log is empty again (and accepts pieces again).
  void clear();

 private:
  int64_t limit_;
  size_t block_size_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  int64_t length_ = 0;
  bool stopped_ = false;
};

}  // namespace jotrun
