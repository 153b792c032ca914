// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of thawcat and thawold: the built programs run on data
// made by liblzma's encoders; stdout, stderr and the status are compared
// byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "cgroup.hpp"
#include "fs_image.hpp"
#include "run.hpp"
#include "test_data.hpp"

namespace {

using lzma_test::lzma_alone_data;
using lzma_test::sample_text;
using lzma_test::xz_data;
using tbtest::RunResult;
using tbtest::RunSpec;

constexpr const char* kTools[] = {"thawcat", "thawold"};

// The programs are built with the same flags as this test.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string compress(const std::string& tool, const std::string& data) {
  return tool == "thawcat" ? xz_data(data) : lzma_alone_data(data);
}

std::string sys(int err) { return strerror(err); }

RunResult thaw(const std::string& tool, const std::vector<std::string>& args,
               const std::string& input = "", const std::string& stdout_path = "") {
  RunSpec job;
  job.program = tbtest::bin(tool);
  job.argv0 = tool;
  job.args = args;
  job.input = input;
  if (!stdout_path.empty()) job.stdout_path = stdout_path;
  return tbtest::run(job);
}

void expect_run(const RunResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

std::string help_text(const std::string& name, const std::string& format) {
  return "Usage: " + name +
         " [OPTION]... [FILE]...\n"
         "Decompress files in the " +
         format +
         " format to standard output.\n"
         "\n"
         "  -d, --decompress   (ignored, only decompression is supported)\n"
         "  -k, --keep         (ignored, files are never deleted)\n"
         "  -c, --stdout       (ignored, output is always written to standard output)\n"
         "  -q, --quiet        specify *twice* to suppress errors\n"
         "  -Q, --no-warn      (ignored, the exit status 2 is never used)\n"
         "  -h, --help         display this help and exit\n"
         "  -V, --version      display the version number and exit\n"
         "\n"
         "With no FILE, or when FILE is -, read standard input.\n"
         "\n"
         "Report bugs to <bugs@plinvo.example> (in English or Finnish).\n"
         "Plinvo home page: <https://plinvo.example/toolbox/>\n";
}

// The files of one test: a.dat, b.dat, c.dat decompress to `a`, `b`, `c`.
struct Files {
  tbtest::TempDir dir;
  std::string a = sample_text(100000, 11), b = "", c = sample_text(8192, 12);
  std::string path(const std::string& name) const { return dir.file(name); }
  explicit Files(const std::string& tool) {
    tbtest::write_file(path("a.dat"), compress(tool, a));
    tbtest::write_file(path("b.dat"), compress(tool, b));
    tbtest::write_file(path("c.dat"), compress(tool, c));
  }
};

TEST(ThawCli, SeveralFilesFollowEachOther) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    expect_run(thaw(tool, {f.path("a.dat"), f.path("b.dat"), f.path("c.dat"), f.path("a.dat")}),
               f.a + f.b + f.c + f.a, "", 0);
  }
}

TEST(ThawCli, StandardInputAloneAndAmongFiles) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    std::string piped = compress(tool, f.c);
    expect_run(thaw(tool, {}, piped), f.c, "", 0);
    expect_run(thaw(tool, {"-"}, piped), f.c, "", 0);
    expect_run(thaw(tool, {f.path("a.dat"), "-", f.path("a.dat")}, piped), f.a + f.c + f.a, "", 0);
    // The first pass reads standard input to its end; the second finds it
    // empty, like any empty input.
    expect_run(thaw(tool, {"-", "-"}, piped), f.c, tool + ": (stdin): Unexpected end of input\n",
               1);
  }
}

TEST(ThawCli, MultiStreamXzAndStreamPadding) {
  tbtest::TempDir dir;
  std::string a = sample_text(30000, 1), b = sample_text(20000, 2);
  std::string good = xz_data(a) + std::string(4, '\0') + xz_data(b, 0) + std::string(8, '\0');
  tbtest::write_file(dir.file("good.xz"), good);
  expect_run(thaw("thawcat", {dir.file("good.xz")}), a + b, "", 0);
  expect_run(thaw("thawcat", {}, good), a + b, "", 0);
  // Streams of many blocks and of one block that store their sizes, from a
  // file (one block: the direct decoder) and from a pipe (threads).
  for (uint64_t block_size : {4096, 1 << 20}) {
    std::string sized = lzma_test::xz_mt_data(a, block_size);
    tbtest::write_file(dir.file("sized.xz"), sized);
    expect_run(thaw("thawcat", {dir.file("sized.xz")}), a, "", 0);
    expect_run(thaw("thawcat", {}, sized + good), a + a + b, "", 0);
  }

  tbtest::write_file(dir.file("odd.xz"), xz_data(a) + std::string(3, '\0'));
  expect_run(thaw("thawcat", {dir.file("odd.xz")}), a,
             "thawcat: " + dir.file("odd.xz") + ": File is corrupt\n", 1);
}

// A valid file never fails for want of threads or memory: under an
// address-space limit, a limit on processes (as an ordinary user, or a pids
// cgroup at its limit) and a memory cgroup, whose limit the kernel enforces
// by killing, thawcat writes what it writes without limits (where the
// threads decode what one thread would), from a file and from a pipe, for
// a whole and for a cut multi-block file. The memory cgroup and its 3 MiB
// blocks stand for a container of 64 MiB and the 24 MiB blocks of the
// multi-threaded encoder's preset 6, at the same ratio.
TEST(ThawCli, LimitsCostThreadsNotOutput) {
  TBTEST_SKIP_UNDER_EMULATION("the emulator's own threads count against the tight process limit");
  tbtest::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // readable by the ordinary user
  const std::string text = sample_text(9 << 20, 41);
  const std::string xz = lzma_test::xz_mt_data(text, 3 << 20);
  ASSERT_TRUE(tbtest::write_file(dir.file("m.xz"), xz));
  ASSERT_TRUE(tbtest::write_file(dir.file("cut.xz"), xz.substr(0, xz.size() * 2 / 3)));
  // Run from the test's directory, which the ordinary user may enter.
  const std::string program = tbtest::program_copy("thawcat", dir.path());
  ASSERT_NE(program, "");
  // A user with no other process, so that its process count is known.
  const uid_t user = 2000000000 + getpid() % 1000000;
  constexpr rlim_t kMiB = 1 << 20;
  const struct {
    const char* name;
    std::vector<std::pair<int, rlim_t>> limits;
    bool as_user;            // run as a user with no other process
    const char* controller;  // a cgroup of the test's own with this controller
    const char* v1_file;     // and this limit (v1 control file name)
    const char* v2_file;
    std::string value;
    bool sanitizer_needs_more;  // AddressSanitizer alone needs more memory
  } kLimits[] = {
      // clang-format off
      {"address space of 16 MiB", {{RLIMIT_AS, 16 * kMiB}}, false, nullptr, "", "", "", true},
      {"one process, as an ordinary user", {{RLIMIT_NPROC, 1}}, true, nullptr, "", "", "", false},
      {"two processes, as an ordinary user", {{RLIMIT_NPROC, 2}}, true, nullptr, "", "", "", false},
      {"pids cgroup at its limit", {}, false, "pids", "pids.max", "pids.max", "1", false},
      {"memory cgroup of 8 MiB", {}, false, "memory", "memory.limit_in_bytes", "memory.max",
       std::to_string(8 * kMiB), true},
      // clang-format on
  };
  // Why rows were left out; the rows that need nothing missing still run.
  std::set<std::string> skipped;
  for (const std::string name : {"m.xz", "cut.xz"}) {
    RunResult free_file = thaw("thawcat", {dir.file(name)});
    RunResult free_pipe = thaw("thawcat", {}, *tbtest::read_file(dir.file(name)));
    if (name == "m.xz") {
      ASSERT_TRUE(free_file.out == text);
    } else {
      ASSERT_EQ(free_file.err, "thawcat: " + dir.file(name) + ": Unexpected end of input\n");
    }
    for (const auto& limit : kLimits) {
      SCOPED_TRACE(std::string(limit.name) + ", " + name);
      if ((limit.as_user || limit.controller) && !tbtest::is_root()) {
        skipped.insert("needs root to run as a user of its own or in a cgroup");
        continue;
      }
      if (kSanitized && limit.sanitizer_needs_more) {
        std::cout << "skipped under AddressSanitizer, whose shadow memory and quarantine need "
                     "more than the limit: "
                  << limit.name << "\n";
        continue;
      }
      std::optional<tbtest::TestCgroup> cgroup;
      if (limit.controller) {
        cgroup.emplace(limit.controller);
        if (!cgroup->why_not().empty()) {
          skipped.insert(std::string(limit.name) + ": " + cgroup->why_not());
          continue;
        }
        ASSERT_TRUE(cgroup->set(cgroup->unified() ? limit.v2_file : limit.v1_file, limit.value));
      }
      for (bool from_pipe : {false, true}) {
        SCOPED_TRACE(from_pipe ? "pipe" : "file");
        RunSpec job;
        job.program = program;
        job.argv0 = "thawcat";
        if (from_pipe) {
          job.input = *tbtest::read_file(dir.file(name));
        } else {
          job.args = {dir.file(name)};
        }
        job.limits = limit.limits;
        if (kSanitized && !limit.sanitizer_needs_more) {
          // LeakSanitizer's check at exit starts a task of its own, which a
          // limit on processes refuses.
          const char* options = getenv("ASAN_OPTIONS");
          job.extra_env = {"ASAN_OPTIONS=" + std::string(options ? options : "") +
                           ":detect_leaks=0"};
        }
        if (limit.as_user) job.user = user;
        if (cgroup) job.cgroup = cgroup->dir();
        RunResult r = tbtest::run(job);
        const RunResult& expected = from_pipe ? free_pipe : free_file;
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.out == expected.out) << r.out.size() << " bytes of " << expected.out.size();
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r.status, expected.status);
      }
    }
  }
  if (!skipped.empty()) {
    std::string why;
    for (const std::string& reason : skipped) why += (why.empty() ? "" : "; ") + reason;
    GTEST_SKIP() << why;
  }
}

TEST(ThawCli, MissingFileEndsTheRun) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    expect_run(thaw(tool, {f.path("a.dat"), f.path("none"), f.path("c.dat")}), f.a,
               tool + ": " + f.path("none") + ": " + sys(ENOENT) + "\n", 1);
    // "--" ends the options, so "-q" is a file name here.
    expect_run(thaw(tool, {"--", "-q"}), "", tool + ": -q: " + sys(ENOENT) + "\n", 1);
    expect_run(thaw(tool, {f.dir.path()}), "",
               tool + ": " + f.dir.path() + ": Error reading input file: " + sys(EISDIR) + "\n", 1);
  }
}

TEST(ThawCli, TruncatedAndEmptyInput) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    tbtest::TempDir dir;
    std::string text = sample_text(200000, 4);
    std::string packed = compress(tool, text);
    tbtest::write_file(dir.file("cut"), packed.substr(0, packed.size() * 2 / 3));
    RunResult cut = thaw(tool, {dir.file("cut")});
    EXPECT_EQ(cut.err, tool + ": " + dir.file("cut") + ": Unexpected end of input\n");
    EXPECT_EQ(cut.status, 1);
    EXPECT_GT(cut.out.size(), text.size() / 3);  // what was decoded is written
    EXPECT_EQ(cut.out, text.substr(0, cut.out.size()));

    tbtest::write_file(dir.file("empty"), "");
    expect_run(thaw(tool, {dir.file("empty")}), "",
               tool + ": " + dir.file("empty") + ": Unexpected end of input\n", 1);
    expect_run(thaw(tool, {}), "", tool + ": (stdin): Unexpected end of input\n", 1);

    // Heads just around the 12-byte .xz stream header, of a stream whose
    // blocks store their sizes (the kind thawcat looks into for threads);
    // the sanitizer build catches any look past the bytes read.
    std::string sized = tool == "thawcat" ? lzma_test::xz_mt_data(text, 32 << 10) : packed;
    for (size_t size : {11, 12, 13}) {
      SCOPED_TRACE(size);
      std::string head = sized.substr(0, size);
      tbtest::write_file(dir.file("head"), head);
      expect_run(thaw(tool, {dir.file("head")}), "",
                 tool + ": " + dir.file("head") + ": Unexpected end of input\n", 1);
      expect_run(thaw(tool, {}, head), "", tool + ": (stdin): Unexpected end of input\n", 1);
    }
  }
}

// The bytes a plain read() loop gets from `path` before the first failure.
std::string readable_prefix(const std::string& path) {
  std::string got;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[8192];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) got.append(buf, n);
  if (fd >= 0) close(fd);
  return got;
}

// A file whose reads fail part-way, for real: on an ext2 file system whose
// indirect block pointer is out of range, the kernel reads the first twelve
// blocks of the file and then fails with EIO. Everything decodable from the
// bytes that did arrive is written before the message, as for a file that
// simply ends there (and thawcat decodes the multi-block file on threads).
TEST(ThawCli, ReadFailingPartWayLosesNothingDecodable) {
  TBTEST_REQUIRE_ROOT();
  tbtest::TempDir dir;
  std::string text = sample_text(400000, 31);
  const std::string image = dir.file("fs.img"), mnt = dir.file("mnt");
  ASSERT_EQ(tbtest::make_ext_image(image, 8192, "-t ext2 -b 4096").status, 0);
  for (const std::string tool : kTools) {
    std::string packed = tool == "thawcat" ? lzma_test::xz_mt_data(text, 24 << 10)
                                           : lzma_alone_data(text, {.preset = 1});
    tbtest::write_file(dir.file(tool), packed);
    expect_run(thaw(tool, {dir.file(tool)}), text, "", 0);
    tbtest::RunResult put = tbtest::debugfs_write(
        image, {"write " + dir.file(tool) + " " + tool, "sif " + tool + " block[IND] 999999"});
    ASSERT_EQ(put.status, 0) << put.err;
  }
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  tbtest::LoopDevice loop(image);
  // No loop device: none free, no loop driver, or no right to set one up.
  if (loop.device().empty()) GTEST_SKIP() << "no loop device to be had: " << loop.error();
  if (!loop.mount(mnt, "ro")) {
    // The mount is made in a private mount namespace, which may be refused.
    if (loop.error().rfind("unshare(", 0) == 0) {
      GTEST_SKIP() << "no private mount namespace to be had: " << loop.error();
    }
    FAIL() << loop.error();
  }
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    std::string path = mnt + "/" + tool;
    std::string arrived = readable_prefix(path);
    ASSERT_GT(arrived.size(), 8192u);
    ASSERT_LE(arrived.size(), 48u << 10);  // twelve blocks at most
    tbtest::write_file(dir.file("arrived"), arrived);
    RunResult cut = thaw(tool, {dir.file("arrived")});
    ASSERT_GT(cut.out.size(), 40000u);
    RunResult r = thaw(tool, {path, dir.file(tool)});
    EXPECT_TRUE(r.out == cut.out) << r.out.size() << " bytes, expected " << cut.out.size();
    EXPECT_EQ(r.err, tool + ": " + path + ": Error reading input file: " + sys(EIO) + "\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ThawCli, BytesAfterALzmaStream) {
  tbtest::TempDir dir;
  std::string text = sample_text(50000, 5);
  std::string packed = lzma_alone_data(text, {.preset = 2, .lc = 1, .lp = 1, .pb = 1});
  tbtest::write_file(dir.file("plain.lzma"), packed);
  tbtest::write_file(dir.file("newline.lzma"), packed + "\n");
  tbtest::write_file(dir.file("twice.lzma"), packed + packed);
  expect_run(thaw("thawold", {dir.file("plain.lzma")}), text, "", 0);
  expect_run(thaw("thawold", {dir.file("newline.lzma"), dir.file("plain.lzma")}), text,
             "thawold: " + dir.file("newline.lzma") + ": File is corrupt\n", 1);
  expect_run(thaw("thawold", {}, packed + packed), text, "thawold: (stdin): File is corrupt\n", 1);
}

// Turns the dictionary byte of the first block's LZMA2 filter into a value
// the decoder refuses, and fixes the block header's CRC32.
std::string with_bad_lzma2_dictionary(std::string xz) {
  const size_t block = 12;  // after the stream header
  size_t header_size = (static_cast<uint8_t>(xz[block]) + 1) * 4;
  uint8_t flags = xz[block + 1];
  EXPECT_EQ(flags & 0xC0, 0) << "sizes in the block header are not expected";
  EXPECT_EQ(static_cast<uint8_t>(xz[block + 2]), 0x21);  // LZMA2 filter id
  xz[block + 4] = 41;                                    // dictionary byte above 40
  uint32_t crc =
      lzma_crc32(reinterpret_cast<const uint8_t*>(xz.data() + block), header_size - 4, 0);
  for (int i = 0; i < 4; ++i) xz[block + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return xz;
}

TEST(ThawCli, WrongFormatAndRefusedOptions) {
  tbtest::TempDir dir;
  std::string text = sample_text(10000, 6);
  tbtest::write_file(dir.file("t.lzma"), lzma_alone_data(text));
  tbtest::write_file(dir.file("t.xz"), xz_data(text));
  tbtest::write_file(dir.file("odd.xz"), with_bad_lzma2_dictionary(xz_data(text)));
  expect_run(thaw("thawcat", {dir.file("t.lzma")}), "",
             "thawcat: " + dir.file("t.lzma") + ": File format not recognized\n", 1);
  expect_run(thaw("thawold", {dir.file("t.xz")}), "",
             "thawold: " + dir.file("t.xz") + ": File format not recognized\n", 1);
  expect_run(thaw("thawcat", {dir.file("odd.xz")}), "",
             "thawcat: " + dir.file("odd.xz") + ": Unsupported compression options\n", 1);
  std::string damaged = xz_data(text);
  damaged[damaged.size() / 2] ^= 0x40;
  RunResult r = thaw("thawcat", {"-"}, damaged);
  EXPECT_EQ(r.err, "thawcat: (stdin): File is corrupt\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ThawCli, MemoryLimitOptionEndsTheRunSilently) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    expect_run(thaw(tool, {"-M", "100", f.path("a.dat")}), "", "", 1);
    expect_run(thaw(tool, {f.path("a.dat"), "-M5", "-c"}), "", "", 1);
    expect_run(thaw(tool, {"-c", "-M"}), "", tool + ": option requires an argument -- 'M'\n", 1);
    // No long option stands for -M.
    expect_run(thaw(tool, {"--memory=5"}), "", tool + ": unrecognized option '--memory=5'\n", 1);
  }
}

TEST(ThawCli, IgnoredOptionsChangeNothing) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    for (const char* option :
         {"-c", "-d", "-k", "-Q", "-cdkQ", "--stdout", "--to-stdout", "--decompress",
          "--uncompress", "--keep", "--no-warn", "--unc", "--to", "--no"}) {
      SCOPED_TRACE(option);
      expect_run(thaw(tool, {f.path("c.dat"), option}), f.c, "", 0);
    }
  }
}

TEST(ThawCli, QuietOnceChangesNothingTwiceSilences) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    std::string missing = tool + ": " + f.path("none") + ": " + sys(ENOENT) + "\n";
    // -Q is not a second -q: with one -q beside it, or twice, messages stay.
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"-q"}, {"--quiet"}, {"-Q", "-q"}, {"-qQ"}, {"-QQ"}, {"--no-warn", "--quiet"}}) {
      args.push_back(f.path("none"));
      expect_run(thaw(tool, args), "", missing, 1);
    }
    for (auto args : std::vector<std::vector<std::string>>{
             {"-qq"}, {"-q", "--quiet"}, {"-qqq"}, {"--qui", "-q", "-q", "-q"}}) {
      args.push_back(f.path("none"));
      expect_run(thaw(tool, args), "", "", 1);
    }
    expect_run(thaw(tool, {"-qq", "-"}, "not compressed data at all"), "", "", 1);
    // getopt_long's own diagnostics are not the program's: they stay.
    expect_run(thaw(tool, {"-qq", "-x"}), "", tool + ": invalid option -- 'x'\n", 1);
    expect_run(thaw(tool, {"-q", "--bogus", "-q"}), "", tool + ": unrecognized option '--bogus'\n",
               1);
  }
}

TEST(ThawCli, HelpAndVersion) {
  const std::string version_tail = std::string("liblzma ") + lzma_version_string() + "\n";
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    std::string help = help_text(tool, tool == "thawcat" ? ".xz" : ".lzma");
    std::string version = tool + " (Plinvo) 5.2.4\n" + version_tail;
    expect_run(thaw(tool, {"--help"}), help, "", 0);
    expect_run(thaw(tool, {"-h", "--bogus", "-M", "1", "missing"}), help, "", 0);
    expect_run(thaw(tool, {"missing", "--he"}), help, "", 0);
    expect_run(thaw(tool, {"-qq", "-h"}), help, "", 0);
    expect_run(thaw(tool, {"--bogus", "-h"}), "", tool + ": unrecognized option '--bogus'\n", 1);
    expect_run(thaw(tool, {"-V"}), version, "", 0);
    expect_run(thaw(tool, {"--version", "-h", "missing"}), version, "", 0);
    expect_run(thaw(tool, {"--vers", "-qq"}), version, "", 0);
  }
}

TEST(ThawCli, FullOutputDevice) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    const std::string closing = tool + ": Writing to standard output failed: " + sys(ENOSPC) + "\n";
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(option);
      expect_run(thaw(tool, {option}, "", "/dev/full"), "", closing, 1);
      expect_run(thaw(tool, {"-q", option}, "", "/dev/full"), "", closing, 1);
      expect_run(thaw(tool, {"-q", "-q", option}, "", "/dev/full"), "", "", 1);
      // Options after --help or --version are never read.
      expect_run(thaw(tool, {option, "-q", "-q"}, "", "/dev/full"), "", closing, 1);
    }
    // Whole 8192-byte blocks fail at once; a short tail fails at the close.
    expect_run(thaw(tool, {f.path("a.dat")}, "", "/dev/full"), "",
               tool + ": Cannot write to standard output: " + sys(ENOSPC) + "\n", 1);
    tbtest::write_file(f.path("small.dat"), compress(tool, "short\n"));
    expect_run(thaw(tool, {f.path("small.dat")}, "", "/dev/full"), "", closing, 1);
    expect_run(thaw(tool, {"-qq", f.path("a.dat")}, "", "/dev/full"), "", "", 1);
    expect_run(thaw(tool, {"-qq", f.path("small.dat")}, "", "/dev/full"), "", "", 1);
  }
}

TEST(ThawCli, ProgramNameIsArgvZeroAsTyped) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    tbtest::TempDir dir;
    RunSpec job;
    job.program = tbtest::bin(tool);
    job.cwd = dir.path();
    job.argv0 = "./../" + tool;
    job.args = {"missing"};
    RunResult r = tbtest::run(job);
    expect_run(r, "", "./../" + tool + ": missing: " + sys(ENOENT) + "\n", 1);

    // Typed as a path through the shell.
    r = tbtest::sh("cd " + tbtest::shell_quote(TOOLBOX_BIN_DIR) + " && ./" + tool + " -x");
    expect_run(r, "", "./" + tool + ": invalid option -- 'x'\n", 1);
    r = tbtest::sh(tbtest::shell_quote(tbtest::bin(tool)) + " --help | head -n 1");
    EXPECT_EQ(r.out, "Usage: " + tbtest::bin(tool) + " [OPTION]... [FILE]...\n");
  }
}

// A failing close of standard error (status 1, silently) is checked on the
// frame itself; a standard error the caller closed is opened on /dev/null
// before anything else, so it no longer fails.
TEST(ThawCli, ClosedStandardErrorIsOpenedOnDevNull) {
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    Files f(tool);
    RunResult r =
        tbtest::sh(tbtest::shell_quote(tbtest::bin(tool)) + " " + f.path("c.dat") + " 2>&-");
    expect_run(r, f.c, "", 0);
    r = tbtest::sh(tbtest::shell_quote(tbtest::bin(tool)) + " " + f.path("c.dat"));
    expect_run(r, f.c, "", 0);
  }
}

}  // namespace
