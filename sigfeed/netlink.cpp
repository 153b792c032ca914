// SPDX-License-Identifier: GPL-2.0-or-later
// libnfnetlink calls for the OS-fingerprint subsystem. This is the only file
// of the loader that talks to the kernel.
#include "netlink.hpp"

#include <libnfnetlink/libnfnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sigfeed {
namespace {

static_assert(NLMSG_LENGTH(sizeof(nfgenmsg)) + NFA_LENGTH(sizeof(Fingerprint)) == kRequestSize,
              "request layout: headers and one attribute carrying the record");

// The kernel acknowledges a successful netlink request only when the request
// asks for it; without NLM_F_ACK an accepted request gets no answer at all
// and nfnl_query() would wait for ever. Every request therefore asks for the
// acknowledgement, which also reports a refusal.
constexpr std::uint16_t kAddFlags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
constexpr std::uint16_t kRemoveFlags = NLM_F_REQUEST | NLM_F_ACK;

}  // namespace

NetlinkSender::OpenStatus NetlinkSender::open() {
  handle_ = nfnl_open();
  if (handle_ == nullptr) return OpenStatus::kHandle;
  subsystem_ = nfnl_subsys_open(handle_, NFNL_SUBSYS_OSF, OSF_MSG_MAX, 0);
  if (subsystem_ == nullptr) {
    int err = errno;
    nfnl_close(handle_);
    handle_ = nullptr;
    errno = err;
    return OpenStatus::kSubsystem;
  }
  return OpenStatus::kOk;
}

void NetlinkSender::close() {
  if (subsystem_ != nullptr) nfnl_subsys_close(subsystem_);
  subsystem_ = nullptr;
  if (handle_ != nullptr) nfnl_close(handle_);
  handle_ = nullptr;
}

int NetlinkSender::build_request(unsigned char* buffer, const Fingerprint& record,
                                 bool remove) const {
  std::memset(buffer, 0, kRequestSize);
  auto* message = reinterpret_cast<nlmsghdr*>(buffer);
  nfnl_fill_hdr(subsystem_, message, 0, AF_UNSPEC, 0, remove ? OSF_MSG_REMOVE : OSF_MSG_ADD,
                remove ? kRemoveFlags : kAddFlags);
  return nfnl_addattr_l(message, kRequestSize, OSF_ATTR_FINGER, &record, sizeof record);
}

int NetlinkSender::send_fingerprint(const Fingerprint& record, bool remove) {
  alignas(nlmsghdr) unsigned char buffer[kRequestSize];
  if (int err = build_request(buffer, record, remove)) return err;
  return nfnl_query(handle_, reinterpret_cast<nlmsghdr*>(buffer));
}

}  // namespace sigfeed
