// SPDX-License-Identifier: GPL-2.0-or-later
// Message texts of the decompressors for liblzma's results, the thread and
// memory figures of the threaded decoder, and the read, write and
// read-failure steps of the decode loop.
#include "thaw_decode.hpp"

#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cgroup_limits.hpp"

namespace thaw {
namespace {

// The threads' budget is this fraction of the memory the process may still
// take: the rest is left to the process itself and to whatever shares its
// limits.
constexpr uint64_t kBudgetShare = 4;
// Thread stacks are mappings that count against RLIMIT_AS and RLIMIT_DATA
// in full; they may take up to half of the room under those limits, beside
// the budget's quarter.
constexpr uint64_t kStackShare = 2;

// The stack size of a thread started without attributes, as liblzma starts
// them; 0 when unknown.
uint64_t default_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  pthread_attr_destroy(&attr);
  return size;
}

// Probe threads wait on this gate, so that all of them run at once.
pthread_mutex_t probe_gate = PTHREAD_MUTEX_INITIALIZER;

void* wait_at_gate(void*) {
  pthread_mutex_lock(&probe_gate);
  pthread_mutex_unlock(&probe_gate);
  return nullptr;
}

}  // namespace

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
  uint64_t threads = static_cast<uint64_t>(std::max(toolbox::usable_processors(), 1));
  std::optional<uint64_t> mappable = toolbox::memory_headroom().mappable();
  uint64_t stack = default_stack_size();
  if (mappable && stack > 0) threads = std::min(threads, *mappable / kStackShare / stack);
  return static_cast<uint32_t>(std::max<uint64_t>(threads, 1));
}

uint32_t startable_threads(uint32_t wanted) {
  pthread_t* started = static_cast<pthread_t*>(calloc(wanted, sizeof(pthread_t)));
  if (started == nullptr) return 1;
  uint32_t count = 0;
  pthread_mutex_lock(&probe_gate);
  while (count < wanted && pthread_create(&started[count], nullptr, wait_at_gate, nullptr) == 0) {
    ++count;
  }
  pthread_mutex_unlock(&probe_gate);
  for (uint32_t i = 0; i < count; ++i) pthread_join(started[i], nullptr);
  free(started);
  return std::max<uint32_t>(count, 1);
}

uint64_t threading_memory_budget() {
  return toolbox::memory_headroom().smallest().value_or(0) / kBudgetShare;
}

bool wants_threads(const uint8_t* head, size_t head_size, uint64_t input_size) {
  // liblzma reads a header in full wherever it lies. It is handed a copy of
  // exactly the bytes the size checks vouch for, so that a check letting
  // through too short a head shows as a read past the head in this file,
  // where AddressSanitizer sees it, and not unseen inside the library.
  uint8_t stream_header[LZMA_STREAM_HEADER_SIZE];
  uint8_t block_header[LZMA_BLOCK_HEADER_SIZE_MAX];
  lzma_stream_flags flags;
  if (head_size < LZMA_STREAM_HEADER_SIZE + 1) return false;
  memcpy(stream_header, head, sizeof stream_header);
  if (lzma_stream_header_decode(&flags, stream_header) != LZMA_OK) return false;
  const uint8_t* block_start = head + LZMA_STREAM_HEADER_SIZE;
  if (block_start[0] == 0) return false;  // an index: the stream has no block
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block = {};
  block.version = 1;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(block_start[0]);
  if (head_size < LZMA_STREAM_HEADER_SIZE + block.header_size) return false;
  memcpy(block_header, block_start, block.header_size);
  if (lzma_block_header_decode(&block, nullptr, block_header) != LZMA_OK) return false;
  lzma_filters_free(filters, nullptr);
  if (block.compressed_size == LZMA_VLI_UNKNOWN) return false;
  lzma_vli block_size = lzma_block_total_size(&block);
  if (block_size == 0) return false;
  uint64_t block_end = LZMA_STREAM_HEADER_SIZE + block_size;
  bool single_block = block_end <= input_size && input_size - block_end <= kSingleBlockSlack;
  return !single_block;
}

bool first_read_wants_threads(const uint8_t* buffer, size_t read, size_t buffer_size,
                              uint64_t input_size) {
  // The rest of the buffer holds nothing of this input, whatever its bytes.
  ASAN_POISON_MEMORY_REGION(buffer + read, buffer_size - read);
  bool wanted = wants_threads(buffer, read, input_size);
  ASAN_UNPOISON_MEMORY_REGION(buffer + read, buffer_size - read);
  return wanted;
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

size_t read_block(PassInput* in, uint8_t* buf, int* read_errno) {
  size_t got = 0;
  *read_errno = 0;
  if (in->replay != nullptr) {
    got = std::min(kInputBlock, in->replay->size - in->replayed);
    memcpy(buf, in->replay->data + in->replayed, got);
    in->replayed += got;
  }
  // A block cut short by the end of the replay goes on from the file, as the
  // earlier pass's read did.
  if (got < kInputBlock) {
    got += fread(buf + got, 1, kInputBlock - got, in->file);
    if (ferror(in->file)) *read_errno = errno;
  }
  InputCopy* copy = in->keep;
  if (copy != nullptr && got > copy->capacity - copy->size) {
    size_t capacity = std::max(copy->size + got, 2 * copy->capacity);
    void* grown = realloc(copy->data, capacity);
    if (grown == nullptr) {
      drop_copy(in);
      copy = nullptr;
    } else {
      copy->data = static_cast<uint8_t*>(grown);
      copy->capacity = capacity;
    }
  }
  // An empty read adds nothing (and the copy may have no buffer yet).
  if (copy != nullptr && got > 0) {
    memcpy(copy->data + copy->size, buf, got);
    copy->size += got;
  }
  return got;
}

bool input_ended(const PassInput& in) {
  bool replayed = in.replay == nullptr || in.replayed == in.replay->size;
  return replayed && feof(in.file);
}

void drop_copy(PassInput* in) {
  if (in->keep == nullptr) return;
  free(in->keep->data);
  in->keep->data = nullptr;
  in->keep->size = in->keep->capacity = 0;
  in->keep = nullptr;
}

std::string write_block(lzma_stream* stream, uint8_t* out_buf, PassOutput* out) {
  size_t produced = kOutputBlock - stream->avail_out;
  size_t skipped = static_cast<size_t>(std::min<uint64_t>(out->skip, produced));
  size_t rest = produced - skipped;
  if (fwrite(out_buf + skipped, 1, rest, out->file) != rest) {
    int write_errno = errno;
    return std::string("Cannot write to standard output: ") + strerror(write_errno);
  }
  out->skip -= skipped;
  out->written += produced;
  stream->next_out = out_buf;
  stream->avail_out = kOutputBlock;
  return std::string();
}

std::string finish_after_read_error(lzma_stream* stream, uint8_t* out_buf, PassOutput* out,
                                    const char* display_name, int read_errno, bool threaded,
                                    bool* threads_failed) {
  // LZMA_FINISH makes the threaded decoder wait for its workers instead of
  // waiting for more input. The loop ends at the decoder's verdict on the
  // cut input, or at its LZMA_BUF_ERROR once nothing moves any more.
  for (;;) {
    lzma_ret result = lzma_code(stream, LZMA_FINISH);
    if (threaded && result == LZMA_MEM_ERROR) {
      *threads_failed = true;
      return std::string();
    }
    if (result == LZMA_OK && stream->avail_out != 0) continue;
    std::string write_failure = write_block(stream, out_buf, out);
    if (!write_failure.empty()) return write_failure;
    if (result != LZMA_OK) break;
  }
  return std::string(display_name) + ": Error reading input file: " + strerror(read_errno);
}

off_t rewind_point(FILE* input) {
  struct stat st;
  int fd = fileno(input);
  if (fd < 0 || fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return -1;
  return ftello(input);
}

std::string threads_failed_text(const char* display_name, uint64_t written) {
  return std::string(display_name) + ": " + strerror(ENOMEM) + " for the decoder threads after " +
         std::to_string(written) +
         " bytes of output, and the input cannot be read again to decode it on one thread";
}

}  // namespace thaw
