// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the decode loop of thawcat and thawold, driven through
// memory streams: what is written, in which pieces, and the failure texts.
#include "thaw_decode.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "test_data.hpp"

namespace thaw {
namespace {

using lzma_test::lzma_alone_data;
using lzma_test::sample_text;
using lzma_test::xz_data;

// An output stream that records the size of every write reaching it; it is
// unbuffered, so each fwrite of the loop arrives as one write.
struct RecordingOutput {
  std::string data;
  std::vector<size_t> writes;
  std::atomic<size_t> write_count = 0;  // for other threads to look at
  FILE* file;
  RecordingOutput() {
    cookie_io_functions_t io = {};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
      auto* self = static_cast<RecordingOutput*>(cookie);
      self->data.append(buf, size);
      self->writes.push_back(size);
      ++self->write_count;
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", io);
    setvbuf(file, nullptr, _IONBF, 0);
  }
  ~RecordingOutput() { fclose(file); }
};

// An input stream serving `data`; reads fail with EIO once `fail_at` bytes
// were delivered, the way a device fails part-way through a file.
struct Input {
  std::string data;
  size_t fail_at;
  size_t pos = 0;
  FILE* file;
  explicit Input(const std::string& bytes, size_t fail_after = std::string::npos)
      : data(bytes), fail_at(fail_after) {
    cookie_io_functions_t io = {};
    io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
      auto* self = static_cast<Input*>(cookie);
      if (self->pos >= self->fail_at) {
        errno = EIO;
        return -1;
      }
      size_t n = std::min(size, std::min(self->data.size(), self->fail_at) - self->pos);
      memcpy(buf, self->data.data() + self->pos, n);
      self->pos += n;
      return static_cast<ssize_t>(n);
    };
    file = fopencookie(this, "r", io);
  }
  ~Input() { fclose(file); }
};

// liblzma's memory from malloc, except for one allocation that fails, as
// when a limit is reached part-way: the `nth` one of at least `min_size`
// bytes made once `after_writes` writes reached the output.
struct FailingAllocator {
  size_t min_size = 0;
  size_t after_writes = 0;
  int nth = 1;
  const std::atomic<size_t>* writes = nullptr;  // set by decode()
  std::atomic<int> seen = 0;
  std::atomic<bool> failed = false;
  lzma_allocator lzma = {[](void* opaque, size_t count, size_t size) -> void* {
                           auto* self = static_cast<FailingAllocator*>(opaque);
                           if (count * size >= self->min_size &&
                               *self->writes >= self->after_writes && ++self->seen == self->nth) {
                             self->failed = true;
                             return nullptr;
                           }
                           return malloc(count * size);
                         },
                         [](void*, void* ptr) { free(ptr); }, this};
};

struct Result {
  std::string failure;
  std::string output;
  std::vector<size_t> writes;
};

// Decodes `input` read from a pipe-like stream (reads failing at `fail_at`)
// or, `from_file`, from a regular file.
template <Format format>
Result decode(const std::string& input, uint32_t threads = 1, size_t fail_at = std::string::npos,
              bool from_file = false, FailingAllocator* allocator = nullptr) {
  Input in(input, fail_at);
  FILE* file = from_file ? tmpfile() : nullptr;
  if (from_file) {
    if (file == nullptr || fwrite(input.data(), 1, input.size(), file) != input.size()) abort();
    rewind(file);
  }
  RecordingOutput out;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (allocator != nullptr) {
    allocator->writes = &out.write_count;
    stream.allocator = &allocator->lzma;
  }
  Result r;
  r.failure =
      decode_stream<format>(&stream, from_file ? file : in.file, "in.dat", out.file, threads);
  lzma_end(&stream);
  if (file != nullptr) fclose(file);
  r.output = out.data;
  r.writes = out.writes;
  return r;
}

// Every write but the last is a whole 8192-byte block, and none is empty.
void expect_block_writes(const std::vector<size_t>& writes) {
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], kOutputBlock) << i;
  for (size_t w : writes) EXPECT_GT(w, 0u);
}

TEST(ThawDecode, XzStreamsWithPaddingDecodeInBlocks) {
  std::string a = sample_text(100000, 1), b = sample_text(8192 * 3, 2);
  std::string padding(4, '\0');
  Result r = decode<Format::kXz>(xz_data(a) + padding + xz_data(b, 1) + padding + padding);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.output, a + b);
  expect_block_writes(r.writes);
}

TEST(ThawDecode, XzFailures) {
  std::string text = sample_text(50000);
  std::string xz = xz_data(text);
  // Stream padding must come in multiples of four bytes.
  EXPECT_EQ(decode<Format::kXz>(xz + std::string(3, '\0')).failure, "in.dat: File is corrupt");
  // A lone byte is too short to be judged as a header: the input just ends.
  EXPECT_EQ(decode<Format::kXz>(xz + "\n").failure, "in.dat: Unexpected end of input");
  EXPECT_EQ(decode<Format::kXz>(xz + "trailing text, not a stream").failure,
            "in.dat: File is corrupt");

  Result cut = decode<Format::kXz>(xz.substr(0, xz.size() / 2));
  EXPECT_EQ(cut.failure, "in.dat: Unexpected end of input");
  EXPECT_GT(cut.output.size(), 0u);
  EXPECT_EQ(cut.output, text.substr(0, cut.output.size()));

  Result empty = decode<Format::kXz>("");
  EXPECT_EQ(empty.failure, "in.dat: Unexpected end of input");
  EXPECT_EQ(empty.output, "");

  Result other = decode<Format::kXz>(lzma_alone_data(text));
  EXPECT_EQ(other.failure, "in.dat: File format not recognized");
  EXPECT_EQ(other.output, "");

  std::string damaged = xz;
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_EQ(decode<Format::kXz>(damaged).failure, "in.dat: File is corrupt");
}

TEST(ThawDecode, LzmaStreamMustEndTheInput) {
  std::string text = sample_text(70000, 3);
  std::string stream =
      lzma_alone_data(text, {.preset = 1, .lc = 0, .lp = 2, .pb = 0, .dict_size = 4096});
  Result good = decode<Format::kLzma>(stream);
  EXPECT_EQ(good.failure, "");
  EXPECT_EQ(good.output, text);
  expect_block_writes(good.writes);

  Result trailing = decode<Format::kLzma>(stream + "\n");
  EXPECT_EQ(trailing.failure, "in.dat: File is corrupt");
  EXPECT_EQ(trailing.output, text);  // all decoded data comes before the failure

  Result cut = decode<Format::kLzma>(stream.substr(0, stream.size() - 10));
  EXPECT_EQ(cut.failure, "in.dat: Unexpected end of input");
  EXPECT_EQ(cut.output, text.substr(0, cut.output.size()));

  EXPECT_EQ(decode<Format::kLzma>("").failure, "in.dat: Unexpected end of input");
  EXPECT_EQ(decode<Format::kLzma>(xz_data(text)).failure, "in.dat: File format not recognized");
}

// When the stream ends exactly at the end of an 8192-byte read, the byte
// after it has to come from a further read.
TEST(ThawDecode, LzmaTrailingByteAfterABlockBoundary) {
  std::string data, stream;
  // Incompressible data grows by a steady amount: steer its length until the
  // stream is exactly two blocks long.
  size_t n = 2 * kInputBlock;
  for (int tries = 0; tries < 200 && stream.size() != 2 * kInputBlock; ++tries) {
    data = lzma_test::random_bytes(n);
    stream = lzma_alone_data(data, {.preset = 0, .dict_size = 4096});
    long diff = static_cast<long>(2 * kInputBlock) - static_cast<long>(stream.size());
    n += diff > 1 || diff < -1 ? diff : (diff == 0 ? 0 : (tries % 2 ? 1 : -1) * (tries / 4 + 1));
  }
  ASSERT_EQ(stream.size(), 2 * kInputBlock);
  EXPECT_EQ(decode<Format::kLzma>(stream).failure, "");
  Result trailing = decode<Format::kLzma>(stream + "x");
  EXPECT_EQ(trailing.failure, "in.dat: File is corrupt");
  EXPECT_EQ(trailing.output, data);
}

TEST(ThawDecode, ExactBlockMultipleIsWrittenOnce) {
  std::string text = sample_text(4 * kOutputBlock, 5);
  Result r = decode<Format::kXz>(xz_data(text));
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.output, text);
  EXPECT_EQ(r.writes, std::vector<size_t>(4, kOutputBlock));
}

// More threads than most test machines have cores, so that blocks are
// really decoded side by side.
constexpr uint32_t kThreads = 4;

// True when the first block header of an .xz stream stores the block's
// sizes, which the threaded decoder needs to decode blocks side by side.
bool first_block_has_sizes(const std::string& xz) {
  const size_t block_flags = 12 + 1;  // stream header, then the header size byte
  return (static_cast<uint8_t>(xz[block_flags]) & 0xC0) == 0xC0;
}

// The threaded decoder writes the same bytes in the same pieces and fails
// with the same message as the single-threaded one, whatever the damage:
// cut inputs, flipped bits, reads failing part-way. A failing read loses
// nothing that the bytes before it could give.
TEST(ThawDecode, ThreadedDecodingMatchesSingleThreaded) {
  const std::string text = sample_text(300000, 21);
  const std::string random = lzma_test::random_bytes(60000, 22);
  struct Sample {
    const char* name;
    std::string xz;
  };
  const Sample samples[] = {
      {"blocks with sizes", lzma_test::xz_mt_data(text, 32 << 10)},
      {"blocks with sizes, then a stream without",
       lzma_test::xz_mt_data(random + text.substr(0, 60000), 16 << 10) + std::string(4, '\0') +
           xz_data(text.substr(0, 40000))},
      {"one block with sizes", lzma_test::xz_mt_data(text.substr(0, 100000), 1 << 20)},
      {"one block without sizes", xz_data(text.substr(0, 100000))},
  };
  ASSERT_TRUE(first_block_has_sizes(samples[0].xz));
  ASSERT_FALSE(first_block_has_sizes(samples[3].xz));
  const std::string read_failure =
      std::string("in.dat: Error reading input file: ") + strerror(EIO);
  constexpr size_t kPlaces = 23;  // damage spots per sample, spread over the whole file

  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name);
    const std::string& xz = sample.xz;
    auto compare = [&](const std::string& what, const std::string& input, size_t fail_at) {
      Result single = decode<Format::kXz>(input, 1, fail_at);
      Result threaded = decode<Format::kXz>(input, kThreads, fail_at);
      EXPECT_EQ(threaded.failure, single.failure) << what;
      EXPECT_TRUE(threaded.output == single.output)
          << what << ": " << threaded.output.size() << " bytes against " << single.output.size();
      EXPECT_EQ(threaded.writes, single.writes) << what;
      return single;
    };
    EXPECT_EQ(compare("whole", xz, std::string::npos).failure, "");
    for (size_t i = 0; i < kPlaces; ++i) {
      // Spots from the stream header to the last bytes of the footer.
      size_t at = i == 0 ? 5 : xz.size() - 1 - (xz.size() - 13) * (kPlaces - 1 - i) / kPlaces;
      std::string at_text = std::to_string(at);
      compare("cut at " + at_text, xz.substr(0, at), std::string::npos);
      std::string flipped = xz;
      flipped[at] ^= static_cast<char>(1u << (i % 8));
      compare("bit flipped at " + at_text, flipped, std::string::npos);
      Result failed = compare("read failing at " + at_text, xz, at);
      EXPECT_EQ(failed.failure, read_failure) << at;
      EXPECT_TRUE(failed.output == decode<Format::kXz>(xz.substr(0, at)).output) << at;
    }
  }
}

// Threads that cannot have their memory (or cannot be started, which
// liblzma reports the same way): the input is decoded again on one thread,
// with the same output, pieces and result as a run on one thread. A pipe
// can be decoded again only while nothing was written: it is copied until
// then. After that it ends with a message that says so, and what was written
// is correct.
TEST(ThawDecode, ThreadsWithoutMemoryFallBackToOne) {
  const std::string text = sample_text(300000, 24);
  const std::string blocks = lzma_test::xz_mt_data(text, 32 << 10);
  const std::string two_streams =
      lzma_test::xz_mt_data(text.substr(0, 100000), 16 << 10) + xz_data(text.substr(0, 50000));
  // Block buffers come before any output; after the first write, the next
  // allocation is the next block's.
  constexpr size_t kLarge = 16 << 10;
  const struct {
    const char* name;
    const std::string& xz;
    size_t min_size, after_writes;
    int nth;
    bool from_file;
    bool cut;  // ends with threads_failed_text instead
  } kCases[] = {
      {"first block buffer, file", blocks, kLarge, 0, 1, true, false},
      {"first block buffer, pipe", blocks, kLarge, 0, 1, false, false},
      {"third block buffer, file", blocks, kLarge, 0, 3, true, false},
      {"third block buffer, pipe", blocks, kLarge, 0, 3, false, false},
      {"first allocation after output, file", blocks, 0, 1, 1, true, false},
      {"first allocation after output, pipe", blocks, 0, 1, 1, false, true},
      {"third allocation after output, file", blocks, 0, 1, 3, true, false},
      {"after twelve writes, file", two_streams, 0, 12, 1, true, false},
      {"after twelve writes, pipe", two_streams, 0, 12, 1, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result single = decode<Format::kXz>(c.xz);
    ASSERT_EQ(single.failure, "");
    FailingAllocator allocator;
    allocator.min_size = c.min_size;
    allocator.after_writes = c.after_writes;
    allocator.nth = c.nth;
    Result r = decode<Format::kXz>(c.xz, kThreads, std::string::npos, c.from_file, &allocator);
    EXPECT_TRUE(allocator.failed);
    if (!c.cut) {
      EXPECT_EQ(r.failure, single.failure);
      EXPECT_TRUE(r.output == single.output) << r.output.size() << " bytes";
      EXPECT_EQ(r.writes, single.writes);
      continue;
    }
    EXPECT_EQ(r.failure, threads_failed_text("in.dat", r.output.size()));
    EXPECT_GT(r.output.size(), 0u);
    EXPECT_LT(r.output.size(), single.output.size());
    EXPECT_TRUE(r.output == single.output.substr(0, r.output.size()));
    EXPECT_EQ(r.writes, std::vector<size_t>(r.writes.size(), kOutputBlock));
  }
  EXPECT_EQ(threads_failed_text("(stdin)", 8192),
            std::string("(stdin): ") + strerror(ENOMEM) +
                " for the decoder threads after 8192 bytes of output, and the input cannot be read "
                "again to decode it on one thread");
}

// Threads only for a first block that stores its sizes, and not for a
// regular file that holds that block alone.
TEST(ThawDecode, ThreadsOnlyWhereBlocksStoreTheirSizes) {
  const std::string text = sample_text(200000, 23);
  const std::string one = lzma_test::xz_mt_data(text, 1 << 20);
  const std::string blocks = lzma_test::xz_mt_data(text, 32 << 10);
  const std::string plain = xz_data(text);
  auto threads = [](const std::string& head, uint64_t size) {
    return wants_threads(reinterpret_cast<const uint8_t*>(head.data()),
                         std::min(head.size(), kInputBlock), size);
  };
  EXPECT_TRUE(threads(blocks, blocks.size()));
  EXPECT_TRUE(threads(blocks, 0));
  EXPECT_FALSE(threads(one, one.size()));
  EXPECT_FALSE(threads(one + std::string(8, '\0'), one.size() + 8));  // stream padding
  EXPECT_TRUE(threads(one, 0));                                       // not a regular file
  EXPECT_TRUE(threads(one, one.size() + 4096));                       // something follows
  EXPECT_TRUE(threads(one + one, 2 * one.size()));                    // a second stream
  EXPECT_FALSE(threads(plain, plain.size()));                         // no sizes stored
  EXPECT_FALSE(threads(plain, 0));
  EXPECT_FALSE(threads(blocks.substr(0, 14), 0));  // block header not read whole
  EXPECT_FALSE(threads(lzma_alone_data(text), 0));

  // Heads around the 12-byte stream header and the first block header, in
  // buffers of their own size and at the start of a whole input buffer: the
  // sanitizer build catches any look past them.
  const size_t block_header = (static_cast<uint8_t>(blocks[12]) + 1) * 4;
  for (size_t size : {size_t{11}, size_t{12}, size_t{13}, 12 + block_header - 1}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> head(blocks.begin(), blocks.begin() + size);
    EXPECT_FALSE(wants_threads(head.data(), head.size(), 0));
    std::vector<uint8_t> buffer(blocks.begin(), blocks.begin() + kInputBlock);
    EXPECT_FALSE(first_read_wants_threads(buffer.data(), size, buffer.size(), 0));
  }
  std::vector<uint8_t> whole(blocks.begin(), blocks.begin() + 12 + block_header);
  EXPECT_TRUE(wants_threads(whole.data(), whole.size(), 0));
  std::vector<uint8_t> buffer(blocks.begin(), blocks.begin() + kInputBlock);
  EXPECT_TRUE(first_read_wants_threads(buffer.data(), whole.size(), buffer.size(), 0));
}

TEST(ThawDecode, ReadAndWriteFailures) {
  FILE* dir = fopen("/", "rb");
  ASSERT_NE(dir, nullptr);
  RecordingOutput out;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(decode_stream<Format::kXz>(&stream, dir, "/", out.file, 1),
            std::string("/: Error reading input file: ") + strerror(EISDIR));
  fclose(dir);

  std::string xz = xz_data(sample_text(3 * kOutputBlock));
  FILE* in = fmemopen(xz.data(), xz.size(), "rb");
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(decode_stream<Format::kXz>(&stream, in, "in", full, 1),
            std::string("Cannot write to standard output: ") + strerror(ENOSPC));
  fclose(full);
  fclose(in);
  lzma_end(&stream);
}

TEST(ThawDecode, ResultTexts) {
  EXPECT_STREQ(result_text(LZMA_MEM_ERROR), strerror(ENOMEM));
  EXPECT_STREQ(result_text(LZMA_OPTIONS_ERROR), "Unsupported compression options");
  for (lzma_ret r : {LZMA_NO_CHECK, LZMA_UNSUPPORTED_CHECK, LZMA_GET_CHECK, LZMA_MEMLIMIT_ERROR,
                     LZMA_PROG_ERROR}) {
    EXPECT_STREQ(result_text(r), "Internal error (bug)");
  }
  EXPECT_STREQ(init_failure_text(LZMA_MEM_ERROR), strerror(ENOMEM));
  EXPECT_STREQ(init_failure_text(LZMA_PROG_ERROR), "Internal error (bug)");
}

}  // namespace
}  // namespace thaw
