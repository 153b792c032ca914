// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the free-space map handling, on hand-made replies.
#include "live_map.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace gapscan {
namespace {

// The fields are in the order the tests' brace lists give them.
struct Rec {
  uint32_t device;
  uint32_t flags;
  uint64_t physical;
  uint64_t owner;
  uint64_t length;
};

constexpr uint32_t kSpecial = FMR_OF_SPECIAL_OWNER;

// A reply buffer as the kernel leaves it.
class Reply {
 public:
  // calloc zeroes every record slot, since prepare_fsmap_head clears only the head. The Free
  // deleter hands the block back with free to match.
  Reply() : buf_(static_cast<fsmap_head*>(std::calloc(1, kFsmapBufferBytes))) {
    prepare_fsmap_head(buf_.get());
  }
  fsmap_head* head() { return buf_.get(); }
  void fill(const std::vector<Rec>& recs) {
    head()->fmh_entries = recs.size();
    for (size_t i = 0; i < recs.size(); ++i) {
      fsmap& r = head()->fmh_recs[i];
      // Each slot is zeroed first, so the fields a Rec has no member for, such as the offset, stay
      // zero.
      r = fsmap{};
      r.fmr_device = recs[i].device;
      r.fmr_flags = recs[i].flags;
      r.fmr_physical = recs[i].physical;
      r.fmr_owner = recs[i].owner;
      r.fmr_length = recs[i].length;
    }
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<fsmap_head, Free> buf_;
};

TEST(GapscanFsmapHead, AsksForTheWholeMap) {
  Reply reply;
  fsmap_head* h = reply.head();
  // This is the head's 192 bytes plus 1024 records of 64 bytes.
  EXPECT_EQ(kFsmapBufferBytes, 65728u);
  EXPECT_EQ(h->fmh_count, 1024u);
  EXPECT_EQ(h->fmh_iflags, 0u);
  EXPECT_EQ(h->fmh_keys[0].fmr_physical, 0u);
  EXPECT_EQ(h->fmh_keys[1].fmr_device, UINT32_MAX);
  EXPECT_EQ(h->fmh_keys[1].fmr_flags, UINT32_MAX);
  EXPECT_EQ(h->fmh_keys[1].fmr_physical, UINT64_MAX);
  EXPECT_EQ(h->fmh_keys[1].fmr_owner, UINT64_MAX);
  EXPECT_EQ(h->fmh_keys[1].fmr_offset, UINT64_MAX);
  EXPECT_EQ(h->fmh_keys[1].fmr_length, 0u);
}

TEST(GapscanFsmapReply, FreeRecordsJoinedAcrossGroupsAndReplies) {
  ExtentStats s;
  s.chunk_bytes = 65536;
  reset_stats(&s, 4096);
  uint64_t total = 0;
  FreeRunMerger merger(&s, &total, 4096);
  Reply reply;
  // Group 0 ends free at block 32768 and group 1 starts free: one extent.
  reply.fill({{7, kSpecial, 0, FMR_OWN_METADATA, 4096 * 10},
              {7, kSpecial, 4096 * 100, FMR_OWN_FREE, 4096 * 3},
              {7, 0, 4096 * 103, 12, 4096 * 5},  // an inode's data
              {7, kSpecial, 4096 * 32000, FMR_OWN_FREE, 4096 * 768}});
  // Blocks 100..102 and 32000..32767 are free, and the metadata and inode records are skipped.
  // With no last flag on the final record, the reply does not end the map.
  EXPECT_FALSE(take_fsmap_reply(reply.head(), &merger));
  EXPECT_EQ(reply.head()->fmh_keys[0].fmr_physical, 4096u * 32000);
  EXPECT_EQ(reply.head()->fmh_keys[0].fmr_length, 4096u * 768);
  // The free record at 32768 starts where the open run ends, so it extends that run to
  // 32000..32999, which is 1000 blocks.
  reply.fill({{7, kSpecial, 4096 * 32768, FMR_OWN_FREE, 4096 * 232},
              {7, kSpecial | FMR_OF_LAST, 4096 * 33000, FMR_OWN_METADATA, 4096}});
  EXPECT_TRUE(take_fsmap_reply(reply.head(), &merger));
  merger.finish();
  EXPECT_EQ(s.extent_count, 2u);
  EXPECT_EQ(s.min_extent, 3u);
  EXPECT_EQ(s.max_extent, 1000u);
  EXPECT_EQ(total, 1003u);
  // Blocks 32000..32999 hold the chunks starting at 32000, 32016, ... 32976.
  EXPECT_EQ(s.whole_free_chunks, 62u);
}

TEST(GapscanFsmapReply, EmptyReplyEndsAndSubBlockRecordsAreDropped) {
  ExtentStats s;
  reset_stats(&s, 4096);
  uint64_t total = 0;
  FreeRunMerger merger(&s, &total, 4096);
  Reply reply;
  reply.fill({{1, kSpecial, 512, FMR_OWN_FREE, 1024},      // inside one block
              {2, kSpecial, 8192, FMR_OWN_FREE, 4096},     // other device: not joined
              {1, kSpecial, 12288, FMR_OWN_FREE, 6000},    // ends inside block 4
              {1, kSpecial, 18288, FMR_OWN_FREE, 6288}});  // continues it to block 6
  // Device 1's 1024 bytes at 512 cover no whole block and are dropped. The switch to device 2
  // closes that run, and device 2's one block is recorded when device 1 returns. The last two
  // records join into bytes 12288..24576, which is blocks 3..5.
  EXPECT_FALSE(take_fsmap_reply(reply.head(), &merger));
  // fill({}) leaves the old records in place, and a zero entry count ends the map without reading
  // them.
  reply.fill({});
  EXPECT_TRUE(take_fsmap_reply(reply.head(), &merger));
  merger.finish();
  EXPECT_EQ(s.extent_count, 2u);
  EXPECT_EQ(s.bucket_extents[1], 1u);  // the one block of device 2
  EXPECT_EQ(s.bucket_extents[2], 1u);  // blocks 3..5
  EXPECT_EQ(s.min_extent, 1u);
  EXPECT_EQ(total, 4u);
}

TEST(GapscanFsmapReply, EntriesBeyondTheSlotsAreNotRead) {
  ExtentStats s;
  reset_stats(&s, 4096);
  uint64_t total = 0;
  FreeRunMerger merger(&s, &total, 4096);
  Reply reply;
  reply.fill({{1, kSpecial | FMR_OF_LAST, 0, FMR_OWN_FREE, 4096}});
  // The 5000 entries are clamped to the 1024 slots, and only the last slot is checked for the last
  // flag. The other slots lack the special-owner flag, so only record 0 counts.
  reply.head()->fmh_entries = 5000;
  reply.head()->fmh_recs[kFsmapRecords - 1].fmr_flags = FMR_OF_LAST;
  EXPECT_TRUE(take_fsmap_reply(reply.head(), &merger));
  merger.finish();
  EXPECT_EQ(total, 1u);
}

}  // namespace
}  // namespace gapscan
