// SPDX-License-Identifier: GPL-2.0-or-later
// Message texts of the decompressors for liblzma's results, the thread and
// memory figures of the threaded decoder, and the write and read-failure
// steps of the decode loop.
#include "thaw_decode.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace thaw {

const char* result_text(lzma_ret result) {
  switch (result) {
    case LZMA_MEM_ERROR:
      return strerror(ENOMEM);
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported compression options";
    case LZMA_DATA_ERROR:
      return "File is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of input";
    default:
      // LZMA_NO_CHECK, LZMA_UNSUPPORTED_CHECK, LZMA_GET_CHECK,
      // LZMA_MEMLIMIT_ERROR, LZMA_PROG_ERROR: none can happen with the
      // flags used here, so seeing one is a fault of this program.
      return "Internal error (bug)";
  }
}

const char* init_failure_text(lzma_ret result) {
  return result == LZMA_MEM_ERROR ? strerror(ENOMEM) : "Internal error (bug)";
}

uint32_t decoder_threads() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<uint32_t>(online) : 1;
}

uint64_t threading_memory_budget() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 4;
}

bool wants_threads(const uint8_t* head, size_t head_size, uint64_t input_size) {
  lzma_stream_flags flags;
  if (head_size < LZMA_STREAM_HEADER_SIZE + 1 ||
      lzma_stream_header_decode(&flags, head) != LZMA_OK) {
    return false;
  }
  const uint8_t* block_start = head + LZMA_STREAM_HEADER_SIZE;
  if (block_start[0] == 0) return false;  // an index: the stream has no block
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block = {};
  block.version = 1;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(block_start[0]);
  if (head_size < LZMA_STREAM_HEADER_SIZE + block.header_size ||
      lzma_block_header_decode(&block, nullptr, block_start) != LZMA_OK) {
    return false;
  }
  lzma_filters_free(filters, nullptr);
  if (block.compressed_size == LZMA_VLI_UNKNOWN) return false;
  lzma_vli block_size = lzma_block_total_size(&block);
  if (block_size == 0) return false;
  uint64_t block_end = LZMA_STREAM_HEADER_SIZE + block_size;
  bool single_block = block_end <= input_size && input_size - block_end <= kSingleBlockSlack;
  return !single_block;
}

uint64_t regular_file_rest(FILE* input, size_t already_read) {
  struct stat st;
  int fd = fileno(input);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  off_t now = ftello(input);
  if (now < 0 || static_cast<uint64_t>(now) < already_read) return 0;
  uint64_t start = static_cast<uint64_t>(now) - already_read;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  return size > start ? size - start : 0;
}

std::string write_block(lzma_stream* stream, uint8_t* out_buf, FILE* output) {
  size_t produced = kOutputBlock - stream->avail_out;
  if (fwrite(out_buf, 1, produced, output) != produced) {
    int write_errno = errno;
    return std::string("Cannot write to standard output: ") + strerror(write_errno);
  }
  stream->next_out = out_buf;
  stream->avail_out = kOutputBlock;
  return std::string();
}

std::string finish_after_read_error(lzma_stream* stream, uint8_t* out_buf, FILE* output,
                                    const char* display_name, int read_errno) {
  // LZMA_FINISH makes the threaded decoder wait for its workers instead of
  // waiting for more input. The loop ends at the decoder's verdict on the
  // cut input, or at its LZMA_BUF_ERROR once nothing moves any more.
  for (;;) {
    lzma_ret result = lzma_code(stream, LZMA_FINISH);
    if (result == LZMA_OK && stream->avail_out != 0) continue;
    std::string write_failure = write_block(stream, out_buf, output);
    if (!write_failure.empty()) return write_failure;
    if (result != LZMA_OK) break;
  }
  return std::string(display_name) + ": Error reading input file: " + strerror(read_errno);
}

}  // namespace thaw
