// SPDX-License-Identifier: GPL-2.0-or-later
// Free extents from the kernel's free-space map.
#include "live_map.hpp"

#include <cstring>

namespace gapscan {

void prepare_fsmap_head(fsmap_head* head) {
  // Zeroing leaves the low key at device 0, offset 0, with no request flags. The all-ones high key
  // reaches past any record, so following replies covers the whole map.
  std::memset(head, 0, sizeof *head);
  head->fmh_count = kFsmapRecords;
  fsmap& high = head->fmh_keys[1];
  high.fmr_device = UINT32_MAX;
  high.fmr_flags = UINT32_MAX;
  high.fmr_physical = UINT64_MAX;
  high.fmr_owner = UINT64_MAX;
  high.fmr_offset = UINT64_MAX;
}

void FreeRunMerger::add(uint32_t device, uint64_t physical, uint64_t length) {
  if (open_ && device == device_ && physical == end_) {
    end_ += length;
    return;
  }
  finish();
  open_ = true;
  device_ = device;
  start_ = physical;
  end_ = physical + length;
}

void FreeRunMerger::finish() {
  if (!open_) return;
  open_ = false;
  // The start rounds up and the end rounds down to whole blocks. On 4096-byte blocks, bytes
  // 512..1536 give first 1 and last 0 and are dropped, while bytes 12288..24576 give blocks 3..5.
  uint64_t first = start_ / blocksize_ + (start_ % blocksize_ != 0 ? 1 : 0);
  uint64_t last = end_ / blocksize_;
  if (last <= first) return;
  add_free_run(stats_, first, last);
  *free_total_ += last - first;
}

bool take_fsmap_reply(fsmap_head* head, FreeRunMerger* merger) {
  // Never trust a count beyond the slots the buffer has.
  uint32_t entries = head->fmh_entries < head->fmh_count ? head->fmh_entries : head->fmh_count;
  if (entries == 0) return true;
  for (uint32_t i = 0; i < entries; ++i) {
    const fsmap& rec = head->fmh_recs[i];
    if ((rec.fmr_flags & FMR_OF_SPECIAL_OWNER) && rec.fmr_owner == FMR_OWN_FREE) {
      merger->add(rec.fmr_device, rec.fmr_physical, rec.fmr_length);
    }
  }
  const fsmap& last = head->fmh_recs[entries - 1];
  if (last.fmr_flags & FMR_OF_LAST) return true;
  // The last record becomes the low key, so the next request resumes after it.
  head->fmh_keys[0] = last;
  return false;
}

}  // namespace gapscan
