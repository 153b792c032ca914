// SPDX-License-Identifier: GPL-2.0-or-later
// The log file's open. The path is walked one component at a time from
// descriptors, never as a string again, so that nobody can swap a name
// between a check and a use: the link whose owner is checked is the link
// that is read, each directory is entered through the descriptor that was
// looked at, and the file whose type, links and owner are checked is the
// file that is truncated.
#include "log_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace jotrun {
namespace {

constexpr mode_t kLogMode = 0644;
// Symbolic links followed for one path at most, as many as the kernel follows.
constexpr int kMaxLinks = 40;
// Walks of a path that keeps changing under us before giving up for now.
constexpr int kMaxLooks = 100;

// A descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

LogOpen failed(int error) { return {-1, nullptr, error}; }
LogOpen refused(const char* reason) { return {-1, reason, 0}; }

// Puts the components of `path` on `left`, the first one last, so that they
// come off the back in order. A path ending in a slash ends in ".": it names
// a directory, which no log can be.
void push_components(const std::string& path, std::vector<std::string>* left) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (parts.empty() || path.back() == '/') parts.push_back(".");
  left->insert(left->end(), parts.rbegin(), parts.rend());
}

// True when a user other than the caller and root can add or replace
// names in `dir`: only there can a name have been chosen for us.
bool writable_by_others(int dir) {
  struct stat st;
  if (fstat(dir, &st) != 0) return true;
  bool foreign_owner = st.st_uid != geteuid() && st.st_uid != 0;
  return foreign_owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The kernel makes the links of /proc, and some of them (a descriptor's
// link, a process's working directory) name what no path string reaches:
// those are followed by the kernel itself, once their owner has passed.
bool on_proc(int dir) {
  struct statfs fs;
  return fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Judges what was opened; only an acceptable file is truncated. In a
// directory others can write, the name may have been planted: then only a
// regular file of the caller's with no second name will do.
LogOpen accept_opened(ScopedFd& opened, bool created, bool append, bool guarded) {
  struct stat st;
  if (fstat(opened.get(), &st) != 0) return failed(errno);
  if (guarded) {
    if (!S_ISREG(st.st_mode)) return refused(kNotARegularFile);
    // A second link may be a name for a file the caller never meant.
    if (!created && st.st_nlink > 1) return refused(kSeveralLinks);
    if (!created && st.st_uid != geteuid()) return refused(kFileOfAnotherUser);
  }
  if (!created && !append && S_ISREG(st.st_mode) && ftruncate(opened.get(), 0) != 0)
    return failed(errno);
  // O_NONBLOCK only kept a FIFO without a reader from holding up the open.
  int flags = fcntl(opened.get(), F_GETFL);
  if (flags >= 0) fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK);
  return {opened.release(), nullptr, 0};
}

// Why a name that could not be opened for writing is no log file, or null
// when it may become one (a file not writable yet, a FIFO without a reader).
const char* refusal_after_failed_open(int error, int dir, const std::string& name, bool guarded) {
  if (error == EISDIR) return kNotARegularFile;
  if (!guarded) return nullptr;
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? nullptr : kNotARegularFile;
}

// One walk of the path. The steps return a result once the walk is
// decided, and nothing to go on.
class Walk {
 public:
  Walk(const std::string& path, bool append) : append_(append) {
    push_components(path, &left_);
    start_ = path[0] == '/' ? "/" : ".";
  }

  LogOpen run() {
    dir_.reset(open(start_, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_.get() < 0) return failed(errno);
    while (!left_.empty()) {
      std::string name = std::move(left_.back());
      left_.pop_back();
      std::optional<LogOpen> result = left_.empty() ? open_last(name) : enter(name);
      if (result) return *result;
    }
    return failed(ENOENT);  // not reached: the last component always decides
  }

  /// True when a name changed between two looks at it: walk again.
  bool changed() const { return changed_; }

 private:
  // A directory component: entered, or followed if it is a link. Empty to go on.
  std::optional<LogOpen> enter(const std::string& name) {
    ScopedFd next(openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return failed(errno);
    struct stat st;
    if (fstat(next.get(), &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) {
      dir_.reset(next.release());
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return failed(ENOTDIR);
    if (std::optional<LogOpen> stop = pass_link(st)) return stop;
    if (on_proc(dir_.get())) {
      ScopedFd target(openat(dir_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (target.get() < 0) return failed(errno);
      dir_.reset(target.release());
      return std::nullopt;
    }
    return read_link(next.get());
  }

  // The last component: opened (created if absent), or followed if a link.
  // Empty to go on with the link's target.
  std::optional<LogOpen> open_last(const std::string& name) {
    // Never O_TRUNC: nothing is cut before it has been checked. O_NOFOLLOW
    // makes a symbolic link fail with ELOOP, to be judged by its owner first.
    const int flags = O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (append_ ? O_APPEND : 0);
    bool guarded = writable_by_others(dir_.get());
    ScopedFd opened(openat(dir_.get(), name.c_str(), flags));
    bool created = false;
    if (opened.get() < 0 && errno == ENOENT) {
      opened.reset(openat(dir_.get(), name.c_str(), flags | O_CREAT | O_EXCL, kLogMode));
      created = opened.get() >= 0;
      if (!created && errno == EEXIST) return look_again();  // planted meanwhile
    }
    if (opened.get() >= 0) return accept_opened(opened, created, append_, guarded);
    if (errno != ELOOP) {
      int error = errno;
      const char* refusal = refusal_after_failed_open(error, dir_.get(), name, guarded);
      return refusal != nullptr ? refused(refusal) : failed(error);
    }
    ScopedFd link(openat(dir_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (link.get() < 0 || fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode))
      return look_again();  // gone or replaced meanwhile
    if (std::optional<LogOpen> stop = pass_link(st)) return stop;
    if (on_proc(dir_.get())) {
      // What a descriptor's link names has no directory of its own to judge.
      opened.reset(openat(dir_.get(), name.c_str(), flags & ~O_NOFOLLOW));
      if (opened.get() >= 0) return accept_opened(opened, false, append_, false);
      return errno == EISDIR ? refused(kNotARegularFile) : failed(errno);
    }
    return read_link(link.get());
  }

  LogOpen look_again() {
    changed_ = true;
    return failed(EAGAIN);
  }

  // Counts a link about to be followed and checks its owner. Empty if it
  // may be followed.
  std::optional<LogOpen> pass_link(const struct stat& link) {
    if (link.st_uid != geteuid() && link.st_uid != 0) return refused(kLinkOfAnotherUser);
    if (++links_ > kMaxLinks) return failed(ELOOP);
    return std::nullopt;
  }

  // Reads the link behind `link_fd` (the descriptor of the link itself, so
  // a link swapped in after the check is never read) and goes on with its
  // target: from the root, or from the link's own directory. Empty to go on.
  std::optional<LogOpen> read_link(int link_fd) {
    char target[PATH_MAX];
    ssize_t n = readlinkat(link_fd, "", target, sizeof target);
    if (n < 0) return failed(errno);
    if (static_cast<size_t>(n) == sizeof target) return failed(ENAMETOOLONG);
    if (n == 0) return failed(ENOENT);
    if (target[0] == '/') {
      dir_.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (dir_.get() < 0) return failed(errno);
    }
    push_components(std::string(target, static_cast<size_t>(n)), &left_);
    return std::nullopt;
  }

  bool append_;
  const char* start_;
  ScopedFd dir_{-1};               // the directory reached so far
  std::vector<std::string> left_;  // components still to walk, the next one last
  int links_ = 0;                  // links followed so far
  bool changed_ = false;
};

}  // namespace

LogOpen open_log_file(const std::string& path, bool append) {
  if (path.empty()) return failed(ENOENT);
  for (int look = 0; look < kMaxLooks; ++look) {
    Walk walk(path, append);
    LogOpen result = walk.run();
    if (!walk.changed()) return result;
  }
  return failed(EAGAIN);  // the name kept changing: maybe calmer next time
}

}  // namespace jotrun
