// SPDX-License-Identifier: GPL-2.0-or-later
// Test data for the LZMA tools, made with liblzma's own encoders: .xz
// streams, .lzma streams with chosen lc/lp/pb and dictionary sizes, and
// hand-built 13-byte .lzma headers.
#pragma once

#include <cstdint>
#include <string>

namespace lzma_test {

/// Text-like data of `size` bytes that compresses well but not trivially.
std::string sample_text(size_t size, unsigned seed = 1);

/// Bytes from a fixed pseudo-random sequence (incompressible).
std::string random_bytes(size_t size, unsigned seed = 7);

/// One .xz stream of `data` (lzma_easy_encoder, CRC64).
std::string xz_data(const std::string& data, uint32_t preset = 6);

/// One .xz stream of `data` from liblzma's multi-threaded encoder: blocks of
/// `block_size` bytes whose headers store their sizes (CRC64).
std::string xz_mt_data(const std::string& data, uint64_t block_size, uint32_t preset = 1);

/// Parameters of a .lzma stream.
struct LzmaParams {
  uint32_t preset = 6;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dict_size = 1u << 20;
};

/// One .lzma stream of `data` (lzma_alone_encoder; size not stored, with an
/// end marker).
std::string lzma_alone_data(const std::string& data, const LzmaParams& params = {});

/// A 13-byte .lzma header with the given fields.
std::string lzma_header(uint8_t properties, uint32_t dict_size, uint64_t uncompressed_size);

}  // namespace lzma_test
