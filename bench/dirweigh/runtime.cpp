// SPDX-License-Identifier: GPL-2.0-or-later
// Times one run of a command for the dirweigh benchmark: prints the wall
// time and the CPU time (user + system) of the child in nanoseconds, so the
// comparison can also be made on CPU time, which other load on a shared
// machine disturbs less, and the child's peak resident memory in KiB.
// Usage: dirweigh_runtime COMMAND [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
long long nanoseconds(const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    std::perror("dirweigh_runtime");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::printf("%lld %lld %ld\n", nanoseconds(end) - nanoseconds(start),
              nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime), usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
