// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's free-space map (FS_IOC_GETFSMAP replies) turned into free
// extents: request set-up, key advance, and the merging of free records.
// Pure logic on the reply buffer; the ioctl itself lives in scan.cpp.
#pragma once

#include <linux/fsmap.h>

#include <cstdint>

#include "extent_stats.hpp"

namespace gapscan {

/// Record slots per request.
constexpr unsigned kFsmapRecords = 1024;
/// Size of the request buffer: the head followed by the record slots.
constexpr unsigned kFsmapBufferBytes = sizeof(fsmap_head) + kFsmapRecords * sizeof(fsmap);

/// Clears the head and asks for the whole map, kFsmapRecords records at a time.
void prepare_fsmap_head(fsmap_head* head);

/// Collects free records into maximal free extents. The kernel reports free
/// space per block group, so a free run that crosses a group boundary comes as
/// several adjacent records; they are joined here so that an extent means the
/// same on the live map as on the bitmap. Only the whole blocks a run covers
/// count; a run shorter than one block is dropped.
class FreeRunMerger {
 public:
  FreeRunMerger(ExtentStats* stats, uint64_t* free_total, unsigned blocksize)
      : stats_(stats), free_total_(free_total), blocksize_(blocksize) {}

  /// Takes one free record of `length` bytes at byte `physical` of `device`.
  void add(uint32_t device, uint64_t physical, uint64_t length);
  /// Records the run still open. Call once after the last record.
  void finish();

 private:
  ExtentStats* stats_;
  uint64_t* free_total_;
  unsigned blocksize_;
  bool open_ = false;
  uint32_t device_ = 0;
  uint64_t start_ = 0;  // byte offset of the open run
  uint64_t end_ = 0;    // byte offset just past it
};

/// Feeds the free records of one reply to `merger`. Returns true when the
/// reply ends the map (no records, or its last record is marked last); else
/// moves the low key past the last record for the next request.
bool take_fsmap_reply(fsmap_head* head, FreeRunMerger* merger);

}  // namespace gapscan
