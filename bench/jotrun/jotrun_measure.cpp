// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a command and reports, on standard error, the wall time until the
// command itself exits (fg_s), the processor time it and the children it
// waited for used (fg_cpu_s), the wall time until every process it left behind has
// exited too (all_s), the command's own peak resident memory (fg_rss_kb)
// and the largest peak of any of them (max_rss_kb). It becomes the reaper
// of orphaned descendants, so a detached background process is waited for
// and counted as well. With --mkdir DIR it creates DIR once the command
// itself has exited (to let a deferred save proceed).
#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* make_dir = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--mkdir") == 0) {
    make_dir = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: %s [--mkdir dir] command [argument ...]\n", argv[0]);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[first], argv + first);
    perror(argv[first]);
    _exit(127);
  }
  int status = 0;
  rusage own = {};
  while (wait4(pid, &status, 0, &own) < 0 && errno == EINTR) {
  }
  double fg = now() - start;
  if (make_dir != nullptr && mkdir(make_dir, 0755) != 0) perror(make_dir);
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
  double all = now() - start;
  rusage children = {};
  getrusage(RUSAGE_CHILDREN, &children);
  double cpu = own.ru_utime.tv_sec + own.ru_utime.tv_usec / 1e6 + own.ru_stime.tv_sec +
               own.ru_stime.tv_usec / 1e6;
  fprintf(stderr, "fg_s=%.3f fg_cpu_s=%.3f all_s=%.3f fg_rss_kb=%ld max_rss_kb=%ld status=%d\n", fg,
          cpu, all, own.ru_maxrss, children.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}
