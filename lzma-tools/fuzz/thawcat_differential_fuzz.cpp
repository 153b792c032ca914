// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: thawcat's decode loop fed the same arbitrary bytes three ways,
// all in memory: on one thread, and on threads both from a memory stream
// (read once, like a pipe) and from a memory file (a regular file, which a
// second pass reads again). The threaded runs must write exactly the bytes of
// the run on one thread, in the same pieces, and end with the same message.
#include <lzma.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "thaw_decode.hpp"

namespace {

// More threads than most machines running this have cores, so that blocks
// are really decoded side by side.
constexpr uint32_t kThreads = 4;
// Output past this fails like a full disk: a small input that decodes to a
// lot stays quick, and every run fails at the same write.
constexpr size_t kOutputMax = 4 << 20;
// Larger allocations fail, as for want of memory: a forged header may ask
// for gigabytes. Every run meets the same refusal.
constexpr size_t kAllocationMax = 64 << 20;

const lzma_allocator kAllocator = {
    [](void*, size_t count, size_t size) -> void* {
      return size != 0 && count > kAllocationMax / size ? nullptr : malloc(count * size);
    },
    [](void*, void* ptr) { free(ptr); }, nullptr};

// An unbuffered output stream that records every write reaching it.
struct Output {
  std::string data;
  std::vector<size_t> writes;
  FILE* file;
  Output() {
    cookie_io_functions_t io = {};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
      auto* self = static_cast<Output*>(cookie);
      if (self->data.size() + size > kOutputMax) {
        errno = ENOSPC;
        return -1;
      }
      self->data.append(buf, size);
      self->writes.push_back(size);
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", io);
    if (file == nullptr) abort();
    setvbuf(file, nullptr, _IONBF, 0);
  }
  ~Output() { fclose(file); }
};

struct Run {
  std::string failure;
  std::string data;
  std::vector<size_t> writes;
};

Run decode(FILE* input, uint32_t threads) {
  if (input == nullptr) abort();
  Output out;
  lzma_stream stream = LZMA_STREAM_INIT;
  stream.allocator = &kAllocator;
  Run run;
  run.failure =
      thaw::decode_stream<thaw::Format::kXz>(&stream, input, "fuzz.xz", out.file, threads);
  lzma_end(&stream);
  fclose(input);
  fflush(out.file);
  run.data = out.data;
  run.writes = out.writes;
  return run;
}

// A memory stream of `bytes`; fmemopen refuses an empty buffer, and an
// empty pipe reads like /dev/null.
FILE* memory_stream(std::vector<uint8_t>& bytes) {
  return bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
}

// A regular file in memory holding `data`.
FILE* memory_file(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz.xz", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return nullptr;
  }
  return fdopen(fd, "rb");
}

bool same(const Run& a, const Run& b) {
  return a.failure == b.failure && a.data == b.data && a.writes == b.writes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  Run single = decode(memory_stream(copy), 1);
  Run piped = decode(memory_stream(copy), kThreads);
  Run filed = decode(memory_file(data, size), kThreads);
  if (!same(piped, single) || !same(filed, single)) abort();
  return 0;
}
