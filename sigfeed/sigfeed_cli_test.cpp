// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests: the built sigfeed against the real kernel, with stdout,
// stderr and exit status checked exactly. Tests that load fingerprints use
// genre names unique to the run and remove what they added, also on failure.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_osf.hpp"
#include "run.hpp"

namespace sigfeed {
namespace {

using tbtest::RunResult;

RunResult sigfeed(const std::vector<std::string>& args) {
  tbtest::RunSpec job;
  job.program = tbtest::bin("sigfeed");
  job.argv0 = "sigfeed";
  job.args = args;
  return tbtest::run(job);
}

// Checks that `out` is exactly one stamped "Loading" line per entry of
// `lines`, then `tail`.
void expect_log(const std::string& out, const std::vector<std::string>& lines,
                const std::string& tail = "") {
  static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(0|[1-9]\d{0,5}) \d+ )");
  std::istringstream in(out);
  std::string got, want;
  for (std::string line; std::getline(in, line);)
    got += std::regex_replace(line, prefix, "", std::regex_constants::format_first_only) + "\n";
  for (const std::string& line : lines) want += "Loading '" + line + "'.\n";
  EXPECT_EQ(got, want + tail);
}

// A fingerprint file of `lines`; the lines are written with a comment and
// an empty line around them.
std::string write_fingerprints(const tbtest::TempDir& dir, const std::string& name,
                               const std::vector<std::string>& lines) {
  std::string text = "# test fingerprints\n\n";
  for (const std::string& line : lines) text += line + "\n";
  std::string path = dir.file(name);
  EXPECT_TRUE(tbtest::write_file(path, text));
  return path;
}

std::vector<std::string> unique_lines() {
  return {"S4:64:1:60:M*,S,T,N,W0:\t" + testing::unique_genre("a") + ":2.4::first",
          "512:64:0:44:M*:\t\t@" + testing::unique_genre("b") + ":2.0:3x:second",
          "%8192:128:1:48:M%512,N,WS2,N,N,S:" + testing::unique_genre("c") + ":XP::third"};
}

TEST(SigfeedCli, NoArgumentsExit254Silently) {
  RunResult r = sigfeed({});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = sigfeed({"-d", "operand"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(SigfeedCli, UsageForHelpAndBadOptions) {
  const std::string usage = "Usage: sigfeed -f fingerprints [-d]\n";
  RunResult r = sigfeed({"-h"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage);
  r = sigfeed({"-f", "/nonexistent", "-x"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sigfeed: invalid option -- 'x'\n" + usage);
  r = sigfeed({"-f"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sigfeed: option requires an argument -- 'f'\n" + usage);
  // The name is the first argument exactly as typed.
  tbtest::RunSpec job;
  job.program = tbtest::bin("sigfeed");
  job.argv0 = "./tools/sigfeed";
  job.args = {"-h"};
  r = tbtest::run(job);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Usage: ./tools/sigfeed -f fingerprints [-d]\n");
}

TEST(SigfeedCli, UnreadableFile) {
  TBTEST_SKIP_UNDER_EMULATION("netfilter netlink sockets are not passed on to the kernel");
  // The last -f counts; operands are ignored.
  RunResult r = sigfeed({"-f", "/nonexistent/one", "operand", "-f", "/nonexistent/two"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Failed to open file '/nonexistent/two': No such file or directory [2].\n");
  EXPECT_EQ(r.err, "");
  tbtest::TempDir dir;
  r = sigfeed({"-f", dir.path()});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Failed to read file '" + dir.path() + "': Is a directory [21].\n");
  EXPECT_EQ(r.err, "");
}

#if defined(__x86_64__)
// Runs sigfeed with socket() failing with EMFILE (a seccomp filter set up in
// the child before exec), returning its status and standard output.
RunResult sigfeed_without_sockets(const std::vector<std::string>& args) {
  RunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(126);
    std::vector<char*> argv{const_cast<char*>("sigfeed")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tbtest::bin("sigfeed").c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(SigfeedCli, NetlinkHandleFailureBeforeTheFile) {
  RunResult r = sigfeed_without_sockets({"-f", "/nonexistent"});
  EXPECT_EQ(r.status, 234);
  EXPECT_EQ(r.out, "Failed to create nfnl handler: Too many open files [24].\n");
}
#endif

// The kernel holds one record for lines that parse alike: here the third
// line repeats the first with another free text. Removal takes every record
// away, the repeat finding its record already gone, and removing once more
// finds them all gone; both runs end with status 0.
TEST(SigfeedCli, KernelRoundTrip) {
  SIGFEED_REQUIRE_KERNEL();
  tbtest::TempDir dir;
  std::vector<std::string> lines = unique_lines();
  std::string repeat = lines[0].substr(0, lines[0].rfind(':') + 1) + "first, described again";
  lines.insert(lines.begin() + 2, repeat);
  std::string path = write_fingerprints(dir, "fp", lines);
  std::vector<Fingerprint> records = testing::records_of(*tbtest::read_file(path));
  ASSERT_EQ(records.size(), 4u);
  ASSERT_EQ(std::memcmp(&records[0], &records[2], sizeof records[0]), 0);
  testing::KernelCleanup cleanup(records);

  RunResult r = sigfeed({"-f", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, lines);
  r = sigfeed({"-f", path, "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, lines);
  EXPECT_EQ(testing::remove_held(records), 0);
  r = sigfeed({"-d", "-f", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, lines);
}

TEST(SigfeedCli, BadLineStopsAfterEarlierFingerprints) {
  SIGFEED_REQUIRE_KERNEL();
  tbtest::TempDir dir;
  std::vector<std::string> lines = unique_lines();
  std::string bad = "S4:64:1:60:M*:" + testing::unique_genre("bad") + ":2.4:seven colons";
  std::string path = write_fingerprints(dir, "fp", {lines[0], bad, lines[1]});
  testing::KernelCleanup cleanup(testing::records_of(*tbtest::read_file(path)));

  RunResult r = sigfeed({"-f", path});
  EXPECT_EQ(r.status, 234);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, {lines[0], bad},
             "Wrong input line '" + bad + "': cnt: 7, must be 8, i: " + std::to_string(bad.size()) +
                 ", must be " + std::to_string(bad.size()) + ".\n");
  // The line after the bad one never reached the kernel; the one before did.
  EXPECT_EQ(testing::remove_held(testing::records_of(lines[1])), 0);
  EXPECT_EQ(testing::remove_held(testing::records_of(lines[0])), 1);
}

// Still uid 0, but without CAP_NET_ADMIN the kernel refuses every request:
// the run stops at the first line, adding nothing, and removing nothing
// either (a refusal other than "not found" stops a removal too).
TEST(SigfeedCli, KernelRefusalWithoutCapability) {
  SIGFEED_REQUIRE_KERNEL();
  tbtest::TempDir dir;
  std::vector<std::string> lines = unique_lines();
  std::string path = write_fingerprints(dir, "fp", lines);
  std::vector<Fingerprint> records = testing::records_of(*tbtest::read_file(path));
  testing::KernelCleanup cleanup(records);
  const std::string without_capability = "setpriv --inh-caps=-all --bounding-set=-all -- " +
                                         tbtest::shell_quote(tbtest::bin("sigfeed")) + " -f " +
                                         tbtest::shell_quote(path);
  RunResult r = tbtest::sh(without_capability);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, {lines[0]});
  EXPECT_EQ(testing::remove_held(records), 0);

  r = sigfeed({"-f", path});
  EXPECT_EQ(r.status, 0);
  r = tbtest::sh(without_capability + " -d");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, {lines[0]});
  EXPECT_EQ(testing::remove_held(records), 3);
}

// The consumer of what sigfeed loads: an nftables rule with the osf
// expression, in the second of two private network namespaces joined by a
// veth pair, counts the TCP SYN of a connection attempt from the first under
// the genre of the matching fingerprint, and under "unknown" when no
// fingerprint matches. The script prints the counters after each step.
constexpr const char kSynPairScript[] = R"sh(
set -eu
sigfeed=$1 fingerprints=$2 genre=$3
ip link set lo up
unshare --net sleep 120 &
client=$!
trap 'kill $client' EXIT
while [ "$(readlink /proc/$client/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
ip link add syn0 type veth peer name syn1 netns /proc/$client/ns/net
ip addr add 10.66.0.2/24 dev syn0
ip link set syn0 up
nsenter --net=/proc/$client/ns/net sh -c 'ip addr add 10.66.0.1/24 dev syn1 && ip link set syn1 up'
nft -f - <<EOF
table ip classify {
  chain input {
    type filter hook input priority 0; policy accept;
    osf name "$genre" counter
    osf name "unknown" counter
  }
}
EOF
# One SYN: port 9 has no listener, so the answer is a reset.
syn() { nsenter --net=/proc/$client/ns/net bash -c 'exec 3<>/dev/tcp/10.66.0.2/9' 2>/dev/null || :; }
counts() {
  nft list chain ip classify input |
    sed -n 's/.*osf name "\([^"]*\)" counter packets \([0-9]*\) .*/\1 \2/p' | paste -sd ' ' -
}
syn; counts
"$sigfeed" -f "$fingerprints" >/dev/null; echo "loaded: $?"
syn; counts
"$sigfeed" -d -f "$fingerprints" >/dev/null; echo "removed: $?"
syn; counts
)sh";

TEST(SigfeedCli, NftablesCountsSynUnderLoadedGenre) {
  SIGFEED_REQUIRE_KERNEL();
  std::string why = testing::nft_osf_unavailable_reason();
  if (!why.empty()) GTEST_SKIP() << why;
  tbtest::TempDir dir;
  // What this kernel's SYN over a veth pair looks like (captured with a raw
  // socket): window 64240, 44 times the MSS of 1460; TTL 64; DF set; 60
  // bytes; options MSS, SACK permitted, timestamp, NOP, window scale.
  std::string genre = testing::unique_genre("syn");
  std::string path =
      write_fingerprints(dir, "fp", {"S44:64:1:60:M*,S,T,N,W10:\t" + genre + ":test::this kernel"});
  testing::KernelCleanup cleanup(testing::records_of(*tbtest::read_file(path)));

  RunResult r = tbtest::sh("unshare --net sh -c " + tbtest::shell_quote(kSynPairScript) + " sh " +
                           tbtest::shell_quote(tbtest::bin("sigfeed")) + " " +
                           tbtest::shell_quote(path) + " " + genre);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, genre + " 0 unknown 1\nloaded: 0\n" + genre + " 1 unknown 1\nremoved: 0\n" +
                       genre + " 1 unknown 2\n");
}

// The real public database: every line is loaded, and one removal run
// takes all of it away again. Some of its lines parse to the record of an
// earlier line, which the kernel holds once: their removal finds the record
// already gone and goes on with the rest of the file.
TEST(SigfeedCli, RealDatabaseRoundTrip) {
  SIGFEED_REQUIRE_KERNEL();
  std::string path = tbtest::source_path("sigfeed/testdata/pf.os");
  std::string text = *tbtest::read_file(path);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  std::vector<Fingerprint> records = testing::records_of(text);
  ASSERT_EQ(records.size(), lines.size());
  std::size_t repeats = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    bool repeat = false;
    for (std::size_t j = 0; j < i && !repeat; ++j)
      repeat = std::memcmp(&records[i], &records[j], sizeof records[i]) == 0;
    repeats += repeat;
  }
  EXPECT_EQ(repeats, 3u);
  testing::KernelCleanup cleanup(records);

  RunResult r = sigfeed({"-f", path});
  EXPECT_EQ(r.status, 0);
  expect_log(r.out, lines);
  r = sigfeed({"-d", "-f", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_log(r.out, lines);
  EXPECT_EQ(testing::remove_held(records), 0);
  r = sigfeed({"-d", "-f", path});
  EXPECT_EQ(r.status, 0);
  expect_log(r.out, lines);
}

}  // namespace
}  // namespace sigfeed
