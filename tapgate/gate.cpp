// SPDX-License-Identifier: GPL-2.0-or-later
// Kernel side of tapgate: libcap-ng for the privilege step, the tun driver
// and interface ioctls for the device, SCM_RIGHTS for the hand-off. Runs as
// one straight sequence; the first failure ends it.
#include "gate.hpp"

#include <cap-ng.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tapgate {
namespace {

constexpr const char kTunPath[] = "/dev/net/tun";
constexpr const char kTapPattern[] = "tap%d";
// Marks the address as locally administered and distinct from the one the
// kernel picked, keeping the other five octets.
constexpr unsigned char kMacFirstOctet = 0xFE;

// Set when started set-user-ID root by another user: every capability is
// given up before anything is written where the starter can read it.
bool g_setuid_start = false;
// Set once narrow_privileges has switched to the starter's ids: from then
// on CAP_NET_ADMIN is made effective only around the device steps.
bool g_narrowed = false;

// Makes the kept CAP_NET_ADMIN effective (after a set-user-ID start).
int raise_net_admin() {
  if (!g_narrowed) return 0;
  if (capng_update(CAPNG_ADD, CAPNG_EFFECTIVE, CAP_NET_ADMIN) < 0) return -1;
  return capng_apply(CAPNG_SELECT_CAPS) == 0 ? 0 : -1;
}

// Clears the whole request and names the interface, cut to IFNAMSIZ - 1.
void prepare(ifreq* request, const char* name) {
  memset(request, 0, sizeof *request);
  memcpy(request->ifr_name, name, strnlen(name, IFNAMSIZ - 1));
}

// One data byte 0x00 and one SCM_RIGHTS message carrying `fd`; the control
// length is the bare header plus one int, without trailing padding.
int send_descriptor(int socket_fd, int fd) {
  char byte = 0;
  iovec vector = {&byte, 1};
  union {
    cmsghdr header;
    char space[CMSG_SPACE(sizeof(int))];
  } control;
  memset(&control, 0, sizeof control);
  msghdr message = {};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = CMSG_LEN(sizeof(int));
  cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  return sendmsg(socket_fd, &message, 0) < 0 ? -1 : 0;
}

// Steps from the device creation to the hand-off; `tap` and `control` are
// open. Returns the exit status after writing any failure to `diag`.
int configure(const Options& options, const Bridge& bridge, int control, int tap, FILE* diag) {
  ifreq request;
  prepare(&request, kTapPattern);
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (options.use_vnet) {
    // Without the feature (or without the query) the device is made plain.
    unsigned int features = 0;
    if (ioctl(tap, TUNGETFEATURES, &features) == 0 && (features & IFF_VNET_HDR)) {
      request.ifr_flags |= IFF_VNET_HDR;
    }
  }
  // CAP_NET_ADMIN is needed from the creation of the device to bringing
  // it up, and only then.
  if (raise_net_admin() != 0) {
    fputs("failed to raise CAP_NET_ADMIN\n", diag);
    return kExitFailure;
  }
  if (ioctl(tap, TUNSETIFF, &request) < 0) {
    fprintf(diag, "failed to create tun device: %s\n", strerror(errno));
    return kExitFailure;
  }
  char tap_name[IFNAMSIZ] = {};
  memcpy(tap_name, request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ - 1));

  // A name no device answered to when access was decided stays so: asking
  // the kernel again could find a device that the decision never saw.
  prepare(&request, bridge.name);
  if (bridge.index == 0) errno = ENODEV;
  if (bridge.index == 0 || ioctl(control, SIOCGIFMTU, &request) < 0) {
    fprintf(diag, "failed to get mtu of bridge `%s': %s\n", options.bridge, strerror(errno));
    return kExitFailure;
  }
  int mtu = request.ifr_mtu;
  prepare(&request, tap_name);
  request.ifr_mtu = mtu;
  if (ioctl(control, SIOCSIFMTU, &request) < 0) {
    fprintf(diag, "failed to set mtu of device `%s' to %d: %s\n", tap_name, mtu, strerror(errno));
    return kExitFailure;
  }
  prepare(&request, tap_name);
  if (ioctl(control, SIOCGIFHWADDR, &request) < 0) {
    fprintf(diag, "failed to get MAC address of device `%s': %s\n", tap_name, strerror(errno));
    return kExitFailure;
  }
  request.ifr_hwaddr.sa_data[0] = static_cast<char>(kMacFirstOctet);
  if (ioctl(control, SIOCSIFHWADDR, &request) < 0) {
    fprintf(diag, "failed to set MAC address of device `%s': %s\n", tap_name, strerror(errno));
    return kExitFailure;
  }
  // A failed look-up gives index 0, which the bridge then refuses.
  unsigned int index = if_nametoindex(tap_name);
  prepare(&request, bridge.name);
  request.ifr_ifindex = static_cast<int>(index);
  if (ioctl(control, SIOCBRADDIF, &request) < 0) {
    fprintf(diag, "failed to add interface `%s' to bridge `%s': %s\n", tap_name, options.bridge,
            strerror(errno));
    return kExitFailure;
  }
  prepare(&request, tap_name);
  if (ioctl(control, SIOCGIFFLAGS, &request) < 0) {
    fprintf(diag, "failed to get interface flags for `%s': %s\n", tap_name, strerror(errno));
    return kExitFailure;
  }
  request.ifr_flags |= IFF_UP;
  if (ioctl(control, SIOCSIFFLAGS, &request) < 0) {
    fprintf(diag, "failed to bring up interface `%s': %s\n", tap_name, strerror(errno));
    return kExitFailure;
  }
  if (drop_capabilities() != 0) {
    fputs("failed to drop privileges\n", diag);
    return kExitFailure;
  }
  if (send_descriptor(options.socket_fd, tap) != 0) {
    fprintf(diag, "failed to write fd to unix socket: %s\n", strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int narrow_privileges() {
  if (geteuid() != 0 || getuid() == 0) return 0;
  g_setuid_start = true;
  // From here on only CAP_NET_ADMIN remains, for the tun and interface
  // ioctls; files (the access-control file, its includes, /dev/net/tun) are
  // opened with the starter's own user and group ids.
  capng_clear(CAPNG_SELECT_BOTH);
  if (capng_update(CAPNG_ADD, static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED),
                   CAP_NET_ADMIN) < 0) {
    return -1;
  }
  if (capng_change_id(static_cast<int>(getuid()), static_cast<int>(getgid()),
                      CAPNG_CLEAR_BOUNDING) != 0) {
    return -1;
  }
  // Kept but not effective: the command line, the name look-up and the
  // access-control file are handled without it.
  if (capng_update(CAPNG_DROP, CAPNG_EFFECTIVE, CAP_NET_ADMIN) < 0 ||
      capng_apply(CAPNG_SELECT_CAPS) != 0) {
    return -1;
  }
  g_narrowed = true;
  return 0;
}

int drop_capabilities() {
  if (!g_setuid_start) return 0;
  capng_clear(CAPNG_SELECT_CAPS);
  return capng_apply(CAPNG_SELECT_CAPS) == 0 ? 0 : -1;
}

int resolve_bridge(const char* text, Bridge* bridge) {
  memset(bridge, 0, sizeof *bridge);
  unsigned int index = if_nametoindex(text);
  if (index == 0) return errno == ENODEV ? 0 : -1;
  if (if_indextoname(index, bridge->name) == nullptr) {
    // Gone in between: as if it had never been there.
    if (errno == ENXIO || errno == ENODEV) return 0;
    return -1;
  }
  bridge->index = index;
  return 0;
}

bool is_connected_unix_socket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int domain = -1;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) {
    return false;
  }
  // Listening and unconnected sockets have no peer to carry anything to.
  sockaddr_un peer;
  socklen_t peer_length = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
}

int set_up_and_hand_off(const Options& options, const Bridge& bridge, FILE* diag) {
  int control = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    fprintf(diag, "failed to open control socket: %s\n", strerror(errno));
    return kExitFailure;
  }
  int tap = open(kTunPath, O_RDWR | O_CLOEXEC);
  if (tap < 0) {
    fprintf(diag, "failed to open /dev/net/tun: %s\n", strerror(errno));
    close(control);
    return kExitFailure;
  }
  int status = configure(options, bridge, control, tap, diag);
  // Reverse order of opening; the device itself lives on only in the
  // receiver's copy of the descriptor.
  close(tap);
  close(control);
  return status;
}

}  // namespace tapgate
