// SPDX-License-Identifier: GPL-2.0-or-later
// The read-decode-write loop of thawcat and thawold: one input stream fed to
// liblzma in 8192-byte blocks, every full 8192-byte block of output written
// at once. The format is a template argument so that the one source of both
// programs picks it at compile time; .xz input may be decoded on several
// threads.
#pragma once

#include <errno.h>
#include <lzma.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

/// Worker threads for .xz input: one per processor the process may run on
/// (its affinity mask and cgroup CPU quota), fewer where an address-space or
/// data limit leaves no room for their stacks; at least 1.
uint32_t decoder_threads();

/// How many of `wanted` threads can run at once beside the caller's, found
/// out by starting them (they end at once); at least 1. Limits on processes
/// (RLIMIT_NPROC, a pids cgroup) count threads, and the threaded decoder
/// starts its threads one at a time as blocks come: one it could not start
/// would otherwise show up only after output was written.
uint32_t startable_threads(uint32_t wanted);

/// Memory the threaded .xz decoder may take before it decodes with fewer
/// threads, down to decoding on the caller's thread: a quarter of what the
/// process may still take (toolbox::memory_headroom: physical memory, the
/// memory limits of its cgroups, RLIMIT_AS and RLIMIT_DATA). 0 when none of
/// these can be found out.
uint64_t threading_memory_budget();

/// Sets up the decoder of `format` on `stream` with no memory limit. With
/// more than one thread, .xz input gets the threaded decoder; it decodes
/// blocks side by side only where the block headers store their sizes (what
/// multi-threaded encoders write) and within the memory budget, and
/// otherwise decodes exactly like the single-threaded one.
template <Format format>
lzma_ret init_decoder(lzma_stream* stream, uint32_t threads) {
  if constexpr (format == Format::kXz) {
    uint64_t budget = threads > 1 ? threading_memory_budget() : 0;
    if (budget == 0) return lzma_stream_decoder(stream, UINT64_MAX, LZMA_CONCATENATED);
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

/// wants_threads() on the first `read` bytes of the `buffer_size`-byte
/// `buffer` that the first read of an input filled. Under AddressSanitizer
/// the rest of the buffer is unreadable meanwhile, so that a look past the
/// bytes read is caught like one past the end of the buffer.
bool first_read_wants_threads(const uint8_t* buffer, size_t read, size_t buffer_size,
                              uint64_t input_size);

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

/// A copy of what a pass read from input that cannot be read twice (a
/// pipe), for a second pass. It grows with realloc, so that running out of
/// memory loses the copy and nothing else.
struct InputCopy {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  InputCopy() = default;
  InputCopy(const InputCopy&) = delete;
  InputCopy& operator=(const InputCopy&) = delete;
  ~InputCopy() { free(data); }
};

/// Where one pass over an input reads from.
struct PassInput {
  FILE* file;                         // the input
  const InputCopy* replay = nullptr;  // served first: what an earlier pass read from `file`
  size_t replayed = 0;                // bytes of `replay` served so far
  InputCopy* keep = nullptr;          // while set, everything read is copied into it
};

/// Reads the next block of up to kInputBlock bytes into `buf` as one fread
/// would, from `in->replay` first, then from `in->file`, and copies it into
/// `in->keep` (dropping the copy when memory runs out). Sets `*read_errno`
/// to the errno of a failed read, else to 0.
size_t read_block(PassInput* in, uint8_t* buf, int* read_errno);

/// True when `in` has nothing more to give: its replay served and its file
/// at end of file.
bool input_ended(const PassInput& in);

/// Stops copying the input of `in` and frees the copy.
void drop_copy(PassInput* in);

/// Where one pass writes to.
struct PassOutput {
  FILE* file;            // standard output
  uint64_t skip = 0;     // bytes an earlier pass already wrote: decoded again, not written
  uint64_t written = 0;  // bytes of this input's output written or skipped by this pass
};

/// Writes what the decoder put into `out_buf` to `out->file` with one
/// fwrite, leaving out what `out->skip` still covers, and makes the whole
/// buffer free again; on a short write returns the failure message, else an
/// empty string.
std::string write_block(lzma_stream* stream, uint8_t* out_buf, PassOutput* out);

/// After a failed read: decodes what the read still delivered and whatever
/// the decoder holds (the threaded decoder may keep whole decoded blocks),
/// and writes all of it. Returns the message for the read failure, or the
/// write failure if writing fails on the way; sets `*threads_failed` and
/// returns an empty string when the `threaded` decoder runs out of memory
/// or threads on the way.
std::string finish_after_read_error(lzma_stream* stream, uint8_t* out_buf, PassOutput* out,
                                    const char* display_name, int read_errno, bool threaded,
                                    bool* threads_failed);

/// Where a second pass can read `input` again from: its position now when it
/// is a regular file or a block device, else -1 (a pipe, a terminal).
off_t rewind_point(FILE* input);

/// The failure of an input whose decoder threads found no memory (or could
/// not be started) after `written` bytes of output, and that cannot be read
/// a second time to decode it on one thread.
std::string threads_failed_text(const char* display_name, uint64_t written);

/// One pass over an input: decodes it from `in` to `out` on the shared
/// `stream` (initialising a fresh decoder on it), .xz input with up to
/// `threads` threads. Returns an empty string when the input was decoded
/// completely, or the failure message, without the program name, after
/// everything decodable so far was written. When the threaded decoder runs
/// out of memory or threads, sets `*threads_failed` and returns an empty
/// string at once, without writing what it holds.
template <Format format>
std::string decode_pass(lzma_stream* stream, PassInput* in, PassOutput* out,
                        const char* display_name, uint32_t threads, bool* threads_failed) {
  lzma_ret init = init_decoder<format>(stream, 1);
  if (init != LZMA_OK) return init_failure_text(init);

  uint8_t in_buf[kInputBlock];
  uint8_t out_buf[kOutputBlock];
  lzma_action action = LZMA_RUN;
  bool first_read = true;
  bool threaded = false;
  stream->avail_in = 0;
  stream->next_out = out_buf;
  stream->avail_out = kOutputBlock;

  for (;;) {
    if (stream->avail_in == 0) {
      int read_errno = 0;
      stream->next_in = in_buf;
      stream->avail_in = read_block(in, in_buf, &read_errno);
      if (read_errno != 0) {
        return finish_after_read_error(stream, out_buf, out, display_name, read_errno, threaded,
                                       threads_failed);
      }
      // Every input starts on the direct decoder; the first read shows the
      // first block header, which tells whether threads can help.
      if constexpr (format == Format::kXz) {
        uint32_t workers = 1;
        if (first_read && threads > 1 &&
            first_read_wants_threads(in_buf, stream->avail_in, kInputBlock,
                                     regular_file_rest(in->file, stream->avail_in))) {
          workers = startable_threads(threads);
        }
        if (workers > 1) {
          lzma_ret started = init_decoder<format>(stream, workers);
          threaded = started == LZMA_OK;
          // No memory even to set up the threaded decoder: go on without.
          if (started == LZMA_MEM_ERROR) started = init_decoder<format>(stream, 1);
          if (started != LZMA_OK) return init_failure_text(started);
        }
      }
      // Only a threaded pass may have to be done again.
      if (first_read && !threaded) drop_copy(in);
      first_read = false;
      // The .xz decoder must be told where the input ends to accept what
      // comes after the last stream; the .lzma stream ends by itself.
      if constexpr (format == Format::kXz) {
        if (input_ended(*in)) action = LZMA_FINISH;
      }
    }

    lzma_ret result = lzma_code(stream, action);
    // A thread that cannot be started or a block buffer that cannot be had:
    // what the decoder holds is left unwritten, for a pass on one thread.
    if (threaded && result == LZMA_MEM_ERROR) {
      *threads_failed = true;
      return std::string();
    }
    if (result == LZMA_OK && stream->avail_out != 0) continue;

    std::string write_failure = write_block(stream, out_buf, out);
    if (!write_failure.empty()) return write_failure;
    // A second pass of a pipe would have to write nothing again.
    if (out->written > 0) drop_copy(in);

    if (result == LZMA_OK) continue;
    if (result == LZMA_STREAM_END) {
      if constexpr (format == Format::kLzma) {
        if (!nothing_follows(*stream, in->file)) {
          return std::string(display_name) + ": " + result_text(LZMA_DATA_ERROR);
        }
      }
      return std::string();
    }
    return std::string(display_name) + ": " + result_text(result);
  }
}

/// Decodes one whole input from `input` to `output` on the shared `stream`,
/// .xz input with up to `threads` threads. Returns an empty string when the
/// input was decoded completely; otherwise the failure message, without the
/// program name, after everything decodable so far was written.
///
/// When the threads cannot be started or run out of memory, the input is
/// decoded again on one thread, and only what was not yet written is
/// written: the output, messages and result are those of a run on one
/// thread. A file is read again from where this call began; other input
/// (a pipe) is copied while nothing is written yet, so that only a pipe
/// whose threads fail after output was written ends with
/// threads_failed_text.
template <Format format>
std::string decode_stream(lzma_stream* stream, FILE* input, const char* display_name, FILE* output,
                          uint32_t threads) {
  PassInput in = {input};
  PassOutput out = {output};
  bool threads_failed = false;
  if (format == Format::kLzma || threads <= 1) {
    return decode_pass<format>(stream, &in, &out, display_name, 1, &threads_failed);
  }
  off_t start = rewind_point(input);
  InputCopy copy;
  if (start < 0) in.keep = &copy;
  std::string failure =
      decode_pass<format>(stream, &in, &out, display_name, threads, &threads_failed);
  if (!threads_failed) return failure;

  PassInput again = {input};
  if (start >= 0 && fseeko(input, start, SEEK_SET) == 0) {
    clearerr(input);
  } else if (in.keep != nullptr) {
    again.replay = &copy;
  } else {
    return threads_failed_text(display_name, out.written);
  }
  PassOutput rest = {output, out.written};
  return decode_pass<format>(stream, &again, &rest, display_name, 1, &threads_failed);
}

}  // namespace thaw
