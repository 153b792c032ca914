// SPDX-License-Identifier: GPL-2.0-or-later
// Makes sample compressed data for the demonstration and the benchmark:
// compresses standard input to standard output with liblzma's encoders.
//   lzpack xz PRESET [DICT]            an .xz stream (LZMA2, CRC64), one block
//   lzpack xz-mt PRESET [DICT]         the same from the multi-threaded encoder
//                                      (one thread per online processor): blocks
//                                      of 3 x DICT that store their sizes
//   lzpack lzma PRESET [DICT [LC LP PB]]  an .lzma stream
// DICT is in bytes; a suffix k or m multiplies by 1024 or 1048576.
#include <lzma.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBufferSize = 1 << 20;

unsigned long parse_number(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end == 'k') value <<= 10;
  if (*end == 'm') value <<= 20;
  return value;
}

int usage() {
  std::fputs("usage: lzpack xz|xz-mt|lzma PRESET [DICT [LC LP PB]]\n", stderr);
  return 2;
}

// Runs the encoder over all of standard input; 0 on success.
int pump(lzma_stream* stream) {
  static uint8_t in[kBufferSize], out[kBufferSize];
  lzma_action action = LZMA_RUN;
  stream->next_out = out;
  stream->avail_out = sizeof out;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      stream->next_in = in;
      stream->avail_in = std::fread(in, 1, sizeof in, stdin);
      if (std::ferror(stdin)) return 1;
      if (std::feof(stdin)) action = LZMA_FINISH;
    }
    lzma_ret ret = lzma_code(stream, action);
    if (stream->avail_out == 0 || ret == LZMA_STREAM_END) {
      size_t n = sizeof out - stream->avail_out;
      if (std::fwrite(out, 1, n, stdout) != n) return 1;
      stream->next_out = out;
      stream->avail_out = sizeof out;
    }
    if (ret == LZMA_STREAM_END) return std::fflush(stdout) != 0;
    if (ret != LZMA_OK) {
      std::fprintf(stderr, "lzpack: encoder error %d\n", ret);
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 7 || argc == 5 || argc == 6) return usage();
  bool xz_mt = std::strcmp(argv[1], "xz-mt") == 0;
  bool xz = xz_mt || std::strcmp(argv[1], "xz") == 0;
  if (!xz && std::strcmp(argv[1], "lzma") != 0) return usage();
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, static_cast<uint32_t>(parse_number(argv[2])))) return usage();
  if (argc >= 4) options.dict_size = static_cast<uint32_t>(parse_number(argv[3]));
  if (argc == 7) {
    options.lc = static_cast<uint32_t>(parse_number(argv[4]));
    options.lp = static_cast<uint32_t>(parse_number(argv[5]));
    options.pb = static_cast<uint32_t>(parse_number(argv[6]));
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret ret;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (xz_mt) {
    lzma_mt mt = {};
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    mt.threads = online > 1 ? static_cast<uint32_t>(online) : 1;
    mt.block_size = 0;  // the encoder's choice: 3 x the dictionary size
    mt.filters = filters;
    mt.check = LZMA_CHECK_CRC64;
    ret = lzma_stream_encoder_mt(&stream, &mt);
  } else if (xz) {
    ret = lzma_stream_encoder(&stream, filters, LZMA_CHECK_CRC64);
  } else {
    ret = lzma_alone_encoder(&stream, &options);
  }
  if (ret != LZMA_OK) {
    std::fprintf(stderr, "lzpack: cannot set up the encoder (%d)\n", ret);
    return 1;
  }
  int status = pump(&stream);
  lzma_end(&stream);
  return status;
}
