// Unit tests of the decode loop of thawcat and thawold, driven through
// memory streams: what is written, in which pieces, and the failure texts.
#include "thaw_decode.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>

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
  FILE* file;
  RecordingOutput() {
    cookie_io_functions_t io = {};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
      auto* self = static_cast<RecordingOutput*>(cookie);
      self->data.append(buf, size);
      self->writes.push_back(size);
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", io);
    setvbuf(file, nullptr, _IONBF, 0);
  }
  ~RecordingOutput() { fclose(file); }
};

struct Result {
  std::string failure;
  std::string output;
  std::vector<size_t> writes;
};

template <Format format>
Result decode(const std::string& input) {
  std::string copy = input;
  // fmemopen refuses a zero-length buffer, so an empty input is /dev/null.
  FILE* in = copy.empty() ? fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
  RecordingOutput out;
  lzma_stream stream = LZMA_STREAM_INIT;
  Result r;
  r.failure = decode_stream<format>(&stream, in, "in.dat", out.file);
  lzma_end(&stream);
  fclose(in);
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

TEST(ThawDecode, ReadAndWriteFailures) {
  FILE* dir = fopen("/", "rb");
  ASSERT_NE(dir, nullptr);
  RecordingOutput out;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(decode_stream<Format::kXz>(&stream, dir, "/", out.file),
            std::string("/: Error reading input file: ") + strerror(EISDIR));
  fclose(dir);

  std::string xz = xz_data(sample_text(3 * kOutputBlock));
  FILE* in = fmemopen(xz.data(), xz.size(), "rb");
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(decode_stream<Format::kXz>(&stream, in, "in", full),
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
