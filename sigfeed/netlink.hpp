// SPDX-License-Identifier: GPL-2.0-or-later
// The netfilter netlink connection to the kernel's OS-fingerprint subsystem
// and the request that adds or removes one fingerprint.
#pragma once

#include <cstddef>

#include "loader.hpp"

struct nfnl_handle;
struct nfnl_subsys_handle;

namespace sigfeed {

/// Size of one request: netlink header (16), netfilter generic header (4),
/// attribute header (4) and the 592-byte record.
constexpr std::size_t kRequestSize = 616;

/// Sends fingerprints to the kernel, one request each, waiting for the
/// kernel's answer before returning.
class NetlinkSender : public FingerprintSender {
 public:
  /// Which step of open() failed.
  enum class OpenStatus { kOk, kHandle, kSubsystem };

  NetlinkSender() = default;
  ~NetlinkSender() override { close(); }
  NetlinkSender(const NetlinkSender&) = delete;
  NetlinkSender& operator=(const NetlinkSender&) = delete;

  /// Opens the netlink handle, then the OS-fingerprint subsystem handle;
  /// on failure errno tells why and nothing stays open.
  OpenStatus open();

  /// Closes the subsystem handle, then the netlink handle (both optional).
  void close();

  /// Builds the request for `record` into `buffer` (kRequestSize bytes,
  /// cleared here). 0 on success. Needs a successful open().
  int build_request(unsigned char* buffer, const Fingerprint& record, bool remove) const;

  /// Sends one add (or remove) request and returns nfnl_query's result:
  /// 0 when the kernel accepted it; on a refusal errno holds the kernel's
  /// reason.
  int send_fingerprint(const Fingerprint& record, bool remove) override;

 private:
  nfnl_handle* handle_ = nullptr;
  nfnl_subsys_handle* subsystem_ = nullptr;
};

}  // namespace sigfeed
