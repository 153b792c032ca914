// SPDX-License-Identifier: GPL-2.0-or-later
// bootpeek: prints the file-system type of the root entry of /etc/fstab
// inside an unmounted ext2-family file system, read through libext2fs
// without mounting it. Without -r it only checks that the device resolves
// and opens as such a file system.
#include <blkid/blkid.h>
#include <ext2fs/ext2fs.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
extern "C" {
#include <et/com_err.h>
}

#include "filesystem.hpp"
#include "fstab.hpp"
#include "i18n.hpp"
#include "options.hpp"
#include "std_descriptors.hpp"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Process-wide so that the exits on the failure paths, which do not close
// the file system, leave nothing unreachable behind.
char* g_device = nullptr;
ext2_filsys g_fs = nullptr;

void print_root_type(const char* type, void* context) {
  std::fprintf(static_cast<FILE*>(context), "%s\n", type);
}

// Messages follow the environment's locale, and so does the character
// classification that splits fstab fields; com_err translates through the
// same catalogue.
void start_up() {
  add_error_table(&et_ext2_error_table);
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  bindtextdomain(bootpeek::kTextDomain, bootpeek::kLocaleDir);
  textdomain(bootpeek::kTextDomain);
  set_com_err_gettext(gettext);
}

// Loads /etc/fstab and prints the type of every root entry; exits on failure.
void print_root_types() {
  bootpeek::FstabText text;
  errcode_t code = bootpeek::load_fstab(g_fs, &text);
  if (code == bootpeek::kDanglingLink) {
    com_err(bootpeek::kProgramName, 0, "%s couldn't open /etc/fstab", _("Dangling symbolic link"));
    std::exit(kExitFailure);
  }
  if (code != 0) {
    com_err(bootpeek::kProgramName, code, "couldn't open /etc/fstab");
    std::exit(kExitFailure);
  }
  if (bootpeek::find_root_types(text.data.get(), text.count, print_root_type, stdout) !=
      bootpeek::WalkStatus::kDone) {
    // A line that cannot be copied ends the run: what follows it is unknown.
    com_err(bootpeek::kProgramName, ENOMEM, _("couldn't read /etc/fstab"));
    std::exit(kExitFailure);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!toolbox::open_standard_fds()) return kExitFailure;
  start_up();

  bootpeek::Options options;
  if (!bootpeek::parse_options(argc, argv, &options, stdout)) {
    bootpeek::print_usage(stderr);
    return kExitFailure;
  }

  g_device = blkid_get_devname(nullptr, options.device, nullptr);
  if (g_device == nullptr) {
    com_err(bootpeek::kProgramName, 0, _("Unable to resolve '%s'"), options.device);
    return kExitFailure;
  }

  // A FIFO or a terminal would hold the open (or the first read) forever.
  if (!bootpeek::is_device_or_image(g_device)) {
    com_err(bootpeek::kProgramName, 0, _("'%s' is neither a block device nor an image file"),
            g_device);
    return kExitFailure;
  }
  if (bootpeek::open_filesystem(g_device, bootpeek::choose_io_manager(), &g_fs) != 0)
    return kExitFailure;

  if (options.root_mode != 0) print_root_types();

  remove_error_table(&et_ext2_error_table);
  int status = ext2fs_close(g_fs) == 0 ? kExitSuccess : kExitFailure;
  g_fs = nullptr;
  std::free(g_device);
  g_device = nullptr;

  // A type that never reached its reader is no success.
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (std::fclose(stdout) != 0) failed = true;
  if (failed) {
    com_err(bootpeek::kProgramName, errno != 0 ? errno : EIO, _("while writing standard output"));
    return kExitFailure;
  }
  return status;
}
