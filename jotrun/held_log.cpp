// SPDX-License-Identifier: GPL-2.0-or-later
// Block storage of the held log.
#include "held_log.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace jotrun {

HeldLog::HeldLog(int64_t limit, size_t block_size)
    : limit_(std::clamp<int64_t>(limit, 0, kMaxLength)), block_size_(block_size) {}

HeldLog::Append HeldLog::append(std::string_view piece) {
  if (stopped_) return Append::kStopped;
  Append result = Append::kHeld;
  size_t wanted = piece.size();
  if (static_cast<int64_t>(wanted) > limit_ - length_) {
    wanted = static_cast<size_t>(limit_ - length_);
    result = Append::kLimitReached;
  }
  // Make room first, so that a failed allocation leaves the held text as it was.
  size_t capacity = blocks_.size() * block_size_;
  size_t needed = static_cast<size_t>(length_) + wanted;
  try {
    blocks_.reserve((needed + block_size_ - 1) / block_size_);
  } catch (const std::bad_alloc&) {
    stopped_ = true;
    return Append::kOutOfMemory;
  }
  while (capacity < needed) {
    // Not value-initialised: pages are only touched when text lands there.
    char* block = new (std::nothrow) char[block_size_];
    if (block == nullptr) {
      stopped_ = true;
      return Append::kOutOfMemory;
    }
    blocks_.emplace_back(block);
    capacity += block_size_;
  }
  const char* from = piece.data();
  size_t left = wanted;
  while (left > 0) {
    size_t block = static_cast<size_t>(length_) / block_size_;
    size_t offset = static_cast<size_t>(length_) % block_size_;
    size_t n = std::min(left, block_size_ - offset);
    std::memcpy(blocks_[block].get() + offset, from, n);
    from += n;
    left -= n;
    length_ += static_cast<int64_t>(n);
  }
  if (result == Append::kLimitReached) stopped_ = true;
  return result;
}

void HeldLog::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  length_ = 0;
  stopped_ = false;
}

}  // namespace jotrun
