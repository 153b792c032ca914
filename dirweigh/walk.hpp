// SPDX-License-Identifier: GPL-2.0-or-later
// The tree walk: the one part of dirweigh that talks to the file system.
#pragma once

#include <cstdint>

#include "estimate.hpp"

namespace dirweigh {

/// Most directories the walk keeps open at once, all walkers together.
inline constexpr int kWalkDescriptors = 40;
/// Fewest descriptors one walker works with: the directory it started from,
/// the one it lists and one being opened, with one to spare.
inline constexpr int kWalkerDescriptorsMin = 4;

/// Walkers one walk runs at most: each needs its share of the descriptors,
/// and a directory handed from one walker to another holds one meanwhile.
inline constexpr int kWalkersMax = kWalkDescriptors / (kWalkerDescriptorsMin + 1);

/// Number of online processors, at least 1: the walkers a walk should run.
int online_processors();

/// Walks the tree at `root` without following symbolic links or crossing
/// into other file systems, adding every entry (the root included) to
/// `counters`, with up to `threads` walkers in parallel (capped at
/// kWalkersMax). Directories are reached by descriptor and name only, so
/// neither depth nor path length is limited; the counters are sums and come
/// out the same for every number of walkers.
/// Returns 0, or -1 with errno set when the walk failed: `root` cannot be
/// read at all, or a directory inside could not be opened or listed (other
/// than for lack of permission) or was replaced while the walk was away
/// from it (ESTALE). Such a directory counts as an unreadable one and the
/// rest of the tree is still counted. Unreadable directories and entries
/// whose status cannot be read do not make the walk fail.
int walk_tree(const char* root, std::uint64_t blocksize, int threads, Counters* counters);

}  // namespace dirweigh
