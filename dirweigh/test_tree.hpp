// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for dirweigh: trees of every kind of entry, a damaged file
// system image, and the estimate of a tree computed independently from
// lstat values.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs_image.hpp"
#include "run.hpp"

namespace dwtest {

inline const std::string kUsage =
    "Usage: dirweigh [opts] directory [directory ...]\n"
    "\t-b blocksize (fundamental filesystem blocksize)\n"
    "\t-i logsize (internal log size)\n"
    "\t-e logsize (external log size)\n"
    "\t-v prints more verbose messages\n"
    "\t-V prints version and exits\n"
    "\t-h prints this usage message\n"
    "\n"
    "Note:\tblocksize may have 'k' appended to indicate x1024\n"
    "\tlogsize may also have 'm' appended to indicate (1024 x 1024)\n";

inline const std::string kHeader =
    "directory                               bsize   blocks    megabytes    logsize\n";

inline std::string format(const char* fmt, auto... values) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, values...);
  return buf;
}

// The expected counters of a tree, added up here from lstat values of the
// paths the test made, as the walk will name them. The 64-bit status calls
// read sizes past 2 GiB whatever the width of off_t.
struct Tally {
  std::uint64_t bs;
  std::uint64_t dirsize = 0, fullblocks = 0, isize = 0;
  std::uint64_t files = 0, links = 0, dirs = 0, specials = 0;

  void add(const std::string& cwd, const std::string& path) {
    struct stat64 st;
    ASSERT_EQ(lstat64((cwd + "/" + path).c_str(), &st), 0) << path;
    add_status(path, &st);
  }
  // An entry whose status the walk cannot read: inode and name only.
  void add_status(const std::string& path, const struct stat64* st) { add_length(path.size(), st); }
  // The same for an entry known by the length of its path alone.
  void add_length(std::uint64_t path_length, const struct stat64* st) {
    isize += 256;
    dirsize += path_length + 24;
    if (st == nullptr) return;
    std::uint64_t size = st->st_size;
    if (S_ISREG(st->st_mode)) {
      std::uint64_t bytes = st->st_blocks * 512ull;
      fullblocks += (bytes + bs - 1) / bs + (bytes < size ? 1 : 0);
      files++;
    } else if (S_ISLNK(st->st_mode)) {
      fullblocks += size > 75 ? (size + bs - 1) / bs : 0;
      links++;
    } else if (S_ISDIR(st->st_mode)) {
      dirsize += size >= bs ? 2 * bs : bs;
      dirs++;
    } else {
      specials++;
    }
  }
  std::uint64_t blocks(std::uint64_t internal_log_bytes) const {
    return isize / bs + fullblocks + dirsize / bs + 137 + isize / 256 / bs +
           internal_log_bytes / bs;
  }
  std::string counters() const {
    return format("dirsize=%llu\nfullblocks=%llu\nisize=%llu\n", (unsigned long long)dirsize,
                  (unsigned long long)fullblocks, (unsigned long long)isize) +
           format("%llu regular files\n%llu symbolic links\n%llu directories\n%llu special files\n",
                  (unsigned long long)files, (unsigned long long)links, (unsigned long long)dirs,
                  (unsigned long long)specials);
  }
  std::string row(const std::string& name, std::uint64_t logsize, bool internal) const {
    std::uint64_t b = blocks(internal ? logsize : 0);
    return format("%-39s %5llu %8llu %10.1fMB %10llu\n", name.c_str(), (unsigned long long)bs,
                  (unsigned long long)b, double(b) * double(bs) / 1048576.0,
                  (unsigned long long)logsize);
  }
};

inline void make_dir(const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

inline void make_file(const std::string& p, std::size_t size) {
  ASSERT_TRUE(tbtest::write_file(p, std::string(size, 'q'))) << p;
}

inline void make_link(const std::string& target, const std::string& p) {
  ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
}

inline void make_socket(const std::string& p) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.size(), sizeof addr.sun_path);
  p.copy(addr.sun_path, p.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  close(fd);
}

// Builds a tree of every kind of entry below `cwd`/t and returns the
// relative paths made, the top directory first.
inline std::vector<std::string> make_mixed_tree(const std::string& cwd) {
  std::vector<std::string> made;
  auto mk = [&](const std::string& rel) {
    made.push_back(rel);
    return cwd + "/" + rel;
  };
  make_dir(mk("t"));
  make_file(mk("t/empty"), 0);
  std::size_t sizes[] = {1, 511, 512, 4095, 4096, 4097, 65536, 1000003};
  for (std::size_t s : sizes) make_file(mk("t/f" + std::to_string(s)), s);
  // Sparse: a large hole with nothing allocated, and a hole then one byte.
  std::string hole = mk("t/hole");
  make_file(hole, 0);
  EXPECT_EQ(truncate(hole.c_str(), 50 << 20), 0);
  int fd = open(mk("t/tail").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(pwrite(fd, "x", 1, 3 << 20), 1);
  close(fd);
  make_link(std::string(75, 'a'), mk("t/l75"));
  make_link(std::string(76, 'b'), mk("t/l76"));
  make_link(std::string(4000, 'c'), mk("t/l4000"));
  make_link("empty", mk("t/short"));
  make_link("/nonexistent/target", mk("t/dangling"));
  EXPECT_EQ(mkfifo(mk("t/fifo").c_str(), 0644), 0);
  make_socket(mk("t/sock"));
  // Hard links: each path is counted on its own.
  make_file(mk("t/hard1"), 10000);
  make_dir(mk("t/sub"));
  EXPECT_EQ(link((cwd + "/t/hard1").c_str(), mk("t/sub/hard2").c_str()), 0);
  EXPECT_EQ(link((cwd + "/t/hard1").c_str(), mk("t/sub/hard3").c_str()), 0);
  // A deep chain, costlier per entry the deeper it goes.
  std::string deep = "t/sub";
  for (int i = 0; i < 6; ++i) {
    deep += "/level" + std::to_string(i);
    make_dir(mk(deep));
  }
  make_file(mk(deep + "/leaf"), 123);
  // A directory with enough long names to outgrow one block.
  make_dir(mk("t/wide"));
  for (int i = 0; i < 300; ++i) {
    make_file(mk("t/wide/" + std::string(40, 'n') + std::to_string(i)), 0);
  }
  if (tbtest::is_root()) {
    EXPECT_EQ(mknod(mk("t/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    EXPECT_EQ(mknod(mk("t/blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
  }
  return made;
}

// An entry known by the length of its path (which may pass PATH_MAX) and
// its link status.
struct Seen {
  std::uint64_t path_length;
  struct stat64 st;
};

// Makes below `cwd`/`rel` (a directory) a chain of `depth` directories with
// long names, far longer as a path than PATH_MAX. Each holds a small file
// and a side directory with one file in it, so a walk has work left at every
// level when it comes back up. Returns every entry made, as the walk names
// them, with the status it has once all are in place.
inline std::vector<Seen> make_deep_chain(const std::string& cwd, const std::string& rel,
                                         int depth) {
  const std::string level(60, 'L'), leaf = "leaf", side = "side";
  std::vector<Seen> seen;
  for (bool make : {true, false}) {
    int fd = open((cwd + "/" + rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << rel;
    std::uint64_t prefix = rel.size() + 1;
    for (int i = 0; i < depth && fd >= 0; ++i) {
      if (make) {
        EXPECT_EQ(mkdirat(fd, level.c_str(), 0755), 0) << i;
        EXPECT_EQ(mkdirat(fd, side.c_str(), 0755), 0) << i;
        for (const std::string& file : {leaf, side + "/" + leaf}) {
          int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          EXPECT_EQ(write(out, "0123456789", 10), 10) << i;
          close(out);
        }
      } else {
        for (const std::string& name : {level, leaf, side, side + "/" + leaf}) {
          Seen entry{prefix + name.size(), {}};
          EXPECT_EQ(fstatat64(fd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW), 0) << i;
          seen.push_back(entry);
        }
      }
      int down = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(down, 0) << i;
      close(fd);
      fd = down;
      prefix += level.size() + 1;
    }
    if (fd >= 0) close(fd);
  }
  return seen;
}

// Runs `body` on a thread of its own in a private mount namespace (root
// only): the thread and the programs it starts see the mounts it makes, the
// rest of the process does not, and they all go when the thread ends.
inline void with_private_mounts(const std::function<void()>& body) {
  std::thread([&body] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ADD_FAILURE() << "no private mount namespace: " << std::strerror(errno);
      return;
    }
    body();
  }).join();
}

// An ext2 image holding t: forty directories with a subdirectory each,
// one of them damaged (its first block missing), so that listing it fails
// with EUCLEAN while its status reads well.
inline void make_damaged_image(const std::string& image) {
  ASSERT_EQ(tbtest::make_ext_image(image, 4096, "-t ext2").status, 0);
  std::vector<std::string> commands = {"mkdir t"};
  for (int i = 0; i < 40; ++i) {
    commands.push_back("mkdir t/d" + std::to_string(i));
    commands.push_back("mkdir t/d" + std::to_string(i) + "/s");
  }
  commands.push_back("set_inode_field t/d17 block[0] 0");
  tbtest::RunResult r = tbtest::debugfs_write(image, commands);
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace dwtest
