// SPDX-License-Identifier: GPL-2.0-or-later
// Reference decoder for the thawcat/thawold benchmark: reads the whole
// compressed file into memory, then decodes it with one lzma_code loop over
// large buffers (the output is counted and dropped). This is the library's
// own speed, the limit for any stream-based filter.
//
// Usage: thaw_reference xz|lzma FILE
// Prints "<decoded bytes> <peak decoder memory in bytes>" on standard output.
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kOutputBuffer = 16u << 20;

bool read_whole(const char* path, std::vector<uint8_t>& data) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  data.resize(st.st_size);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t got = read(fd, data.data() + done, data.size() - done);
    if (got <= 0) break;
    done += got;
  }
  close(fd);
  return done == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "xz") != 0 && strcmp(argv[1], "lzma") != 0)) {
    fprintf(stderr, "usage: %s xz|lzma FILE\n", argv[0]);
    return 2;
  }
  bool xz = strcmp(argv[1], "xz") == 0;
  std::vector<uint8_t> input;
  if (!read_whole(argv[2], input)) {
    perror(argv[2]);
    return 1;
  }
  std::vector<uint8_t> output(kOutputBuffer);

  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret ret = xz ? lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED)
                    : lzma_alone_decoder(&stream, UINT64_MAX);
  if (ret != LZMA_OK) {
    fprintf(stderr, "decoder initialisation failed: %d\n", ret);
    return 1;
  }
  stream.next_in = input.data();
  stream.avail_in = input.size();
  uint64_t decoded = 0, peak_memory = 0;
  do {
    stream.next_out = output.data();
    stream.avail_out = output.size();
    ret = lzma_code(&stream, LZMA_FINISH);
    decoded += output.size() - stream.avail_out;
    uint64_t used = lzma_memusage(&stream);
    if (used > peak_memory) peak_memory = used;
  } while (ret == LZMA_OK);
  if (ret != LZMA_STREAM_END) {
    fprintf(stderr, "decoding failed: %d\n", ret);
    return 1;
  }
  lzma_end(&stream);
  printf("%" PRIu64 " %" PRIu64 "\n", decoded, peak_memory);
  return 0;
}
