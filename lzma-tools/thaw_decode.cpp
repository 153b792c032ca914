// Message texts of the decompressors for liblzma's results, the thread and
// memory figures of the threaded decoder, and the write and read-failure
// steps of the decode loop.
#include "thaw_decode.hpp"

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
