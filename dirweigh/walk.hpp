// SPDX-License-Identifier: GPL-2.0-or-later
// The tree walk: the one part of dirweigh that talks to the file system.
#pragma once

#include <cstdint>

#include "estimate.hpp"

namespace dirweigh {

/// Most directories the walk keeps open at once, all walkers together.
inline constexpr int kWalkDescriptors = 40;
/// Descriptors one walker should have: with fewer it works (two are
/// enough: the directory it lists and one being opened), but spends its
/// time opening directories again.
inline constexpr int kWalkerDescriptorsMin = 4;

/// Walkers one walk runs at most: each needs its share of the descriptors,
/// and a directory handed from one walker to another holds one meanwhile.
inline constexpr int kWalkersMax = kWalkDescriptors / (kWalkerDescriptorsMin + 1);

/// How one walk shares out its descriptors.
struct WalkPlan {
  int walkers;        // 1 to kWalkersMax
  int walker_budget;  // directories each walker may hold open
};

/// The walkers and the budget of each for `threads` wanted walkers when
/// `descriptors` are free (counted up to kWalkDescriptors): all walkers'
/// budgets together with one descriptor per walker for a subtree waiting to
/// be handed over stay within them. Walkers are fewer when descriptors are
/// scarce; a lone walker has them all.
WalkPlan plan_walk(int threads, int descriptors);

/// Walks the tree at `root` without following symbolic links or entering a
/// directory on which another file system is mounted (decided by the
/// directory being a mount root, never by the device a file shows, which on
/// an overlay is its layer's), adding every entry (the root included) to
/// `counters`, with up to `threads` walkers in parallel (see plan_walk).
/// Directories are reached by descriptor and name only, so neither depth
/// nor path length is limited; the counters are sums and come out the same
/// for every number of walkers. The walk holds no more directories open
/// than the process has descriptors free when it starts (at most
/// kWalkDescriptors), and is exact with as few as two free.
/// Returns 0, or -1 with errno set when the walk failed: `root` cannot be
/// read at all, or a directory inside could not be opened or listed (other
/// than for lack of permission) or was replaced while the walk was away
/// from it (ESTALE). Such a directory counts as an unreadable one and the
/// rest of the tree is still counted. Running out of descriptors on the way
/// (EMFILE, ENFILE) fails only when the walk could close nothing more. Unreadable directories and
/// entries whose status cannot be read do not make the walk fail.
int walk_tree(const char* root, std::uint64_t blocksize, int threads, Counters* counters);

}  // namespace dirweigh
