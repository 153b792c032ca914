// Tree walk with nftw. The callback has no user argument, so the tree being
// counted is reached through file-local state set for the duration of a walk.
#include "walk.hpp"

#include <ftw.h>
#include <sys/stat.h>

#include <cstring>

namespace dirweigh {
namespace {

Counters* g_counters = nullptr;
std::uint64_t g_blocksize = 0;

int visit(const char* path, const struct stat64* sb, int flag, struct FTW*) {
  // With FTW_NS the status record holds nothing reliable: leave it unread.
  if (flag == FTW_NS) {
    account_entry(g_counters, std::strlen(path), nullptr, g_blocksize);
    return 0;
  }
  EntryStatus status;
  status.mode = sb->st_mode;
  status.size = static_cast<std::uint64_t>(sb->st_size);
  status.blocks = static_cast<std::uint64_t>(sb->st_blocks);
  account_entry(g_counters, std::strlen(path), &status, g_blocksize);
  return 0;  // always go on
}

}  // namespace

int walk_tree(const char* root, std::uint64_t blocksize, Counters* counters) {
  g_counters = counters;
  g_blocksize = blocksize;
  int result = nftw64(root, visit, kWalkDescriptors, FTW_PHYS | FTW_MOUNT);
  g_counters = nullptr;
  return result == 0 ? 0 : -1;
}

}  // namespace dirweigh
