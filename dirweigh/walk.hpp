// The tree walk: the one part of dirweigh that talks to the file system.
#pragma once

#include <cstdint>

#include "estimate.hpp"

namespace dirweigh {

/// Most directories the walk keeps open at once.
inline constexpr int kWalkDescriptors = 40;

/// Walks the tree at `root` without following symbolic links or crossing
/// into other file systems, adding every entry (the root included) to
/// `counters`. Returns 0, or -1 with errno set when the walk itself failed
/// (for instance `root` does not exist); what was counted up to then stays.
/// Unreadable directories and entries whose status cannot be read do not
/// make the walk fail.
int walk_tree(const char* root, std::uint64_t blocksize, Counters* counters);

}  // namespace dirweigh
