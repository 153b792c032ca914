// SPDX-License-Identifier: GPL-2.0-or-later
// The read-decode-write loop of thawcat and thawold: one input stream fed to
// liblzma in 8192-byte blocks, every full 8192-byte block of output written
// at once. The format is a template argument so that the one source of both
// programs picks it at compile time; .xz input may be decoded on several
// threads.
#pragma once

#include <errno.h>
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace thaw {

/// The two builds: .xz streams (thawcat) or .lzma streams (thawold).
enum class Format { kXz, kLzma };

/// Sizes of the input and output blocks.
inline constexpr size_t kInputBlock = 8192;
inline constexpr size_t kOutputBlock = 8192;

/// The message text for a result of lzma_code that ends decoding.
const char* result_text(lzma_ret result);

/// The message text for a failed decoder initialisation.
const char* init_failure_text(lzma_ret result);

/// Worker threads for .xz input: one per online processor (at least 1).
uint32_t decoder_threads();

/// Memory the threaded .xz decoder may take before it decodes with fewer
/// threads, down to decoding on the caller's thread: a quarter of the
/// physical memory. 0 when the physical memory cannot be found out.
uint64_t threading_memory_budget();

/// Sets up the decoder of `format` on `stream` with no memory limit. With
/// more than one thread, .xz input gets the threaded decoder; it decodes
/// blocks side by side only where the block headers store their sizes (what
/// multi-threaded encoders write) and within the memory budget, and
/// otherwise decodes exactly like the single-threaded one.
template <Format format>
lzma_ret init_decoder(lzma_stream* stream, uint32_t threads) {
  if constexpr (format == Format::kXz) {
    uint64_t budget = threading_memory_budget();
    if (threads <= 1 || budget == 0) {
      return lzma_stream_decoder(stream, UINT64_MAX, LZMA_CONCATENATED);
    }
    lzma_mt options = {};
    // No LZMA_FAIL_FAST: without it the decoder hands out everything decoded
    // before an error, in order, before it reports the error.
    options.flags = LZMA_CONCATENATED;
    options.threads = threads;
    // No timeout: lzma_code returns only when the input is used up or the
    // output buffer is full, as the single-threaded decoder does.
    options.timeout = 0;
    options.memlimit_threading = budget;
    // Running out of the budget only costs threads; no limit stops decoding.
    options.memlimit_stop = UINT64_MAX;
    return lzma_stream_decoder_mt(stream, &options);
  } else {
    (void)threads;
    return lzma_alone_decoder(stream, UINT64_MAX);
  }
}

/// Bytes left after its index and footer that still mark an .xz input as a
/// single-block file: room for stream padding, too little for a second block
/// worth decoding on its own thread.
inline constexpr uint64_t kSingleBlockSlack = 64;

/// Decides from `head`, the first `head_size` bytes of an .xz input that is
/// `input_size` bytes long in all (0: not known), whether threads can help:
/// only when the first block stores its sizes (what multi-threaded encoders
/// write) and the input is not known to hold that block alone. Blocks
/// without sizes could only be decoded one after the other anyway, and a
/// single block would be decoded on one worker holding all of it in memory.
bool wants_threads(const uint8_t* head, size_t head_size, uint64_t input_size);

/// The size of `input` from where this pass began reading (`already_read`
/// bytes ago) to its end, or 0 when it is not a regular file.
uint64_t regular_file_rest(FILE* input, size_t already_read);

/// True when nothing at all follows the end of a .lzma stream: no unread
/// input in the block, no further byte, and the input really at its end
/// (a read error counts as something following).
inline bool nothing_follows(const lzma_stream& stream, FILE* input) {
  if (stream.avail_in != 0) return false;
  unsigned char extra;
  if (fread(&extra, 1, 1, input) == 1) return false;
  return feof(input) != 0;
}

/// Writes what the decoder put into `out_buf` to `output` with one fwrite and
/// makes the whole buffer free again; on a short write returns the failure
/// message, else an empty string.
std::string write_block(lzma_stream* stream, uint8_t* out_buf, FILE* output);

/// After a failed read: decodes what the read still delivered and whatever
/// the decoder holds (the threaded decoder may keep whole decoded blocks),
/// and writes all of it. Returns the message for the read failure, or the
/// write failure if writing fails on the way.
std::string finish_after_read_error(lzma_stream* stream, uint8_t* out_buf, FILE* output,
                                    const char* display_name, int read_errno);

/// Decodes one whole input from `input` to `output` on the shared `stream`
/// (initialising a fresh decoder on it), .xz input with up to `threads`
/// threads. Returns an empty string when the input was decoded completely;
/// otherwise the failure message, without the program name, after
/// everything decodable so far was written.
template <Format format>
std::string decode_stream(lzma_stream* stream, FILE* input, const char* display_name, FILE* output,
                          uint32_t threads) {
  lzma_ret init = init_decoder<format>(stream, 1);
  if (init != LZMA_OK) return init_failure_text(init);

  uint8_t in_buf[kInputBlock];
  uint8_t out_buf[kOutputBlock];
  lzma_action action = LZMA_RUN;
  bool first_read = true;
  stream->avail_in = 0;
  stream->next_out = out_buf;
  stream->avail_out = kOutputBlock;

  for (;;) {
    if (stream->avail_in == 0) {
      stream->next_in = in_buf;
      stream->avail_in = fread(in_buf, 1, kInputBlock, input);
      if (ferror(input)) {
        return finish_after_read_error(stream, out_buf, output, display_name, errno);
      }
      // Every input starts on the direct decoder; the first read shows the
      // first block header, which tells whether threads can help.
      if constexpr (format == Format::kXz) {
        if (first_read && threads > 1 &&
            wants_threads(in_buf, stream->avail_in, regular_file_rest(input, stream->avail_in))) {
          lzma_ret threaded = init_decoder<format>(stream, threads);
          if (threaded != LZMA_OK) return init_failure_text(threaded);
        }
      }
      first_read = false;
      // The .xz decoder must be told where the input ends to accept what
      // comes after the last stream; the .lzma stream ends by itself.
      if constexpr (format == Format::kXz) {
        if (feof(input)) action = LZMA_FINISH;
      }
    }

    lzma_ret result = lzma_code(stream, action);
    if (result == LZMA_OK && stream->avail_out != 0) continue;

    std::string write_failure = write_block(stream, out_buf, output);
    if (!write_failure.empty()) return write_failure;

    if (result == LZMA_OK) continue;
    if (result == LZMA_STREAM_END) {
      if constexpr (format == Format::kLzma) {
        if (!nothing_follows(*stream, input)) {
          return std::string(display_name) + ": " + result_text(LZMA_DATA_ERROR);
        }
      }
      return std::string();
    }
    return std::string(display_name) + ": " + result_text(result);
  }
}

}  // namespace thaw
