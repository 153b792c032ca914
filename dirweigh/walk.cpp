// SPDX-License-Identifier: GPL-2.0-or-later
// Tree walk by directory descriptor: each directory is opened by name
// relative to its parent and each entry examined by name relative to its
// directory, so no path is ever built and depth does not matter. Several
// walkers share one tree by handing whole subtrees to each other, and all
// of them together stay within the descriptors the process has free.
#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
// How long a walker out of descriptors gives the others to close theirs
// before it gives up the directory: long enough for each to enter its next
// directory, short enough not to stall the walk when that does not help.
constexpr int kSqueezeWaits = 100;
constexpr std::chrono::milliseconds kSqueezePause{1};

// No frame: a descriptor that belongs to none, or nothing to keep open.
constexpr std::size_t kNoFrame = std::numeric_limits<std::size_t>::max();

// What the estimate and the walk read of an entry. statx gives sizes and
// inode numbers in 64 bits whatever the width of off_t and ino_t, and tells
// which directories are mount roots. AT_NO_AUTOMOUNT: looking at an
// automount point must not mount anything, as with lstat.
constexpr unsigned kStatxWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS;
constexpr int kStatxEntry = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// A directory as the walk knows it, checked whenever it is opened again.
struct DirId {
  dev_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const DirId&) const = default;
};

DirId dir_id(const struct statx& stx) {
  return DirId{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
}

// The identity of an open directory, or false with errno set.
bool open_dir_id(int fd, DirId* id) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &stx) != 0) return false;
  *id = dir_id(stx);
  return true;
}

// A directory on which another file system is mounted: the walk leaves it
// out. Only a directory decides this, by being a mount root: an overlay
// shows its files with the devices of the layers holding them but its
// directories with its own, so a file's device says nothing about where the
// walk is. A bind mount of the starting file system is walked through. A
// kernel that does not mark mount roots (before Linux 5.8) leaves the
// device to tell.
bool mounted_elsewhere(const struct statx& stx, dev_t start) {
  if (!S_ISDIR(stx.stx_mode) || dir_id(stx).dev == start) return false;
  if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return true;
  return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// One directory on the way from the walk's start to a subtree.
struct Step {
  std::string name;      // in its parent; for the start, its path as given
  DirId id;              // checked whenever it is opened again
  std::uint64_t prefix;  // bytes of a child's path before the child's name
};

// A directory handed from one walker to another, already open. Its route
// lets the receiver open it again, and any directory above it, after
// closing them for lack of descriptors.
struct Subtree {
  int fd;
  std::vector<Step> route;  // from the walk's start down to this directory
};

// What the walkers of one tree share.
struct Shared {
  std::uint64_t blocksize = 0;
  dev_t dev = 0;          // the starting file system; directories mounted from others are left out
  int walker_budget = 0;  // descriptors one walker may hold
  int walkers = 1;
  std::size_t waiting_max = 0;  // subtrees waiting at most (each holds a descriptor)
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Subtree> waiting;  // guarded by mutex, as are busy and idle
  int busy = 0;                 // walkers at work on a subtree
  int idle = 0;                 // walkers waiting for one
  // Idle walkers no waiting subtree is left for. Read without the lock at
  // every descent: a stale value only delays or hastens one hand-off.
  std::atomic<int> hungry{0};
  // Lowered by a walker that ran out of descriptors with none of its own
  // left to close: from then on no walker holds more.
  std::atomic<int> squeeze{std::numeric_limits<int>::max()};
};

// Lowers the most descriptors any walker holds to `most`.
void squeeze(Shared* shared, int most) {
  int now = shared->squeeze.load(std::memory_order_relaxed);
  while (most < now && !shared->squeeze.compare_exchange_weak(now, most)) {
  }
}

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

void account_status(Counters* counters, std::uint64_t path_length, const struct statx& stx,
                    std::uint64_t blocksize) {
  EntryStatus status;
  status.mode = stx.stx_mode;
  status.size = stx.stx_size;
  status.blocks = stx.stx_blocks;
  account_entry(counters, path_length, &status, blocksize);
}

// One directory on a walker's current path: the route to the subtree it
// took (nothing left to list there), then the directories it entered.
struct Frame {
  int fd = -1;               // -1 while closed to stay within the budget
  DirId id;                  // checked whenever the directory is opened again
  std::uint64_t prefix = 0;  // bytes of a child's path before the child's name
  std::string name;          // name in the parent (the start: its path), to open it again
  std::string names;         // NUL-terminated names of the subdirectories found
  std::vector<std::pair<std::size_t, DirId>> subdirs;  // offset in names, identity
  std::size_t next = 0;                                // first subdirectory not yet walked
};

// Walks subtrees taken from the shared list until the whole tree is done.
// Aligned so that the counters of two walkers never share a cache line.
class alignas(64) Walker {
 public:
  explicit Walker(Shared* shared)
      : shared_(shared), buffer_(new char[kDirentBufferBytes]), budget_(shared->walker_budget) {}
  void work();
  const Counters& counters() const { return counters_; }
  int error() const { return error_; }

 private:
  void walk_subtree(const Subtree& top);
  void list(std::size_t level);
  void examine(Frame* dir, const char* name);
  void descend(std::size_t parent);
  bool reopen(std::size_t level);
  static int open_child(int dirfd, const char* name, const DirId& id);
  int open_dir(int dirfd, const char* name, const DirId& id, std::size_t keep);
  bool close_one(std::size_t keep);
  void make_room(int needed, std::size_t keep);
  void close_frame(std::size_t level);
  void share();
  // The budget, lowered by a squeeze.
  int budget() const { return std::min(budget_, shared_->squeeze.load(std::memory_order_relaxed)); }
  void fail(int err) {
    if (error_ == 0) error_ = err;
  }

  Shared* shared_;
  std::unique_ptr<char[]> buffer_;  // getdents64 records
  std::vector<Frame> frames_;       // [0, depth_) is the current path; kept for reuse
  std::size_t depth_ = 0;
  std::size_t floor_ = 0;       // frame of the subtree's top; those above are its route
  int budget_;                  // descriptors this walker may hold
  int open_ = 0;                // descriptors held: open frames and a step of reopen()
  std::size_t first_open_ = 0;  // frames [0, first_open_) are all closed
  std::size_t first_left_ = 0;  // frames [floor_, first_left_) have no subdirectory left
  Counters counters_;
  int error_ = 0;  // first failure met
};

// Opens a subdirectory and makes sure it is the one examined earlier: a
// directory renamed or replaced meanwhile would count the wrong tree.
int Walker::open_child(int dirfd, const char* name, const DirId& id) {
  int fd = openat(dirfd, name, kOpenDirectory);
  if (fd < 0) return -1;
  DirId opened;
  int err = open_dir_id(fd, &opened) ? 0 : errno;
  if (err == 0 && opened != id) err = ESTALE;
  if (err == 0) return fd;
  close(fd);
  errno = err;
  return -1;
}

// open_child, and when the process has run out of descriptors after all
// (the limit was lowered while the walk ran, or the whole system is short
// of open files), closes held directories other than `keep` one at a time
// and tries again, keeping that much lower for the rest of the walk. With
// none of its own left to close, it asks the other walkers to hold no more
// than it does and waits for them a moment. Fails with EMFILE or ENFILE when
// that did not help either.
int Walker::open_dir(int dirfd, const char* name, const DirId& id, std::size_t keep) {
  for (int waits = 0;;) {
    int fd = open_child(dirfd, name, id);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    const int err = errno;
    if (close_one(keep)) {
      budget_ = std::min(budget_, open_ + 1);
      continue;
    }
    if (shared_->walkers == 1 || waits++ == kSqueezeWaits) {
      errno = err;
      return -1;
    }
    squeeze(shared_, std::max(open_ + 1, 2));  // two let every walker go on
    std::this_thread::sleep_for(kSqueezePause);
  }
}

void Walker::close_frame(std::size_t level) {
  close(frames_[level].fd);
  frames_[level].fd = -1;
  --open_;
}

// Closes the open directory nearest the top (it is needed again last),
// other than `keep`; false when there is none.
bool Walker::close_one(std::size_t keep) {
  while (first_open_ < depth_ && frames_[first_open_].fd < 0) ++first_open_;
  for (std::size_t level = first_open_; level < depth_; ++level) {
    if (level != keep && frames_[level].fd >= 0) {
      close_frame(level);
      return true;
    }
  }
  return false;
}

// Closes directories until `needed` more descriptors fit in the budget.
void Walker::make_room(int needed, std::size_t keep) {
  while (open_ + needed > budget() && close_one(keep)) {
  }
}

// Opens a closed directory again, walking down by name from the nearest
// open one above it (from the walk's start, by its path, when none is) and
// checking every step; the directories just above it stay open as far as
// the budget allows, since the walk comes back to them next. Two
// descriptors are enough: the step it stands on and the next. On failure
// the rest of that directory is given up.
bool Walker::reopen(std::size_t level) {
  std::size_t first = level;
  while (first > 0 && frames_[first - 1].fd < 0) --first;
  std::size_t fd_frame = first > 0 ? first - 1 : kNoFrame;  // the frame holding fd
  make_room(2, fd_frame);
  const std::size_t spare = static_cast<std::size_t>(std::max(budget() - open_ - 2, 0));
  int fd = first > 0 ? frames_[first - 1].fd : AT_FDCWD;
  for (std::size_t i = first; i <= level; ++i) {
    int next = open_dir(fd, frames_[i].name.c_str(), frames_[i].id, fd_frame);
    int err = errno;
    if (fd_frame == kNoFrame && fd != AT_FDCWD) {  // a step not kept open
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
    fd_frame = kNoFrame;
    if (i == level || level - i <= spare) {
      frames_[i].fd = next;
      fd_frame = i;
      first_open_ = std::min(first_open_, i);
    }
  }
  return true;
}

void Walker::examine(Frame* dir, const char* name) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  const std::size_t length = std::strlen(name);
  const std::uint64_t path_length = dir->prefix + length;
  struct statx stx;
  if (statx(dir->fd, name, kStatxEntry, kStatxWanted, &stx) != 0) {
    // A directory that may be listed but not searched, or an entry gone
    // since it was listed: it still costs its inode and its name.
    if (errno != EACCES && errno != ENOENT) fail(errno);
    account_entry(&counters_, path_length, nullptr, shared_->blocksize);
    return;
  }
  if (mounted_elsewhere(stx, shared_->dev)) return;
  account_status(&counters_, path_length, stx, shared_->blocksize);
  if (S_ISDIR(stx.stx_mode)) {
    dir->subdirs.emplace_back(dir->names.size(), dir_id(stx));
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
      // A directory that opens but may not be listed (a process's
      // map_files in /proc, say), one removed since it was opened, or the
      // network folder of a process that has exited (/proc answers EINVAL)
      // is as unreadable as one that does not open: what was counted
      // stays, nothing more inside is.
      if (errno != EACCES && errno != ENOENT && errno != EINVAL) fail(errno);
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
  const auto [offset, id] = frames_[parent].subdirs[frames_[parent].next++];
  int fd = open_dir(frames_[parent].fd, frames_[parent].names.c_str() + offset, id, parent);
  if (fd < 0) {
    // Unreadable, or gone since it was listed (a process that exited,
    // under /proc): counted as a directory already, with nothing inside.
    if (errno != EACCES && errno != ENOENT) fail(errno);
    return;
  }
  if (frames_.size() == depth_) frames_.emplace_back();  // may move the frames
  Frame& up = frames_[parent];
  Frame& child = frames_[depth_];
  child.fd = fd;
  child.id = id;
  child.name.assign(up.names.c_str() + offset);
  child.prefix = up.prefix + child.name.size() + 1;
  ++open_;
  first_open_ = std::min(first_open_, depth_);
  list(depth_++);
}

// Hands an idle walker the next subdirectory of the directory nearest the
// top that has some left: the biggest piece of work likely to be on offer.
// The descriptor it is handed with counts among the waiting ones, not in
// this walker's budget.
void Walker::share() {
  while (first_left_ < depth_ && frames_[first_left_].next == frames_[first_left_].subdirs.size()) {
    ++first_left_;
  }
  const std::size_t level = first_left_;
  if (level >= depth_) return;  // frames past the path are left over from earlier
  if (frames_[level].fd < 0 && !reopen(level)) return;
  Frame& dir = frames_[level];
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->waiting.size() >= shared_->waiting_max) return;
  const auto [offset, id] = dir.subdirs.back();
  const char* name = dir.names.c_str() + offset;
  int fd = open_child(dir.fd, name, id);
  if (fd < 0) {
    // Out of descriptors: this walker will walk it itself.
    if (errno == EMFILE || errno == ENFILE) return;
    dir.subdirs.pop_back();
    if (errno != EACCES && errno != ENOENT) fail(errno);
    return;
  }
  dir.subdirs.pop_back();
  Subtree top{fd, {}};
  top.route.reserve(level + 2);
  for (std::size_t i = 0; i <= level; ++i) {
    top.route.push_back(Step{frames_[i].name, frames_[i].id, frames_[i].prefix});
  }
  top.route.push_back(Step{name, id, dir.prefix + std::strlen(name) + 1});
  shared_->waiting.push_back(std::move(top));
  update_hungry(shared_);
  shared_->wake.notify_one();
}

void Walker::walk_subtree(const Subtree& top) {
  const std::size_t steps = top.route.size();
  if (frames_.size() < steps) frames_.resize(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    Frame& frame = frames_[i];
    frame.fd = -1;
    frame.id = top.route[i].id;
    frame.prefix = top.route[i].prefix;
    frame.name = top.route[i].name;
    frame.names.clear();
    frame.subdirs.clear();
    frame.next = 0;
  }
  floor_ = steps - 1;
  frames_[floor_].fd = top.fd;
  depth_ = steps;
  open_ = 1;
  first_open_ = floor_;
  first_left_ = floor_;
  list(floor_);
  while (depth_ > floor_) {
    if (shared_->hungry.load(std::memory_order_relaxed) > 0) share();
    const std::size_t level = depth_ - 1;
    if (frames_[level].next < frames_[level].subdirs.size()) {
      descend(level);
    } else {
      if (frames_[level].fd >= 0) close_frame(level);
      --depth_;
    }
  }
  // Directories of the route opened again on the way.
  for (std::size_t i = 0; i < floor_; ++i) {
    if (frames_[i].fd >= 0) close_frame(i);
  }
}

void Walker::work() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  for (;;) {
    if (!shared_->waiting.empty()) {
      Subtree top = std::move(shared_->waiting.front());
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

// Descriptor numbers free below the process's limit, counted up to
// `wanted`: what the walk may open, whatever the program or its starter
// holds open already.
int free_descriptors(int wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max());
  int free = 0;
  for (rlim_t fd = 0; fd < end && free < wanted; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0 && errno == EBADF) ++free;
  }
  return free;
}

}  // namespace

WalkPlan plan_walk(int threads, int descriptors) {
  descriptors = std::clamp(descriptors, 0, kWalkDescriptors);
  WalkPlan plan;
  // Fewer walkers, each with enough descriptors not to spend its time
  // opening directories again, rather than many starved ones.
  plan.walkers =
      std::clamp(std::min(threads, descriptors / (kWalkerDescriptorsMin + 1)), 1, kWalkersMax);
  // Each walker's share, less one descriptor per subtree waiting to be
  // taken; a lone walker hands nothing on.
  plan.walker_budget =
      plan.walkers == 1 ? descriptors : (descriptors - plan.walkers) / plan.walkers;
  return plan;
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
  struct statx stx;
  if (statx(AT_FDCWD, start.c_str(), kStatxEntry, kStatxWanted, &stx) != 0) return -1;
  account_status(counters, length, stx, blocksize);
  if (!S_ISDIR(stx.stx_mode)) return 0;
  const DirId id = dir_id(stx);

  const WalkPlan plan = plan_walk(threads, free_descriptors(kWalkDescriptors));
  Shared shared;
  shared.blocksize = blocksize;
  shared.dev = id.dev;
  int fd = open(start.c_str(), kOpenDirectory);
  if (fd < 0) return errno == EACCES ? 0 : -1;  // unreadable: one directory, nothing inside
  // Replaced between the look and the open: not the directory counted above.
  DirId opened;
  int err = open_dir_id(fd, &opened) ? 0 : errno;
  if (err == 0 && opened != id) err = ESTALE;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  shared.walker_budget = plan.walker_budget;
  shared.walkers = plan.walkers;
  shared.waiting_max = static_cast<std::size_t>(plan.walkers);
  shared.waiting.push_back(Subtree{fd, {Step{start, id, length + (start.back() == '/' ? 0 : 1)}}});

  int error = walk_walkers(&shared, plan.walkers, counters);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace dirweigh
