// SPDX-License-Identifier: GPL-2.0-or-later
// Makes the benchmark tree of dirweigh quickly: `dirs` directories of
// `per_dir` entries each, mostly empty files, with some small files, some
// symbolic links (short and long) and some empty subdirectories.
// Usage: dirweigh_gentree ROOT DIRS PER_DIR; prints the number of entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT DIRS PER_DIR\n", argv[0]);
    return 2;
  }
  const long dirs = std::atol(argv[2]);
  const long per_dir = std::atol(argv[3]);
  if (mkdir(argv[1], 0755) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  int root = open(argv[1], O_RDONLY | O_DIRECTORY);
  const std::string payload(300, 'p');
  const std::string long_target(120, 't');
  long entries = 1;
  char name[64];
  for (long d = 0; d < dirs; ++d) {
    std::snprintf(name, sizeof name, "dir%04ld", d);
    if (mkdirat(root, name, 0755) != 0) {
      std::perror(name);
      return 1;
    }
    int dfd = openat(root, name, O_RDONLY | O_DIRECTORY);
    ++entries;
    for (long i = 0; i < per_dir; ++i, ++entries) {
      std::snprintf(name, sizeof name, "entry-%06ld", i);
      int ok;
      switch (i % 20) {
        case 0:
          ok = mkdirat(dfd, name, 0755);
          break;
        case 1:
          ok = symlinkat("entry-000002", dfd, name);
          break;
        case 2:
          ok = symlinkat(long_target.c_str(), dfd, name);
          break;
        default: {
          int fd = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
          ok = fd < 0 ? -1 : 0;
          if (fd >= 0 && i % 20 < 5) {
            ok = write(fd, payload.data(), payload.size()) == ssize_t(payload.size()) ? 0 : -1;
          }
          if (fd >= 0) close(fd);
        }
      }
      if (ok != 0) {
        std::perror(name);
        return 1;
      }
    }
    close(dfd);
  }
  close(root);
  std::printf("%ld\n", entries);
  return 0;
}
