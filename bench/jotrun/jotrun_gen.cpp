// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the given number of bytes of numbered text lines to standard
// output in 64 KiB writes: a command whose output costs next to nothing to
// produce, so that the benchmark measures the copying side.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s bytes\n", argv[0]);
    return 2;
  }
  long long left = std::atoll(argv[1]);
  constexpr size_t kBlock = 65536;
  std::string block;
  for (int i = 0; block.size() < kBlock; ++i) block += "output line " + std::to_string(i) + "\n";
  block.resize(kBlock);
  while (left > 0) {
    size_t n = left < static_cast<long long>(kBlock) ? static_cast<size_t>(left) : kBlock;
    ssize_t put = write(1, block.data(), n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 1;
    left -= put;
  }
  return 0;
}
