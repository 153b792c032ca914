// End-to-end tests: run the built dirweigh on trees made here and compare its
// output byte for byte with an estimate computed in the test from lstat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run.hpp"

namespace {

using tbtest::RunResult;
using tbtest::RunSpec;

const std::string kUsage =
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

const std::string kHeader =
    "directory                               bsize   blocks    megabytes    logsize\n";

// Runs dirweigh in `cwd` under the C locale.
RunResult weigh(const std::vector<std::string>& args, const std::string& cwd = "/") {
  RunSpec spec;
  spec.program = tbtest::bin("dirweigh");
  spec.args = args;
  spec.cwd = cwd;
  spec.extra_env = {"LC_ALL=C"};
  return tbtest::run(spec);
}

std::string format(const char* fmt, auto... values) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, values...);
  return buf;
}

// The expected counters of a tree, added up here from lstat values of the
// paths the test made, as the walk will name them.
struct Tally {
  std::uint64_t bs;
  std::uint64_t dirsize = 0, fullblocks = 0, isize = 0;
  std::uint64_t files = 0, links = 0, dirs = 0, specials = 0;

  void add(const std::string& cwd, const std::string& path) {
    struct stat st;
    ASSERT_EQ(lstat((cwd + "/" + path).c_str(), &st), 0) << path;
    add_status(path, &st);
  }
  // An entry whose status the walk cannot read: inode and name only.
  void add_status(const std::string& path, const struct stat* st) {
    isize += 256;
    dirsize += path.size() + 24;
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

void make_dir(const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p; }

void make_file(const std::string& p, std::size_t size) {
  ASSERT_TRUE(tbtest::write_file(p, std::string(size, 'q'))) << p;
}

void make_link(const std::string& target, const std::string& p) {
  ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
}

void make_socket(const std::string& p) {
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
std::vector<std::string> make_mixed_tree(const std::string& cwd) {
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

TEST(DirweighCli, WorkedExampleEmptyDirectory) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  struct stat st;
  ASSERT_EQ(lstat(tmp.file("d").c_str(), &st), 0);
  std::uint64_t dirsize = 1 + 24 + 4096 + (st.st_size >= 4096 ? 4096 : 0);
  std::uint64_t blocks = 0 + 0 + dirsize / 4096 + 137 + 0 + 1000;
  double mb = double(blocks) * 4096 / 1048576;

  RunResult r = weigh({"d"}, tmp.path());
  EXPECT_EQ(r.out, format("d will take about %.1f megabytes\n", mb));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  if (st.st_size == 4096) {
    EXPECT_EQ(r.out, "d will take about 4.4 megabytes\n");
  }

  r = weigh({"-v", "d"}, tmp.path());
  EXPECT_EQ(r.out, kHeader + format("%-39s %5d %8llu %10.1fMB %10d\n", "d", 4096,
                                    (unsigned long long)blocks, mb, 4096000));
  EXPECT_EQ(r.status, 0);
  if (st.st_size == 4096) {
    EXPECT_EQ(r.out,
              kHeader + "d" + std::string(38, ' ') + "  4096     1139        4.4MB    4096000\n");
  }

  r = weigh({"-d", "d"}, tmp.path());
  EXPECT_EQ(r.out, format("dirsize=%llu\nfullblocks=0\nisize=256\n0 regular files\n"
                          "0 symbolic links\n1 directories\n0 special files\n",
                          (unsigned long long)dirsize) +
                       format("d will take about %.1f megabytes\n", mb));
}

TEST(DirweighCli, MixedTreeMatchesLstatCalculationAtSeveralBlockSizes) {
  tbtest::TempDir tmp;
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  for (std::uint64_t bs : {4096, 1024, 512, 100, 65536}) {
    Tally t{bs};
    for (const auto& p : made) t.add(tmp.path(), p);
    std::string b = std::to_string(bs);
    RunResult r = weigh({"-b", b, "-d", "-v", "t"}, tmp.path());
    EXPECT_EQ(r.out, kHeader + t.counters() + t.row("t", bs * 1000, true)) << "-b " << bs;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Spot checks of the kinds the tree holds, independent of the sums.
  Tally t{4096};
  for (const auto& p : made) t.add(tmp.path(), p);
  EXPECT_EQ(t.links, 5u);
  EXPECT_EQ(t.dirs, 9u);
  EXPECT_EQ(t.files, 315u);
  EXPECT_EQ(t.specials, tbtest::is_root() ? 4u : 2u);
}

TEST(DirweighCli, SeveralOperandsAndTheExternalLog) {
  tbtest::TempDir tmp;
  std::vector<std::string> made = make_mixed_tree(tmp.path());
  make_dir(tmp.file("d"));
  Tally t{4096}, d{4096};
  for (const auto& p : made) t.add(tmp.path(), p);
  d.add(tmp.path(), "d");
  auto line = [](const char* name, const Tally& x, std::uint64_t log) {
    return format("%s will take about %.1f megabytes\n", name,
                  double(x.blocks(log)) * 4096 / 1048576);
  };
  const std::string ext = "\twith the external log using 2560 blocks or about 10.0 megabytes\n";
  RunResult r = weigh({"-e", "10m", "t", "d"}, tmp.path());
  EXPECT_EQ(r.out, line("t", t, 0) + ext + line("d", d, 0) + ext);
  EXPECT_EQ(r.status, 0);
  r = weigh({"-i", "10m", "t", "d"}, tmp.path());
  EXPECT_EQ(r.out, line("t", t, 10 << 20) + line("d", d, 10 << 20));
  // In the table the external log shows as its size and nothing more.
  r = weigh({"-v", "-e", "10m", "t", "d"}, tmp.path());
  EXPECT_EQ(r.out, kHeader + t.row("t", 10 << 20, false) + d.row("d", 10 << 20, false));
  // A long operand is cut to 39 characters in the table.
  std::string prefix;
  for (int i = 0; i < 20; ++i) prefix += "./";
  std::string longname = prefix + "t";  // 41 characters
  r = weigh({"-v", longname}, tmp.path());
  Tally lt{4096};
  for (const auto& p : made) lt.add(tmp.path(), prefix + p);
  EXPECT_EQ(r.out, kHeader + lt.row(longname.substr(0, 39), 4096000, true));
}

TEST(DirweighCli, NonexistentPathIsEstimatedEmptyAndReported) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  RunResult r = weigh({"-d", "nosuch", "d"}, tmp.path());
  Tally d{4096};
  d.add(tmp.path(), "d");
  EXPECT_EQ(
      r.out,
      Tally{4096}.counters() + "nosuch will take about 4.4 megabytes\n" + d.counters() +
          format("d will take about %.1f megabytes\n", double(d.blocks(4096000)) * 4096 / 1048576));
  EXPECT_EQ(r.err, "dirweigh: cannot walk nosuch: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  r = weigh({"-v", "-b", "1k", "nosuch"}, tmp.path());
  EXPECT_EQ(r.out, kHeader +
                       "nosuch                                   1024     1137        1.1MB"
                       "    1024000\n");
  EXPECT_EQ(r.status, 1);
}

TEST(DirweighCli, OptionErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string b = tbtest::bin("dirweigh");
  const Case cases[] = {
      {{"-b", "0", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "4K", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "junk", "d"}, "blocksize 0 too small\n" + kUsage},
      {{"-b", "65537", "d"}, "blocksize 65537 too large\n" + kUsage},
      {{"-b", "1m", "d"}, "blocksize 1048576 too large\n" + kUsage},
      {{"-i", "1m", "-e", "1m", "d"},
       "already have internal log noted, can't have both\n" + kUsage},
      {{"-e", "0", "-i", "5", "d"}, "already have external log noted, can't have both\n" + kUsage},
      {{"-h"}, kUsage},
      {{"-h", "d"}, kUsage},
      {{}, kUsage},
      {{"-v", "-b", "4k"}, kUsage},
      {{"-x", "d"}, b + ": invalid option -- 'x'\n" + kUsage},
      {{"d", "-b"}, b + ": option requires an argument -- 'b'\n" + kUsage},
  };
  for (const Case& c : cases) {
    RunResult r = weigh(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.status, 1) << line;
  }
}

TEST(DirweighCli, AcceptedLimitsAndVersion) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  RunResult r = weigh({"-b", "64k", "-v", "d"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(kHeader.size() + 39), " 65536     1138       71.1MB   65536000\n");
  r = weigh({"-b", "1k", "-v", "d"}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1024000\n"), std::string::npos) << r.out;

  r = weigh({"-V", "-x"});
  EXPECT_EQ(r.out, "dirweigh version 5.0.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  RunSpec spec;
  spec.program = tbtest::bin("dirweigh");
  spec.argv0 = "/opt/x/weigher";
  spec.args = {"-V"};
  spec.extra_env = {"LC_ALL=C"};
  EXPECT_EQ(tbtest::run(spec).out, "weigher version 5.0.0\n");
  spec.args = {};
  EXPECT_EQ(tbtest::run(spec).err, "Usage: weigher" + kUsage.substr(15));
}

TEST(DirweighCli, WriteErrorIsAFailure) {
  tbtest::TempDir tmp;
  make_dir(tmp.file("d"));
  RunSpec spec;
  spec.program = tbtest::bin("dirweigh");
  spec.args = {"d"};
  spec.cwd = tmp.path();
  spec.stdout_path = "/dev/full";
  spec.extra_env = {"LC_ALL=C"};
  RunResult r = tbtest::run(spec);
  EXPECT_EQ(r.err, "dirweigh: write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
  spec.args = {"-V"};
  r = tbtest::run(spec);
  EXPECT_EQ(r.err, "dirweigh: write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
