// SPDX-License-Identifier: GPL-2.0-or-later
// The log file's open. Each step works on what it has opened, not on the
// path again, so that nobody can swap the name between a check and a use:
// the link whose owner is checked is the link that is read, and the file
// whose type, links and owner are checked is the file that is truncated.
#include "log_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jotrun {
namespace {

constexpr mode_t kLogMode = 0644;
// Symbolic links followed for one path at most, as many as the kernel follows.
constexpr int kMaxLinks = 40;
// Looks at a name that keeps changing under us before giving up for now.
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

// Splits `path` into the directory holding its last component and that
// component ("." for a path ending in a slash: the directory itself).
void split_path(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
    if (name->empty()) *name = ".";
  }
}

// Judges what was opened; only an acceptable file is truncated.
LogOpen accept_opened(ScopedFd& opened, bool created, bool append) {
  struct stat st;
  if (fstat(opened.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return refused(kNotARegularFile);
  if (!created) {
    // A second link may be a name for a file the caller never meant.
    if (st.st_nlink > 1) return refused(kSeveralLinks);
    if (st.st_uid != geteuid()) return refused(kFileOfAnotherUser);
    if (!append && ftruncate(opened.get(), 0) != 0) return failed(errno);
  }
  // O_NONBLOCK only kept a planted FIFO from holding up the open.
  int flags = fcntl(opened.get(), F_GETFL);
  if (flags >= 0) fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK);
  return {opened.release(), nullptr, 0};
}

// Why an existing name that could not be opened for writing is no log file,
// or null when it may become one (a regular file not writable yet, say).
const char* refusal_after_failed_open(int dir_fd, const std::string& name) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? nullptr : kNotARegularFile;
}

}  // namespace

LogOpen open_log_file(const std::string& path, bool append) {
  if (path.empty()) return failed(ENOENT);
  // Never O_TRUNC: nothing is cut before it has been checked. O_NOFOLLOW
  // makes a symbolic link fail with ELOOP, to be judged by its owner first.
  const int flags = O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : 0);
  std::string current = path;
  ScopedFd base(AT_FDCWD);  // where a relative `current` starts
  int links = 0;
  for (int look = 0; look < kMaxLooks; ++look) {
    std::string dir, name;
    split_path(current, &dir, &name);
    ScopedFd dir_fd(openat(base.get(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return failed(errno);

    ScopedFd opened(openat(dir_fd.get(), name.c_str(), flags));
    bool created = false;
    if (opened.get() < 0 && errno == ENOENT) {
      opened.reset(openat(dir_fd.get(), name.c_str(), flags | O_CREAT | O_EXCL, kLogMode));
      created = opened.get() >= 0;
      if (!created && errno == EEXIST) continue;  // planted meanwhile: look again
    }
    if (opened.get() >= 0) return accept_opened(opened, created, append);
    if (errno != ELOOP) {
      int error = errno;
      const char* refusal = refusal_after_failed_open(dir_fd.get(), name);
      return refusal != nullptr ? refused(refusal) : failed(error);
    }

    // A symbolic link: the descriptor of the link itself is what is judged
    // and read, so a link swapped in after the check is never followed.
    ScopedFd link(openat(dir_fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (link.get() < 0 || fstat(link.get(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISLNK(st.st_mode)) continue;                           // replaced meanwhile
    if (st.st_uid != geteuid() && st.st_uid != 0) return refused(kLinkOfAnotherUser);
    if (++links > kMaxLinks) return failed(ELOOP);
    char target[PATH_MAX];
    ssize_t n = readlinkat(link.get(), "", target, sizeof target);
    if (n < 0) return failed(errno);
    if (static_cast<size_t>(n) == sizeof target) return failed(ENAMETOOLONG);
    current.assign(target, static_cast<size_t>(n));
    base.reset(dir_fd.release());  // a relative target starts at its link's directory
  }
  return failed(EAGAIN);  // the name kept changing: maybe calmer next time
}

}  // namespace jotrun
