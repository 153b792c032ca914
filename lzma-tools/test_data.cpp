// SPDX-License-Identifier: GPL-2.0-or-later
// Builds compressed test data with liblzma's encoders.
#include "test_data.hpp"

#include <lzma.h>

#include <stdexcept>
#include <vector>

namespace lzma_test {
namespace {

// Runs an initialised encoder over `data` and returns everything it made.
std::string run_encoder(lzma_stream* stream, const std::string& data) {
  // Hands all the input over at once with LZMA_FINISH and drains the output 64 KiB at a time until
  // LZMA_STREAM_END; lzma_end runs on both the success and the throwing path.
  std::string out;
  std::vector<uint8_t> buf(1 << 16);
  stream->next_in = reinterpret_cast<const uint8_t*>(data.data());
  stream->avail_in = data.size();
  for (;;) {
    stream->next_out = buf.data();
    stream->avail_out = buf.size();
    lzma_ret ret = lzma_code(stream, LZMA_FINISH);
    // Whatever was produced is kept before the return code is looked at, so the last piece is not
    // lost when the call reports LZMA_STREAM_END.
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - stream->avail_out);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) {
      lzma_end(stream);
      throw std::runtime_error("liblzma encoder failed");
    }
  }
  lzma_end(stream);
  return out;
}

// A linear congruential step on 32 bits; the low 8 bits are dropped because the low bits of such a
// generator repeat after short cycles.
uint32_t next_random(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

}  // namespace

// The same size and seed always give the same text: a word per step, a sentence end about once in
// 9 words, and now and then a number; resize cuts it to exactly `size`, even in the middle of a
// word.
std::string sample_text(size_t size, unsigned seed) {
  static const char* const kWords[] = {"thaw",  "packet", "stream",  "header", "block",
                                       "range", "coder",  "literal", "match",  "dictionary",
                                       "the",   "of",     "and",     "a",      "zebra"};
  uint32_t state = seed;
  std::string text;
  while (text.size() < size) {
    text += kWords[next_random(state) % (sizeof kWords / sizeof kWords[0])];
    text += next_random(state) % 9 == 0 ? ".\n" : " ";
    if (next_random(state) % 50 == 0) text += std::to_string(next_random(state));
  }
  text.resize(size);
  return text;
}

std::string random_bytes(size_t size, unsigned seed) {
  uint32_t state = seed;
  std::string bytes(size, '\0');
  // Each byte is the low 8 bits of one draw.
  for (char& c : bytes) c = static_cast<char>(next_random(state) & 0xff);
  return bytes;
}

std::string xz_data(const std::string& data, uint32_t preset) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&stream, preset, LZMA_CHECK_CRC64) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_encoder failed");
  }
  return run_encoder(&stream, data);
}

// Two encoder threads with the given block size, so a block size smaller than the input yields a
// stream of several blocks.
std::string xz_mt_data(const std::string& data, uint64_t block_size, uint32_t preset) {
  lzma_mt options = {};
  options.threads = 2;
  options.block_size = block_size;
  options.preset = preset;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) {
    throw std::runtime_error("lzma_stream_encoder_mt failed");
  }
  return run_encoder(&stream, data);
}

std::string lzma_alone_data(const std::string& data, const LzmaParams& params) {
  lzma_options_lzma options;
  // lzma_lzma_preset returns true on failure; the preset fills every option, and then lc, lp, pb
  // and the dictionary size are replaced.
  if (lzma_lzma_preset(&options, params.preset)) throw std::runtime_error("bad preset");
  options.lc = params.lc;
  options.lp = params.lp;
  options.pb = params.pb;
  options.dict_size = params.dict_size;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) {
    throw std::runtime_error("lzma_alone_encoder failed");
  }
  return run_encoder(&stream, data);
}

// Writes the 13 bytes a .lzma header holds: the properties byte, then the dictionary size and the
// size field, both little-endian; a dictionary of 8388608 (0x800000) becomes 00 00 80 00.
std::string lzma_header(uint8_t properties, uint32_t dict_size, uint64_t uncompressed_size) {
  std::string header(1, static_cast<char>(properties));
  for (int i = 0; i < 4; ++i) header += static_cast<char>((dict_size >> (8 * i)) & 0xff);
  for (int i = 0; i < 8; ++i) header += static_cast<char>((uncompressed_size >> (8 * i)) & 0xff);
  return header;
}

}  // namespace lzma_test
