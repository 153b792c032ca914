// SPDX-License-Identifier: GPL-2.0-or-later
// Tree walk by directory descriptor: each directory is opened by name
// relative to its parent and each entry examined by name relative to its
// directory, so no path is ever built and depth does not matter. Several
// walkers share one tree by handing whole subtrees to each other.
#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dirweigh {
namespace {

// Bytes asked of getdents64 at a time: some hundreds of entries per call.
constexpr std::size_t kDirentBufferBytes = 32768;
// O_NOFOLLOW: a directory swapped for a symbolic link is not walked through.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory handed from one walker to another, already open.
struct Subtree {
  int fd;
  ino_t ino;
  std::uint64_t prefix;  // bytes of a child's path before the child's name
};

// What the walkers of one tree share.
struct Shared {
  std::uint64_t blocksize = 0;
  dev_t dev = 0;                // the starting file system; entries on others are left out
  int walker_budget = 0;        // descriptors one walker may hold
  std::size_t waiting_max = 0;  // subtrees waiting at most (each holds a descriptor)
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Subtree> waiting;  // guarded by mutex, as are busy and idle
  int busy = 0;                 // walkers at work on a subtree
  int idle = 0;                 // walkers waiting for one
  // Idle walkers no waiting subtree is left for. Read without the lock at
  // every descent: a stale value only delays or hastens one hand-off.
  std::atomic<int> hungry{0};
};

// Called with the mutex held whenever waiting or idle changes.
void update_hungry(Shared* shared) {
  int unserved = shared->idle - static_cast<int>(shared->waiting.size());
  shared->hungry.store(std::max(unserved, 0), std::memory_order_relaxed);
}

void add_counters(Counters* sum, const Counters& part) {
  sum->dirsize += part.dirsize;
  sum->fullblocks += part.fullblocks;
  sum->isize += part.isize;
  sum->regular_files += part.regular_files;
  sum->symbolic_links += part.symbolic_links;
  sum->directories += part.directories;
  sum->special_files += part.special_files;
}

void account_status(Counters* counters, std::uint64_t path_length, const struct stat& st,
                    std::uint64_t blocksize) {
  EntryStatus status;
  status.mode = st.st_mode;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.blocks = static_cast<std::uint64_t>(st.st_blocks);
  account_entry(counters, path_length, &status, blocksize);
}

// One directory on a walker's current path.
struct Frame {
  int fd = -1;               // -1 while closed to stay within the budget
  ino_t ino = 0;             // checked whenever the directory is opened again
  std::uint64_t prefix = 0;  // bytes of a child's path before the child's name
  std::string name;          // name in the parent, to open it again
  std::string names;         // NUL-terminated names of the subdirectories found
  std::vector<std::pair<std::size_t, ino_t>> subdirs;  // offset in names, inode
  std::size_t next = 0;                                // first subdirectory not yet walked
};

// Walks subtrees taken from the shared list until the whole tree is done.
// Aligned so that the counters of two walkers never share a cache line.
class alignas(64) Walker {
 public:
  explicit Walker(Shared* shared) : shared_(shared), buffer_(new char[kDirentBufferBytes]) {}
  void work();
  const Counters& counters() const { return counters_; }
  int error() const { return error_; }

 private:
  void walk_subtree(const Subtree& top);
  void list(std::size_t level);
  void examine(Frame* dir, const char* name);
  void descend(std::size_t parent);
  bool reopen(std::size_t level);
  int open_child(int dirfd, const char* name, ino_t ino) const;
  void make_room(int needed, std::size_t keep);
  void close_frame(std::size_t level);
  void share();
  void fail(int err) {
    if (error_ == 0) error_ = err;
  }

  Shared* shared_;
  std::unique_ptr<char[]> buffer_;  // getdents64 records
  std::vector<Frame> frames_;       // [0, depth_) is the current path; kept for reuse
  std::size_t depth_ = 0;
  int open_ = 0;                // frames holding a descriptor
  std::size_t first_open_ = 1;  // frames [1, first_open_) are all closed
  std::size_t first_left_ = 0;  // frames [0, first_left_) have no subdirectory left
  Counters counters_;
  int error_ = 0;  // first failure met
};

// Opens a subdirectory and makes sure it is the one examined earlier: a
// directory renamed or replaced meanwhile would count the wrong tree.
int Walker::open_child(int dirfd, const char* name, ino_t ino) const {
  int fd = openat(dirfd, name, kOpenDirectory);
  if (fd < 0) return -1;
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && (st.st_dev != shared_->dev || st.st_ino != ino)) err = ESTALE;
  if (err == 0) return fd;
  close(fd);
  errno = err;
  return -1;
}

void Walker::close_frame(std::size_t level) {
  close(frames_[level].fd);
  frames_[level].fd = -1;
  --open_;
}

// Closes the directories nearest the top of the subtree (they are needed
// again last) until `needed` more descriptors fit in the budget. The
// subtree's own top is never closed: it has no parent to reopen it from.
void Walker::make_room(int needed, std::size_t keep) {
  for (std::size_t level = first_open_; open_ + needed > shared_->walker_budget && level < depth_;
       ++level) {
    if (level != keep && frames_[level].fd >= 0) close_frame(level);
  }
  while (first_open_ < depth_ && frames_[first_open_].fd < 0) ++first_open_;
}

// Opens a closed directory again, walking down by name from the nearest
// open one and checking every step; the directories just above it stay open
// as far as the budget allows, since the walk comes back to them next. On
// failure the rest of that directory is given up.
bool Walker::reopen(std::size_t level) {
  std::size_t base = level;
  while (frames_[base].fd < 0) --base;  // the top of the subtree is always open
  make_room(2, base);
  const std::size_t spare =
      static_cast<std::size_t>(std::max(shared_->walker_budget - open_ - 2, 0));
  int fd = frames_[base].fd;
  for (std::size_t i = base + 1; i <= level; ++i) {
    int next = open_child(fd, frames_[i].name.c_str(), frames_[i].ino);
    int err = errno;
    if (i - 1 > base && frames_[i - 1].fd != fd) {  // a step not kept open
      close(fd);
      --open_;
    }
    if (next < 0) {
      fail(err);
      frames_[level].next = frames_[level].subdirs.size();
      return false;
    }
    ++open_;
    fd = next;
    if (i < level && level - i <= spare) {
      frames_[i].fd = next;
      first_open_ = std::min(first_open_, i);
    }
  }
  frames_[level].fd = fd;
  first_open_ = std::min(first_open_, level);
  return true;
}

void Walker::examine(Frame* dir, const char* name) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  const std::size_t length = std::strlen(name);
  const std::uint64_t path_length = dir->prefix + length;
  struct stat st;
  if (fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A directory that may be listed but not searched, or an entry gone
    // since it was listed: it still costs its inode and its name.
    if (errno != EACCES && errno != ENOENT) fail(errno);
    account_entry(&counters_, path_length, nullptr, shared_->blocksize);
    return;
  }
  if (st.st_dev != shared_->dev) return;  // a mount point: another file system
  account_status(&counters_, path_length, st, shared_->blocksize);
  if (S_ISDIR(st.st_mode)) {
    dir->subdirs.emplace_back(dir->names.size(), st.st_ino);
    dir->names.append(name, length + 1);
  }
}

// Counts every entry of an open directory and notes its subdirectories.
void Walker::list(std::size_t level) {
  Frame* dir = &frames_[level];
  first_left_ = std::min(first_left_, level);
  dir->names.clear();
  dir->subdirs.clear();
  dir->next = 0;
  for (;;) {
    ssize_t got = getdents64(dir->fd, buffer_.get(), kDirentBufferBytes);
    if (got == 0) return;
    if (got < 0) {
      fail(errno);
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + at);
      at += entry->d_reclen;
      examine(dir, entry->d_name);
    }
  }
}

// Enters the next subdirectory of the deepest directory.
void Walker::descend(std::size_t parent) {
  if (frames_[parent].fd < 0 && !reopen(parent)) return;
  make_room(1, parent);
  const auto [offset, ino] = frames_[parent].subdirs[frames_[parent].next++];
  int fd = open_child(frames_[parent].fd, frames_[parent].names.c_str() + offset, ino);
  if (fd < 0) {
    // Unreadable: counted as a directory already, with nothing inside.
    if (errno != EACCES) fail(errno);
    return;
  }
  if (frames_.size() == depth_) frames_.emplace_back();  // may move the frames
  Frame& up = frames_[parent];
  Frame& child = frames_[depth_];
  child.fd = fd;
  child.ino = ino;
  child.name.assign(up.names.c_str() + offset);
  child.prefix = up.prefix + child.name.size() + 1;
  ++open_;
  first_open_ = std::min(first_open_, depth_);
  list(depth_++);
}

// Hands an idle walker the next subdirectory of the directory nearest the
// top that has some left: the biggest piece of work likely to be on offer.
void Walker::share() {
  while (first_left_ < depth_ && frames_[first_left_].next == frames_[first_left_].subdirs.size()) {
    ++first_left_;
  }
  const std::size_t level = first_left_;
  if (level >= depth_) return;  // frames past the path are left over from earlier
  if (frames_[level].fd < 0 && !reopen(level)) return;
  make_room(1, level);
  Frame& dir = frames_[level];
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->waiting.size() >= shared_->waiting_max) return;
  const auto [offset, ino] = dir.subdirs.back();
  dir.subdirs.pop_back();
  const char* name = dir.names.c_str() + offset;
  int fd = open_child(dir.fd, name, ino);
  if (fd < 0) {
    if (errno != EACCES) fail(errno);
    return;
  }
  shared_->waiting.push_back(Subtree{fd, ino, dir.prefix + std::strlen(name) + 1});
  update_hungry(shared_);
  shared_->wake.notify_one();
}

void Walker::walk_subtree(const Subtree& top) {
  if (frames_.empty()) frames_.emplace_back();
  frames_[0].fd = top.fd;
  frames_[0].ino = top.ino;
  frames_[0].prefix = top.prefix;
  depth_ = 1;
  open_ = 1;
  first_open_ = 1;
  first_left_ = 0;
  list(0);
  while (depth_ > 0) {
    if (shared_->hungry.load(std::memory_order_relaxed) > 0) share();
    const std::size_t level = depth_ - 1;
    if (frames_[level].next < frames_[level].subdirs.size()) {
      descend(level);
    } else {
      if (frames_[level].fd >= 0) close_frame(level);
      --depth_;
    }
  }
}

void Walker::work() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  for (;;) {
    if (!shared_->waiting.empty()) {
      Subtree top = shared_->waiting.front();
      shared_->waiting.pop_front();
      ++shared_->busy;
      update_hungry(shared_);
      lock.unlock();
      walk_subtree(top);
      lock.lock();
      --shared_->busy;
      continue;
    }
    if (shared_->busy == 0) break;  // nothing waiting and nobody left to hand out more
    ++shared_->idle;
    update_hungry(shared_);
    shared_->wake.wait(lock);
    --shared_->idle;
    update_hungry(shared_);
  }
  shared_->wake.notify_all();  // the walk is over for everyone
}

// Runs the walkers over the subtree of an open starting directory.
int walk_walkers(Shared* shared, int walkers, Counters* counters) {
  std::vector<std::unique_ptr<Walker>> crew;
  for (int i = 0; i < walkers; ++i) crew.push_back(std::make_unique<Walker>(shared));
  std::vector<std::thread> helpers;
  for (int i = 1; i < walkers; ++i) {
    try {
      helpers.emplace_back(&Walker::work, crew[i].get());
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the walkers started share the tree
    }
  }
  crew[0]->work();
  for (std::thread& helper : helpers) helper.join();
  int error = 0;
  for (const auto& walker : crew) {
    add_counters(counters, walker->counters());
    if (error == 0) error = walker->error();
  }
  return error;
}

}  // namespace

int online_processors() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp<long>(count, 1, std::numeric_limits<int>::max()));
}

int walk_tree(const char* root, std::uint64_t blocksize, int threads, Counters* counters) {
  std::size_t length = std::strlen(root);
  if (length == 0) {
    errno = ENOENT;
    return -1;
  }
  // Trailing slashes are dropped ("t/" is walked and named as "t"), except
  // from "/" itself.
  while (length > 1 && root[length - 1] == '/') --length;
  const std::string start(root, length);
  struct stat st;
  if (lstat(start.c_str(), &st) != 0) return -1;
  account_status(counters, length, st, blocksize);
  if (!S_ISDIR(st.st_mode)) return 0;

  Shared shared;
  shared.blocksize = blocksize;
  shared.dev = st.st_dev;
  int fd = open(start.c_str(), kOpenDirectory);
  if (fd < 0) return errno == EACCES ? 0 : -1;  // unreadable: one directory, nothing inside
  // Replaced between the look and the open: not the directory counted above.
  struct stat opened;
  int err = fstat(fd, &opened) != 0 ? errno : 0;
  if (err == 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) err = ESTALE;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  const int walkers = std::clamp(threads, 1, kWalkersMax);
  // Each walker's share, less one descriptor per subtree waiting to be taken.
  shared.walker_budget = (kWalkDescriptors - walkers) / walkers;
  shared.waiting_max = static_cast<std::size_t>(walkers);
  shared.waiting.push_back(Subtree{fd, st.st_ino, length + (start.back() == '/' ? 0 : 1)});

  int error = walk_walkers(&shared, walkers, counters);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace dirweigh
