// The read-decode-write loop of thawcat and thawold: one input stream fed to
// liblzma in 8192-byte blocks, every full 8192-byte block of output written
// at once. The format is a template argument so that the one source of both
// programs picks it at compile time.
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

/// Sets up the decoder of `format` on `stream` with no memory limit.
template <Format format>
lzma_ret init_decoder(lzma_stream* stream) {
  if constexpr (format == Format::kXz) {
    return lzma_stream_decoder(stream, UINT64_MAX, LZMA_CONCATENATED);
  } else {
    return lzma_alone_decoder(stream, UINT64_MAX);
  }
}

/// True when nothing at all follows the end of a .lzma stream: no unread
/// input in the block, no further byte, and the input really at its end
/// (a read error counts as something following).
inline bool nothing_follows(const lzma_stream& stream, FILE* input) {
  if (stream.avail_in != 0) return false;
  unsigned char extra;
  if (fread(&extra, 1, 1, input) == 1) return false;
  return feof(input) != 0;
}

/// Decodes one whole input from `input` to `output` on the shared `stream`
/// (initialising a fresh decoder on it). Returns an empty string when the
/// input was decoded completely; otherwise the failure message, without the
/// program name, after everything decoded so far was written.
template <Format format>
std::string decode_stream(lzma_stream* stream, FILE* input, const char* display_name,
                          FILE* output) {
  lzma_ret init = init_decoder<format>(stream);
  if (init != LZMA_OK) return init_failure_text(init);

  uint8_t in_buf[kInputBlock];
  uint8_t out_buf[kOutputBlock];
  lzma_action action = LZMA_RUN;
  stream->avail_in = 0;
  stream->next_out = out_buf;
  stream->avail_out = kOutputBlock;

  for (;;) {
    if (stream->avail_in == 0) {
      stream->next_in = in_buf;
      stream->avail_in = fread(in_buf, 1, kInputBlock, input);
      if (ferror(input)) {
        int read_errno = errno;
        return std::string(display_name) + ": Error reading input file: " + strerror(read_errno);
      }
      // The .xz decoder must be told where the input ends to accept what
      // comes after the last stream; the .lzma stream ends by itself.
      if constexpr (format == Format::kXz) {
        if (feof(input)) action = LZMA_FINISH;
      }
    }

    lzma_ret result = lzma_code(stream, action);
    if (result == LZMA_OK && stream->avail_out != 0) continue;

    size_t produced = kOutputBlock - stream->avail_out;
    if (fwrite(out_buf, 1, produced, output) != produced) {
      int write_errno = errno;
      return std::string("Cannot write to standard output: ") + strerror(write_errno);
    }
    stream->next_out = out_buf;
    stream->avail_out = kOutputBlock;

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
