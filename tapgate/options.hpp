// SPDX-License-Identifier: GPL-2.0-or-later
// tapgate's command line: three argument forms, compared by hand, and the
// usage text that any other form earns.
#pragma once

namespace tapgate {

inline constexpr const char* kUsage = "Usage: tapgate [--use-vnet] --br=bridge --fd=unixfd\n";

/// Settings taken once from the command line.
struct Options {
  bool use_vnet = false;         // ask for a virtio network header
  const char* bridge = nullptr;  // text after "--br=", unaltered; null until given
  int socket_fd = -1;            // descriptor after "--fd="; -1 means not given
};

/// Reads argv[1..argc-1] into `options`. Returns false (usage error) for an
/// unknown argument, no argument, or a missing bridge or descriptor.
bool parse_options(int argc, char** argv, Options* options);

}  // namespace tapgate
