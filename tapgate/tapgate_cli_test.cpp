// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of the built tapgate against the real kernel. Every test
// that makes devices runs in a private network and mount namespace of its
// own: /etc/virtra is a temporary directory mounted there, a real bridge
// br0 (MTU 1400) exists, and the descriptor comes back over a socketpair.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run.hpp"

namespace {

const std::string kUsage = "Usage: tapgate [--use-vnet] --br=bridge --fd=unixfd\n";
const std::string kAclFailed = "failed to parse default acl file `/etc/virtra/bridge.conf'\n";
const std::string kDenied = "access denied by acl file\n";
constexpr int kBridgeMtu = 1400;
constexpr unsigned kNobody = 65534;
constexpr int kTunMinor = 200;
constexpr int kMiscMajor = 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What came back over the socket and how tapgate ended.
struct Handoff {
  tbtest::RunResult result;
  int tap_fd = -1;      // the received descriptor, or -1
  std::string data;     // the data bytes of the message
  size_t cmsg_len = 0;  // length of the first control message
  int cmsg_level = -1;
  int cmsg_type = -1;
  size_t fd_count = 0;  // descriptors in that control message
  int msg_flags = 0;
};

std::string trim(const std::string& s) {
  size_t end = s.find_last_not_of(" \n\t");
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

std::string sysfs(const std::string& relative) {
  return trim(tbtest::read_file("/sys/class/net/" + relative).value_or("<missing>"));
}

// Names under /sys/class/net of the current namespace, sorted.
std::string devices() { return trim(tbtest::sh("ls /sys/class/net | tr '\\n' ' '").out); }

// Receives one message with a descriptor; collects what tests check. With
// `block`, waits for it (or for the sender to go away).
void receive(int socket_fd, Handoff* h, bool block = false) {
  char data[65536];
  union {
    cmsghdr align;
    char space[CMSG_SPACE(4 * sizeof(int))];
  } control;
  // A stream socket may hold filler bytes written by the test first.
  for (;;) {
    iovec vector = {data, sizeof data};
    msghdr msg = {};
    msg.msg_iov = &vector;
    msg.msg_iovlen = 1;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof control.space;
    ssize_t got = recvmsg(socket_fd, &msg, (block ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
    if (got <= 0) return;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    if (cmsg == nullptr) continue;
    h->data.assign(data, got);
    h->msg_flags = msg.msg_flags;
    h->cmsg_len = cmsg->cmsg_len;
    h->cmsg_level = cmsg->cmsg_level;
    h->cmsg_type = cmsg->cmsg_type;
    h->fd_count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS && h->fd_count >= 1) {
      memcpy(&h->tap_fd, CMSG_DATA(cmsg), sizeof(int));
    }
    return;
  }
}

// Opens a route netlink socket that hears every link announcement, so a
// test can learn the MAC address the kernel first gave a new device.
int open_link_monitor() {
  int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The hardware address of the first announcement of `name`, "aa:bb:...".
std::string first_announced_address(int monitor, const std::string& name) {
  alignas(nlmsghdr) char buffer[65536];
  ssize_t got;
  while ((got = recv(monitor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    int left = static_cast<int>(got);
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(nh, left);
         nh = NLMSG_NEXT(nh, left)) {
      if (nh->nlmsg_type != RTM_NEWLINK) continue;
      auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(nh));
      int attr_left = static_cast<int>(IFLA_PAYLOAD(nh));
      std::string found_name, found_address;
      for (rtattr* a = IFLA_RTA(info); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
        if (a->rta_type == IFLA_IFNAME) found_name = static_cast<const char*>(RTA_DATA(a));
        if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6) {
          const auto* mac = static_cast<const unsigned char*>(RTA_DATA(a));
          char text[18];
          snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                   mac[3], mac[4], mac[5]);
          found_address = text;
        }
      }
      if (found_name == name && !found_address.empty()) return found_address;
    }
  }
  return "<none>";
}

// True when `bridge` has at least one port.
bool has_port(const std::string& bridge) {
  DIR* dir = opendir(("/sys/class/net/" + bridge + "/brif").c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) found = found || entry->d_name[0] != '.';
  closedir(dir);
  return found;
}

// Waits up to three seconds for a device to go away.
bool device_gone(const std::string& name) {
  for (int i = 0; i < 300; ++i) {
    if (access(("/sys/class/net/" + name).c_str(), F_OK) != 0) return true;
    usleep(10000);
  }
  return false;
}

// Interface name and flags the tun driver reports for a descriptor.
bool tun_info(int fd, std::string* name, int* flags) {
  ifreq request = {};
  if (ioctl(fd, TUNGETIFF, &request) != 0) return false;
  *name = request.ifr_name;
  *flags = request.ifr_flags;
  return true;
}

// One line of /proc/<pid>/status, after the tab: e.g. field "CapEff".
std::string status_field(const std::string& status, const std::string& field) {
  std::string text = "\n" + status;
  size_t at = text.find("\n" + field + ":\t");
  if (at == std::string::npos) return "<missing>";
  at += field.size() + 3;
  return text.substr(at, text.find('\n', at) - at);
}

// `command` with the leak checker of the sanitizer build turned off. A run
// whose switch to the starter's ids failed ends with root's ids and no
// capability at all, and the checker can then not attach to the process.
std::vector<std::string> without_leak_check(std::vector<std::string> command) {
  if (!kSanitized) return command;
  const char* options = getenv("ASAN_OPTIONS");
  command.insert(command.begin(),
                 {"env", std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                             ":detect_leaks=0"});
  return command;
}

class Tapgate : public ::testing::Test {
 protected:
  void SetUp() override {
    TBTEST_REQUIRE_ROOT();
    TBTEST_SKIP_UNDER_EMULATION("tapgate's seccomp filter is not passed on to the kernel");
    old_net_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    old_mnt_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // Going back into a mount namespace moves the root and the working
    // directory to the namespace's own root: inside a chroot (a root of
    // another architecture, say) they must be put back afterwards.
    old_root_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    old_cwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(old_net_, 0);
    ASSERT_GE(old_mnt_, 0);
    ASSERT_GE(old_root_, 0);
    ASSERT_GE(old_cwd_, 0);
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << strerror(errno);
    entered_ = true;
    // Nothing mounted from here on reaches the host's mount namespace.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    // sysfs shows the devices of the namespace that mounts it.
    ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << strerror(errno);
    // A tmpfs over /mnt, seen in this namespace only, holds what must not
    // depend on the file system of the temporary directory (which may be
    // mounted nosuid or nodev, or be out of nobody's reach): the overlay's
    // upper layer, device nodes and the set-user-ID copy.
    ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    for (const char* sub : {"/mnt/upper", "/mnt/work"}) ASSERT_EQ(mkdir(sub, 0755), 0);
    ASSERT_EQ(mkdir(conf_dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(conf_dir().c_str(), 0755), 0);
    // /etc/virtra may not exist on the host: lay an overlay over /etc so
    // the directory can be made without changing the host's /etc.
    ASSERT_EQ(mount("overlay", "/etc", "overlay", 0,
                    "lowerdir=/etc,upperdir=/mnt/upper,workdir=/mnt/work"),
              0)
        << strerror(errno);
    ASSERT_TRUE(mkdir("/etc/virtra", 0755) == 0 || errno == EEXIST);
    ASSERT_EQ(mount(conf_dir().c_str(), "/etc/virtra", nullptr, MS_BIND, nullptr), 0);
    // Distributions ship /dev/net/tun with mode 0666; this machine may not.
    use_tun_node(0666);
    tbtest::RunResult r =
        tbtest::sh("ip link set lo up && ip link add br0 type bridge && ip link set br0 mtu " +
                   std::to_string(kBridgeMtu));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void TearDown() override {
    if (entered_) {
      EXPECT_EQ(setns(old_mnt_, CLONE_NEWNS), 0) << strerror(errno);
      EXPECT_EQ(setns(old_net_, CLONE_NEWNET), 0) << strerror(errno);
      EXPECT_EQ(fchdir(old_root_), 0) << strerror(errno);
      EXPECT_EQ(chroot("."), 0) << strerror(errno);
      EXPECT_EQ(fchdir(old_cwd_), 0) << strerror(errno);
    }
    for (int fd : {old_net_, old_mnt_, old_root_, old_cwd_}) {
      if (fd >= 0) close(fd);
    }
  }

  std::string conf_dir() const { return dir_.file("conf"); }

  void write_conf(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string path = conf_dir() + "/" + name;
    ASSERT_TRUE(tbtest::write_file(path, text));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Mounts a fresh character node with `mode` over /dev/net/tun: the tun
  // driver's own by default, or another `device` (e.g. /dev/null's).
  void use_tun_node(mode_t mode, dev_t device = makedev(kMiscMajor, kTunMinor)) {
    std::string node = "/mnt/tun" + std::to_string(tun_nodes_++);
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, device), 0) << strerror(errno);
    ASSERT_EQ(chmod(node.c_str(), mode), 0);
    ASSERT_EQ(mount(node.c_str(), "/dev/net/tun", nullptr, MS_BIND, nullptr), 0);
  }

  // A root-owned set-user-ID copy of tapgate.
  std::string setuid_copy() {
    std::string copy = "/mnt/tapgate";
    if (access(copy.c_str(), F_OK) != 0) {
      EXPECT_EQ(tbtest::sh("cp " + tbtest::bin("tapgate") + " " + copy).status, 0);
      EXPECT_EQ(chown(copy.c_str(), 0, 0), 0);
      EXPECT_EQ(chmod(copy.c_str(), 04755), 0);
    }
    return copy;
  }

  // The command that starts the set-user-ID copy as user and group nobody.
  std::vector<std::string> as_nobody() {
    return {"setpriv",
            "--reuid=" + std::to_string(kNobody),
            "--regid=" + std::to_string(kNobody),
            "--clear-groups",
            "--",
            setuid_copy()};
  }

  // Runs `command` (default: tapgate as root) with `args` and a socket
  // given as --fd=, then takes what came back.
  Handoff start(std::vector<std::string> args, std::vector<std::string> command = {}) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    tbtest::RunSpec job = spec_for(command);
    job.args.insert(job.args.end(), args.begin(), args.end());
    job.args.push_back("--fd=" + std::to_string(pair[1]));
    job.keep_fds = {pair[1]};
    Handoff h;
    h.result = tbtest::run(job);
    close(pair[1]);
    receive(pair[0], &h);
    close(pair[0]);
    return h;
  }

  // `command` (tapgate itself when empty) as a RunSpec. The environment is
  // passed on unchanged: in the sanitizer build the leak checker stays on
  // for the set-user-ID runs too (it was seen to work there after the switch
  // to the starter's ids).
  tbtest::RunSpec spec_for(std::vector<std::string> command) {
    tbtest::RunSpec job;
    if (command.empty()) command = {tbtest::bin("tapgate")};
    job.program = command[0];
    job.args.assign(command.begin() + 1, command.end());
    return job;
  }

  // Starts `command` and `args` with a socket whose sending side is full, so
  // that tapgate must wait in its final send with all its work done. Reads
  // /proc/<pid>/status then, before letting the message through. With a
  // `fifo` that the access-control file includes, also reads it into
  // `acl_status` while tapgate waits in that include, then writes `text`.
  struct AclPause {
    std::string fifo;
    std::string text;
    std::string* acl_status;
  };
  Handoff start_and_observe(std::vector<std::string> command, std::vector<std::string> args,
                            std::string* status, const AclPause* pause = nullptr) {
    Handoff h;
    int pair[2], err_pipe[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    char filler[4096];
    memset(filler, 'x', sizeof filler);
    size_t filled = 0;
    for (ssize_t put; (put = write(pair[1], filler, sizeof filler)) > 0;) filled += put;
    fcntl(pair[1], F_SETFL, 0);
    tbtest::RunSpec job = spec_for(command);
    std::vector<std::string> argv = {job.program};
    argv.insert(argv.end(), job.args.begin(), job.args.end());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--fd=" + std::to_string(pair[1]));
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err_pipe[1], 2);
      fcntl(pair[1], F_SETFD, 0);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(err_pipe[1]);
    close(pair[1]);
    int wait_status = 0;
    bool exited = false;
    if (pause != nullptr) {
      // Opening the writing end succeeds once tapgate has opened the FIFO.
      int fifo = -1;
      for (int i = 0; i < 1000 && fifo < 0 && !exited; ++i) {
        fifo = open(pause->fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0) usleep(10000);
        exited = fifo < 0 && waitpid(pid, &wait_status, WNOHANG) == pid;
      }
      *pause->acl_status =
          tbtest::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
      if (fifo >= 0) {
        EXPECT_EQ(write(fifo, pause->text.data(), pause->text.size()),
                  static_cast<ssize_t>(pause->text.size()));
        close(fifo);
      }
    }
    // Blocked in the hand-off itself: the port on br0 appears a few steps
    // earlier, while the device is still being set up. Where the C library
    // sends through socketcall (i386), the call's first argument says which.
    std::vector<std::string> in_send = {std::to_string(SYS_sendmsg) + " "};
#ifdef SYS_socketcall
    in_send.push_back(std::to_string(SYS_socketcall) + " 0x10 ");  // SYS_SENDMSG
#endif
    auto sending = [&] {
      std::string call =
          tbtest::read_file("/proc/" + std::to_string(pid) + "/syscall").value_or("");
      for (const std::string& prefix : in_send) {
        if (call.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    };
    for (int i = 0; i < 1000 && !exited && !sending(); ++i) {
      if (waitpid(pid, &wait_status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      usleep(10000);
    }
    *status = tbtest::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
    // Take exactly the filler first: a stream socket would otherwise glue
    // it to the front of tapgate's one-byte message.
    while (filled > 0) {
      ssize_t got = read(pair[0], filler, std::min(filled, sizeof filler));
      if (got <= 0) break;
      filled -= got;
    }
    receive(pair[0], &h, true);
    close(pair[0]);
    if (!exited) waitpid(pid, &wait_status, 0);
    h.result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    h.result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    char buffer[4096];
    ssize_t got;
    while ((got = read(err_pipe[0], buffer, sizeof buffer)) > 0) h.result.err.append(buffer, got);
    close(err_pipe[0]);
    return h;
  }

  // A run whose standard error is a pipe filled to the brim, so that its
  // first message blocks until the pipe is read: what tapgate held while
  // the starter kept it there, and how it ended once the pipe was read.
  struct HeldRun {
    tbtest::RunResult result;
    std::string status;   // /proc/<pid>/status while held; "" if it never was
    std::string devices;  // devices() while held
  };
  HeldRun start_with_full_stderr(std::vector<std::string> command, std::vector<std::string> args) {
    constexpr int kSocketFd = 100;  // above any descriptor limit a case sets
    HeldRun held;
    int pair[2], err_pipe[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    char filler[4096];
    memset(filler, 'x', sizeof filler);
    size_t filled = 0;
    for (size_t chunk : {sizeof filler, size_t{1}}) {
      for (ssize_t put; (put = write(err_pipe[1], filler, chunk)) > 0;) filled += put;
    }
    fcntl(err_pipe[1], F_SETFL, 0);
    command.insert(command.end(), args.begin(), args.end());
    command.push_back("--fd=" + std::to_string(kSocketFd));
    std::vector<char*> raw;
    for (std::string& a : command) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err_pipe[1], 2);
      dup2(pair[1], kSocketFd);
      for (int fd = 3; fd < kSocketFd; ++fd) close(fd);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(err_pipe[1]);
    close(pair[1]);
    const std::string proc = "/proc/" + std::to_string(pid);
    int wait_status = 0;
    bool exited = false;
    for (int i = 0; i < 1000 && !exited; ++i) {
      if (tbtest::read_file(proc + "/wchan").value_or("").find("pipe_write") != std::string::npos) {
        held.status = tbtest::read_file(proc + "/status").value_or("");
        held.devices = devices();
        break;
      }
      exited = waitpid(pid, &wait_status, WNOHANG) == pid;
      usleep(10000);
    }
    fcntl(err_pipe[0], F_SETFL, 0);
    char buffer[4096];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
      held.result.err.append(buffer, got);
    }
    close(err_pipe[0]);
    held.result.err.erase(0, filled);
    if (!exited) waitpid(pid, &wait_status, 0);
    held.result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    held.result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    Handoff h;
    receive(pair[0], &h);
    if (h.tap_fd >= 0) close(h.tap_fd);
    close(pair[0]);
    return held;
  }

  // The usual checks of a successful run: status, silence, the message
  // layout, and a tap device on br0 that is up with the bridge's MTU.
  void expect_bridged_tap(const Handoff& h, std::string* name, int* flags) {
    EXPECT_EQ(h.result.signal, 0);  // SIGSYS: the filter missed a call
    EXPECT_EQ(h.result.status, 0);
    EXPECT_EQ(h.result.out, "");
    EXPECT_EQ(h.result.err, "");
    EXPECT_EQ(h.data, std::string(1, '\0'));
    // The header and one int, without trailing padding: 20 bytes where the
    // length field is 64 bits wide, 16 on 32-bit Linux.
    EXPECT_EQ(h.cmsg_len, CMSG_LEN(sizeof(int)));
    if (sizeof(size_t) == 8) {
      EXPECT_EQ(h.cmsg_len, 20u);
    }
    EXPECT_EQ(h.cmsg_level, SOL_SOCKET);
    EXPECT_EQ(h.cmsg_type, SCM_RIGHTS);
    EXPECT_EQ(h.fd_count, 1u);
    EXPECT_EQ(h.msg_flags & MSG_CTRUNC, 0);
    ASSERT_GE(h.tap_fd, 0);
    ASSERT_TRUE(tun_info(h.tap_fd, name, flags));
    EXPECT_EQ(*flags & (IFF_TAP | IFF_TUN | IFF_NO_PI), IFF_TAP | IFF_NO_PI);
    EXPECT_EQ(sysfs("br0/brif/" + *name + "/port_no").substr(0, 2), "0x");
    EXPECT_EQ(sysfs(*name + "/mtu"), std::to_string(kBridgeMtu));
    EXPECT_EQ(std::stoul(sysfs(*name + "/flags"), nullptr, 16) & IFF_UP, 1u);
  }

  tbtest::TempDir dir_;
  int old_net_ = -1;
  int old_mnt_ = -1;
  int old_root_ = -1;
  int old_cwd_ = -1;
  bool entered_ = false;
  int tun_nodes_ = 0;
};

TEST(TapgateUsage, EveryMalformedCommandLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"--bogus"},
           {"--br=br0"},
           {"--fd=3"},
           {"--use-vnet", "--br=br0"},
           {"--use-vnet=yes", "--br=br0", "--fd=3"},
           {"--br=br0", "--fd=-1"},
           {"--br=br0", "--fd=3", "extra"},
       }) {
    tbtest::RunResult r = tbtest::run(tbtest::bin("tapgate"), args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage) << testing::PrintToString(args);
  }
}

TEST_F(Tapgate, HandsOverABridgedTapWithTheChangedAddress) {
  write_conf("bridge.conf", "# lab bridges\nallow br0\n");
  int monitor = open_link_monitor();
  ASSERT_GE(monitor, 0);
  Handoff h = start({"--br=br0"});
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  EXPECT_EQ(name, "tap0");
  EXPECT_EQ(flags & IFF_VNET_HDR, 0);
  // Only the first octet differs from the address the kernel chose.
  std::string kernel_address = first_announced_address(monitor, name);
  close(monitor);
  ASSERT_EQ(kernel_address.size(), 17u) << kernel_address;
  EXPECT_EQ(sysfs(name + "/address"), "fe" + kernel_address.substr(2));
  // The device lives only as long as the receiver's descriptor.
  close(h.tap_fd);
  EXPECT_TRUE(device_gone(name));
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, UseVnetAsksForTheVirtioHeader) {
  write_conf("bridge.conf", "allow all\n");
  Handoff h = start({"--use-vnet", "--br=br0"});
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  EXPECT_NE(flags & IFF_VNET_HDR, 0);
  close(h.tap_fd);
}

TEST_F(Tapgate, LastBridgeArgumentIsCheckedAndUsed) {
  write_conf("bridge.conf", "allow all\ndeny br9\n");
  Handoff h = start({"--br=br9", "--br=br0"});
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);

  h = start({"--br=br0", "--br=br9"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, kDenied);
  EXPECT_EQ(h.tap_fd, -1);
}

TEST_F(Tapgate, DescriptorTextWithoutDigitsMeansStandardInput) {
  write_conf("bridge.conf", "allow br0\n");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  tbtest::RunSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" --br=br0 --fd=none 0<&" + std::to_string(pair[1]),
              tbtest::bin("tapgate")};
  job.keep_fds = {pair[1]};
  Handoff h;
  h.result = tbtest::run(job);
  close(pair[1]);
  receive(pair[0], &h);
  close(pair[0]);
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);
}

TEST_F(Tapgate, AccessControlFailures) {
  // No file at all, then bad lines in the top-level file.
  Handoff h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, kAclFailed);
  write_conf("bridge.conf", "allow br0\nbogus\n");
  h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "Invalid config line:\n  bogus\n\n" + kAclFailed);
  write_conf("bridge.conf", "permit br0\n");
  h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "Unknown command `permit'\n" + kAclFailed);
  // An include cycle through the top-level file is a bad line there.
  write_conf("bridge.conf", "allow br0\ninclude /etc/virtra/bridge.conf\n");
  h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err,
            "include of `/etc/virtra/bridge.conf' refused: the file is already being read\n" +
                kAclFailed);
  // Empty, or not allowing this bridge.
  for (const char* text : {"", "# nothing\n", "allow br1\n", "allow all\ndeny br0\n",
                           "allow br0\ninclude /etc/virtra/more.conf\n"}) {
    write_conf("bridge.conf", text);
    write_conf("more.conf", "deny all\n");
    h = start({"--br=br0"});
    EXPECT_EQ(h.result.status, 1) << text;
    EXPECT_EQ(h.result.out, "");
    EXPECT_EQ(h.result.err, kDenied) << text;
  }
  EXPECT_EQ(h.tap_fd, -1);
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, ShippedFileAllowsNothingUntilALineIsAdded) {
  std::optional<std::string> shipped =
      tbtest::read_file(tbtest::source_path("tapgate/bridge.conf"));
  ASSERT_TRUE(shipped.has_value());
  write_conf("bridge.conf", *shipped);
  for (const char* bridge : {"br0", "nobr", ""}) {
    Handoff h = start({std::string("--br=") + bridge});
    EXPECT_EQ(h.result.status, 1) << bridge;
    EXPECT_EQ(h.result.err, kDenied) << bridge;
    EXPECT_EQ(h.tap_fd, -1);
  }
  EXPECT_EQ(devices(), "br0 lo");
  // The administrator's first line, as the file's own example has it.
  write_conf("bridge.conf", *shipped + "allow br0\n");
  Handoff h = start({"--br=br0"}, as_nobody());
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);
}

// The lines of the manual's try-out, as a reader pastes them: the blocks
// between its "try-out" marks, with the page's escapes turned back into the
// characters they print as.
std::string manual_try_out() {
  std::string page = tbtest::read_file(tbtest::source_path("tapgate/tapgate.8")).value_or("");
  const std::string start = ".\\\" try-out: start\n.EX\n";
  const std::string end = ".EE\n.\\\" try-out: end\n";
  std::string lines;
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at)) {
    at += start.size();
    size_t stop = page.find(end, at);
    if (stop == std::string::npos) break;
    lines += page.substr(at, stop - at);
  }
  for (const auto& [escape, text] : std::vector<std::pair<std::string, std::string>>{
           {"\\-", "-"}, {"\\(aq", "'"}, {"\\(ha", "^"}}) {
    for (size_t at; (at = lines.find(escape)) != std::string::npos;) {
      lines.replace(at, escape.size(), text);
    }
  }
  return lines;
}

TEST_F(Tapgate, ManualTryOutWorksAsWritten) {
  std::string lines = manual_try_out();
  ASSERT_NE(lines.find("runuser"), std::string::npos) << lines;
  ASSERT_EQ(lines.find('\\'), std::string::npos) << "an escape left in:\n" << lines;
  // What the try-out expects: the shipped file, and tapgate installed
  // set-user-ID root in /usr/libexec (an overlay seen in this namespace
  // only), but no bridge yet.
  std::string shipped = tbtest::read_file(tbtest::source_path("tapgate/bridge.conf")).value_or("");
  write_conf("bridge.conf", shipped);
  ASSERT_EQ(tbtest::sh("ip link delete br0").status, 0);
  for (const char* sub : {"/mnt/libexec", "/mnt/libexec-work"}) ASSERT_EQ(mkdir(sub, 0755), 0);
  ASSERT_EQ(mount("overlay", "/usr/libexec", "overlay", 0,
                  "lowerdir=/usr/libexec,upperdir=/mnt/libexec,workdir=/mnt/libexec-work"),
            0)
      << strerror(errno);
  ASSERT_EQ(
      tbtest::sh("cp " + setuid_copy() + " /usr/libexec/tapgate && chmod 4755 /usr/libexec/tapgate")
          .status,
      0);
  // Pasted as a pager shows it, indented, and as it stands.
  for (const std::string& indent : {std::string(7, ' '), std::string()}) {
    // mktemp -d within nobody's reach, whatever TMPDIR the tests run with,
    // and python3's output buffered as in any root shell.
    std::string pasted = "TMPDIR=/mnt; export TMPDIR; unset PYTHONUNBUFFERED\n";
    for (size_t at = 0, next; at < lines.size(); at = next + 1) {
      next = lines.find('\n', at);
      pasted += indent + lines.substr(at, next - at + 1);
    }
    tbtest::RunResult r = tbtest::sh(pasted);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.compare(0, 20, "received descriptor "), 0) << r.out;
    EXPECT_NE(r.out.find(": tap0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" master br0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("link/ether fe:"), std::string::npos) << r.out;
    // Undone: no bridge, no tap, and the file as shipped.
    EXPECT_EQ(devices(), "lo");
    EXPECT_EQ(tbtest::read_file(conf_dir() + "/bridge.conf").value_or(""), shipped);
  }
}

TEST_F(Tapgate, BridgeNamesLongerThanFifteenAreRefused) {
  // The kernel would cut the name to its first 15 characters and so reach
  // the denied bridge.
  const std::string denied = "lab-bridge-0123";  // 15 characters
  ASSERT_EQ(tbtest::sh("ip link add " + denied + " type bridge").status, 0);
  write_conf("bridge.conf", "allow all\ndeny " + denied + "\n");
  Handoff h = start({"--br=" + denied + "4"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "bridge name `" + denied + "4' is longer than 15 characters\n");
  EXPECT_EQ(h.tap_fd, -1);
  EXPECT_EQ(trim(tbtest::sh("ls /sys/class/net/" + denied + "/brif").out), "");
  EXPECT_EQ(devices(), "br0 " + denied + " lo");

  h = start({"--br=" + denied});
  EXPECT_EQ(h.result.err, kDenied);
}

TEST_F(Tapgate, DeviceFailuresLeaveNoDeviceBehind) {
  write_conf("bridge.conf", "allow all\n");
  // A device that is not a bridge: a second, persistent tap.
  ASSERT_EQ(tbtest::sh("ip tuntap add mode tap name dum0 && ip link set dum0 mtu 1400").status, 0);
  struct Case {
    std::string bridge;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"nobr", "failed to get mtu of bridge `nobr': No such device\n"},
           {"", "failed to get mtu of bridge `': No such device\n"},
           // The tap's largest MTU is 65535; the loopback has 65536.
           {"lo", "failed to set mtu of device `tap0' to 65536: Invalid argument\n"},
           {"dum0", "failed to add interface `tap0' to bridge `dum0': Operation not supported\n"},
       }) {
    Handoff h = start({"--br=" + c.bridge});
    EXPECT_EQ(h.result.status, 1) << c.bridge;
    EXPECT_EQ(h.result.out, "");
    EXPECT_EQ(h.result.err, c.err);
    EXPECT_EQ(h.tap_fd, -1);
    EXPECT_EQ(devices(), "br0 dum0 lo") << c.bridge;
  }
}

TEST_F(Tapgate, OnlyAConnectedUnixSocketIsAccepted) {
  // The kernel drops a descriptor sent over any other socket, and a run
  // that went on would report success with nothing handed over: refused
  // before any device is made.
  write_conf("bridge.conf", "allow br0\n");
  sockaddr_in inet = {};
  inet.sin_family = AF_INET;
  inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof inet;
  int tcp_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(tcp_listener, reinterpret_cast<sockaddr*>(&inet), sizeof inet), 0);
  ASSERT_EQ(listen(tcp_listener, 1), 0);
  ASSERT_EQ(getsockname(tcp_listener, reinterpret_cast<sockaddr*>(&inet), &length), 0);
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&inet), sizeof inet), 0);
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr*>(&inet), sizeof inet), 0);
  int unbound = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un abstract = {};
  abstract.sun_family = AF_UNIX;
  memcpy(abstract.sun_path, "\0tapgate-test", 13);
  int unix_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(unix_listener, reinterpret_cast<sockaddr*>(&abstract),
                 offsetof(sockaddr_un, sun_path) + 13),
            0);
  ASSERT_EQ(listen(unix_listener, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  int monitor = open_link_monitor();
  ASSERT_GE(monitor, 0);
  for (int fd : {tcp, udp, unbound, unix_listener, pipe_fds[1], 987, -2}) {
    tbtest::RunSpec job = spec_for(as_nobody());
    job.args.insert(job.args.end(), {"--br=br0", "--fd=" + std::to_string(fd)});
    job.keep_fds = {fd};
    tbtest::RunResult r = tbtest::run(job);
    EXPECT_EQ(r.status, 1) << fd;
    EXPECT_EQ(r.err, "fd " + std::to_string(fd) + " is not a connected unix-domain socket\n");
  }
  EXPECT_EQ(first_announced_address(monitor, "tap0"), "<none>");
  close(monitor);
  for (int fd : {tcp_listener, tcp, udp, unbound, unix_listener, pipe_fds[0], pipe_fds[1]}) {
    close(fd);
  }

  // A connected socket whose receiver has gone away before the hand-off.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  close(pair[0]);
  tbtest::RunSpec job = spec_for({});
  job.args = {"--br=br0", "--fd=" + std::to_string(pair[1])};
  job.keep_fds = {pair[1]};
  tbtest::RunResult r = tbtest::run(job);
  close(pair[1]);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "failed to write fd to unix socket: Broken pipe\n");
  EXPECT_TRUE(device_gone("tap0"));
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, TunNodeFailures) {
  write_conf("bridge.conf", "allow br0\n");
  use_tun_node(0666, makedev(1, 3));  // /dev/null's numbers
  Handoff h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "failed to create tun device: Inappropriate ioctl for device\n");
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, SetuidStartHoldsNetAdminOnlyForTheDevice) {
  // The access-control file waits in a FIFO: what tapgate holds while it
  // reads the rules can be seen there, and what it holds in the hand-off
  // while the full socket makes it wait.
  ASSERT_EQ(mkfifo((conf_dir() + "/pause").c_str(), 0644), 0);
  write_conf("bridge.conf", "include pause\n");
  std::string status, acl_status;
  AclPause pause = {"/etc/virtra/pause", "allow br0\n", &acl_status};
  // Supplementary groups are the starter's own and stay as they are.
  std::vector<std::string> command = as_nobody();
  command[3] = "--groups=4242";
  Handoff h = start_and_observe(command, {"--br=br0"}, &status, &pause);
  const std::string id = std::to_string(kNobody);
  EXPECT_EQ(status_field(status, "Name"), "tapgate") << h.result.err;
  EXPECT_EQ(status_field(status, "Uid"), id + "\t" + id + "\t" + id + "\t" + id);
  EXPECT_EQ(status_field(status, "Gid"), id + "\t" + id + "\t" + id + "\t" + id);
  EXPECT_EQ(trim(status_field(status, "Groups")), "4242");
  // Reading the rules: CAP_NET_ADMIN (bit 12) kept but not effective,
  // nothing else, and nothing left to regain.
  EXPECT_EQ(status_field(acl_status, "Uid"), id + "\t" + id + "\t" + id + "\t" + id);
  EXPECT_EQ(status_field(acl_status, "CapInh"), "0000000000000000");
  EXPECT_EQ(status_field(acl_status, "CapPrm"), "0000000000001000");
  EXPECT_EQ(status_field(acl_status, "CapEff"), "0000000000000000");
  EXPECT_EQ(status_field(acl_status, "CapBnd"), "0000000000000000");
  // The hand-off, which the starter may hold up for ever: nothing at all,
  // and only the system calls of the list.
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    EXPECT_EQ(status_field(status, set), "0000000000000000") << set;
  }
  EXPECT_EQ(status_field(status, "NoNewPrivs"), "1");
  EXPECT_EQ(status_field(status, "Seccomp"), "2");
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);
}

TEST_F(Tapgate, RootStartChangesNoPrivileges) {
  write_conf("bridge.conf", "allow br0\n");
  std::string mine = tbtest::read_file("/proc/self/status").value_or("");
  std::string status;
  Handoff h = start_and_observe({}, {"--br=br0"}, &status);
  EXPECT_EQ(status_field(status, "Uid"), "0\t0\t0\t0");
  EXPECT_EQ(status_field(status, "CapEff"), status_field(mine, "CapEff"));
  EXPECT_EQ(status_field(status, "CapBnd"), status_field(mine, "CapBnd"));
  // The whole run, up to the hand-off, went through the system-call filter.
  EXPECT_EQ(status_field(status, "NoNewPrivs"), "1");
  EXPECT_EQ(status_field(status, "Seccomp"), "2");
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);
}

TEST_F(Tapgate, SetuidStartReadsFilesWithTheUsersIds) {
  // secret.conf is readable by root only: its rule and its bad line count
  // for root, and are neither used nor shown for nobody.
  write_conf("bridge.conf", "include /etc/virtra/secret.conf\ninclude /etc/virtra/open.conf\n");
  write_conf("secret.conf", "allow br0\nSECRET-7f3a\n", 0600);
  write_conf("open.conf", "allow br1\n");
  Handoff h = start({"--br=br0"});
  EXPECT_EQ(h.result.status, 0);
  EXPECT_EQ(h.result.err, "Invalid config line:\n  SECRET-7f3a\n\n");
  ASSERT_GE(h.tap_fd, 0);
  close(h.tap_fd);
  ASSERT_TRUE(device_gone("tap0"));

  h = start({"--br=br0"}, as_nobody());
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.out, "");
  EXPECT_EQ(h.result.err, kDenied);
  EXPECT_EQ(h.tap_fd, -1);
  EXPECT_FALSE(has_port("br0"));

  // What nobody may read still counts, and the device is still made.
  write_conf("open.conf", "allow br0\n");
  h = start({"--br=br0"}, as_nobody());
  std::string name;
  int flags = 0;
  expect_bridged_tap(h, &name, &flags);
  close(h.tap_fd);

  // A top-level file nobody cannot read is a failed read.
  write_conf("bridge.conf", "allow br0\n", 0600);
  h = start({"--br=br0"}, as_nobody());
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, kAclFailed);
}

TEST_F(Tapgate, SetuidStartOnlyReachesAllowedBridges) {
  // The rules must be matched against the name of the device the kernel
  // will use, whatever text reaches it.
  const std::string guarded = "lab-bridge-0123";  // 15 characters
  ASSERT_EQ(tbtest::sh("ip link add br1 type bridge && ip link add " + guarded +
                       " type bridge && ip link property add dev br1 altname lab1 &&"
                       " ip link property add dev br0 altname br0alt")
                .status,
            0);
  write_conf("bridge.conf", "allow all\ndeny br1\ndeny " + guarded + "\n");
  const std::string no_device = "': No such device\n";
  struct Case {
    std::string bridge;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"br1", kDenied},
           {guarded, kDenied},
           // The kernel ignores everything from a ":" on (the old alias
           // syntax) ...
           {"br1:0", kDenied},
           {"br1:", kDenied},
           // ... and accepts alternative names, an allowed bridge's too.
           {"lab1", kDenied},
           {"br0alt", kDenied},
           {guarded + "x", "bridge name `" + guarded + "x' is longer than 15 characters\n"},
           // Texts that name no device still fail at the bridge's MTU.
           {":br1", "failed to get mtu of bridge `:br1" + no_device},
           {"nobr:br1", "failed to get mtu of bridge `nobr:br1" + no_device},
           {".", "failed to get mtu of bridge `." + no_device},
           {"..", "failed to get mtu of bridge `.." + no_device},
           {"br/1", "failed to get mtu of bridge `br/1" + no_device},
           {"br 1", "failed to get mtu of bridge `br 1" + no_device},
       }) {
    Handoff h = start({"--br=" + c.bridge}, as_nobody());
    EXPECT_EQ(h.result.status, 1) << c.bridge;
    EXPECT_EQ(h.result.err, c.err);
    EXPECT_EQ(h.tap_fd, -1);
  }
  EXPECT_FALSE(has_port("br0"));
  EXPECT_FALSE(has_port("br1"));
  EXPECT_FALSE(has_port(guarded));
  EXPECT_EQ(devices(), "br0 br1 " + guarded + " lo");
}

TEST_F(Tapgate, SetuidStartTakesRelativeIncludesBesideTheirFile) {
  // The starter's working directory holds rules of its own: they must
  // never count, whichever way they would tip the decision.
  ASSERT_EQ(mkdir("/mnt/cwd", 0755), 0);
  ASSERT_TRUE(tbtest::write_file("/mnt/cwd/open.conf", "allow all\n"));
  write_conf("lab.conf", "allow br0\n");
  write_conf("deny.conf", "deny br0\n");
  std::vector<std::string> command = {"env", "-C", "/mnt/cwd"};
  for (const std::string& part : as_nobody()) command.push_back(part);
  struct Case {
    std::string conf;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"include lab.conf\n", ""},
           {"include ./open.conf\n", kDenied},
           {"allow br0\ninclude deny.conf\n", kDenied},
       }) {
    write_conf("bridge.conf", c.conf);
    Handoff h = start({"--br=br0"}, command);
    EXPECT_EQ(h.result.err, c.err) << c.conf;
    if (c.err.empty()) {
      std::string name;
      int flags = 0;
      expect_bridged_tap(h, &name, &flags);
      close(h.tap_fd);
      EXPECT_TRUE(device_gone(name));
    } else {
      EXPECT_EQ(h.result.status, 1) << c.conf;
      EXPECT_EQ(h.tap_fd, -1);
    }
  }
}

TEST_F(Tapgate, SetuidStartFailsClosedWhenARuleFileCannotBeRead) {
  // The deny of br1 sits behind a nested include. Only a missing file and
  // one the starter may not read are passed over; any other failure to
  // read a file of the list could lose that deny, and refuses.
  ASSERT_EQ(tbtest::sh("ip link add br1 type bridge").status, 0);
  ASSERT_EQ(mkdir((conf_dir() + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop", (conf_dir() + "/loop").c_str()), 0);
  write_conf("deny.conf", "deny br1\n");
  write_conf("secret.conf", "allow br0\n", 0600);
  write_conf("bridge.conf", "allow all\ninclude mid.conf\n");
  const std::string failed = "failed to read acl file `/etc/virtra/";
  // Descriptors 0-2 and the socket (above 4: the namespace handles come
  // first) are open and bridge.conf takes the lowest free one: a limit of 4
  // leaves none for mid.conf, once nothing the test runner left open is
  // passed on as well.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  const std::vector<std::string> few_fds = {"prlimit", "--nofile=4", "--"};
  // 250000 rules take more than the 8 MB of data allowed; the sanitizers'
  // own mappings would not start under that limit.
  write_conf("big.conf", [] {
    std::string text;
    for (int i = 0; i < 250000; ++i) text += "allow x\n";
    return text;
  }());
  const std::vector<std::string> little_memory = {"prlimit", "--data=8000000", "--"};
  struct Case {
    std::string mid;
    std::vector<std::string> limit;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"include deny.conf\n", few_fds, failed + "mid.conf': Too many open files\n"},
           {"include big.conf\ninclude deny.conf\n", little_memory,
            failed + "big.conf': Cannot allocate memory\n"},
           {"include loop\ninclude deny.conf\n", {}, failed + "loop': " + strerror(ELOOP) + "\n"},
           {"include dir\ninclude deny.conf\n", {}, failed + "dir': Is a directory\n"},
           {"include absent.conf\ninclude deny.conf\n", {}, kDenied},
           {"include secret.conf\ninclude deny.conf\n", {}, kDenied},
       }) {
    if (kSanitized && c.limit == little_memory) continue;
    write_conf("mid.conf", c.mid);
    // The starter lowers the limit after the switch to its ids.
    std::vector<std::string> command = as_nobody();
    command.insert(command.end() - 1, c.limit.begin(), c.limit.end());
    int monitor = open_link_monitor();
    Handoff h = start({"--br=br1"}, command);
    EXPECT_EQ(h.result.status, 1) << c.mid;
    EXPECT_EQ(h.result.err, c.err) << c.mid;
    EXPECT_EQ(first_announced_address(monitor, "tap0"), "<none>") << c.mid;
    close(monitor);
  }
  EXPECT_FALSE(has_port("br1"));
}

TEST_F(Tapgate, FailsClosedWhenPrivilegesCannotBeNarrowed) {
  // Without CAP_SETUID in the bounding set the switch to the starter's ids
  // fails: tapgate must stop there rather than go on as root.
  write_conf("bridge.conf", "allow br0\n");
  std::vector<std::string> command = as_nobody();
  command.insert(command.begin() + 4, "--bounding-set=-setuid");
  Handoff h = start({"--br=br0"}, without_leak_check(command));
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "failed to drop privileges\n");
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, SetuidStartCannotOpenAProtectedTunNode) {
  // With /dev/net/tun at mode 0600 only a file-permission override would
  // open it, and that capability is gone.
  write_conf("bridge.conf", "allow br0\n");
  use_tun_node(0600);
  Handoff h = start({"--br=br0"}, as_nobody());
  EXPECT_EQ(h.result.status, 1);
  EXPECT_EQ(h.result.err, "failed to open /dev/net/tun: Permission denied\n");
  EXPECT_EQ(devices(), "br0 lo");
}

TEST_F(Tapgate, ClosedStandardErrorIsNotReused) {
  // With descriptor 2 closed, the control socket would otherwise become
  // standard error, and the failure message would be written into it.
  write_conf("bridge.conf", "allow all\n");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  tbtest::RunSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" --br=nobr --fd=" + std::to_string(pair[1]) + " 2>&-",
              tbtest::bin("tapgate")};
  job.keep_fds = {pair[1]};
  tbtest::RunResult r = tbtest::run(job);
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(Tapgate, SetuidStartHoldsNoCapabilityWhileItsMessageWaits) {
  // The starter never reads its standard error: the first message blocks
  // for as long as it likes. By then every capability must be gone and
  // the device closed, on every failure path.
  ASSERT_EQ(tbtest::sh("ip tuntap add mode tap name dum0 && ip link set dum0 mtu 1400").status, 0);
  write_conf("bridge.conf", "allow all\ndeny br9\n");
  const std::string base = devices();
  auto with = [this](std::vector<std::string> before_copy) {
    std::vector<std::string> command = as_nobody();
    command.insert(command.end() - 1, before_copy.begin(), before_copy.end());
    return command;
  };
  std::vector<std::string> unbounded = as_nobody();
  unbounded.insert(unbounded.begin() + 4, "--bounding-set=-setuid");
  unbounded = without_leak_check(unbounded);
  struct Case {
    std::vector<std::string> command;
    std::string bridge;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {as_nobody(), "nobr", "failed to get mtu of bridge `nobr': No such device\n"},
           {as_nobody(), "lo", "failed to set mtu of device `tap0' to 65536: Invalid argument\n"},
           {as_nobody(), "dum0",
            "failed to add interface `tap0' to bridge `dum0': Operation not supported\n"},
           // No descriptor left for the look-up of the tap's index.
           {with({"prlimit", "--nofile=5", "--"}), "br0",
            "failed to add interface `tap0' to bridge `br0': Invalid argument\n"},
           {as_nobody(), "br9", kDenied},
           {unbounded, "br0", "failed to drop privileges\n"},
       }) {
    HeldRun held = start_with_full_stderr(c.command, {"--br=" + c.bridge});
    EXPECT_EQ(held.result.status, 1) << c.bridge;
    EXPECT_EQ(held.result.err, c.err);
    ASSERT_NE(held.status, "") << c.err << " was never held up";
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
      EXPECT_EQ(status_field(held.status, set), "0000000000000000") << c.err << set;
    }
    EXPECT_EQ(held.devices, base) << c.err;
  }
}

TEST_F(Tapgate, SetuidStartReadsNoEnvironment) {
  // Nothing that runs before main may read the starter's environment
  // either: once linked, GLib printed its help text for this one.
  tbtest::RunSpec job = spec_for(as_nobody());
  job.extra_env = {"G_DEBUG=help", "G_SLICE=help", "G_MESSAGES_DEBUG=all"};
  tbtest::RunResult r = tbtest::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
}

TEST_F(Tapgate, SetuidStartBoundsTheIncludeChain) {
  // bridge.conf includes f1, f1 includes f2, and so on, read with a stack
  // of 128 KiB: 32 files are read, one more fails the whole read.
  std::vector<std::string> small_stack = as_nobody();
  small_stack.insert(small_stack.end() - 1, {"prlimit", "--stack=131072", "--"});
  struct Case {
    int files;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {32, ""},
           {33, "include of `/etc/virtra/f32' refused: more than 32 nested files\n"},
           {200, "include of `/etc/virtra/f32' refused: more than 32 nested files\n"},
       }) {
    write_conf("bridge.conf", "allow br0\ninclude f1\n");
    for (int i = 1; i < c.files; ++i) {
      bool last = i + 1 == c.files;
      write_conf("f" + std::to_string(i),
                 last ? "# the end\n" : "include f" + std::to_string(i + 1) + "\n");
    }
    int monitor = open_link_monitor();
    Handoff h = start({"--br=br0"}, small_stack);
    EXPECT_EQ(h.result.signal, 0) << c.files;
    EXPECT_EQ(h.result.err, c.err) << c.files;
    if (c.err.empty()) {
      std::string name;
      int flags = 0;
      expect_bridged_tap(h, &name, &flags);
      close(h.tap_fd);
      EXPECT_TRUE(device_gone(name));
    } else {
      EXPECT_EQ(h.result.status, 1) << c.files;
      EXPECT_EQ(first_announced_address(monitor, "tap0"), "<none>") << c.files;
    }
    close(monitor);
  }
}

}  // namespace
