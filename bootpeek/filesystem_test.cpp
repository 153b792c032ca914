// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the libext2fs piece: the I/O manager choice, the size cap and
// file kinds when loading /etc/fstab from real images, and the library texts
// listed for the catalogue.
#include "filesystem.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "library_messages.hpp"
#include "test_images.hpp"
extern "C" {
#include <et/com_err.h>
}

namespace bootpeek {
namespace {

using bootpeek_test::EtcShape;
using bootpeek_test::make_image;

TEST(IoManagerChoice, PresenceOfEitherVariableCountsWhateverItsValue) {
  EXPECT_FALSE(wants_test_io(nullptr, nullptr));
  EXPECT_TRUE(wants_test_io("", nullptr));
  EXPECT_TRUE(wants_test_io(nullptr, ""));
  EXPECT_TRUE(wants_test_io("0", "12"));
}

// Loads /etc/fstab out of `image`; returns the code and fills `text`.
errcode_t load_from(const std::string& image, FstabText* text) {
  ext2_filsys fs = nullptr;
  errcode_t code = open_filesystem(image.c_str(), unix_io_manager, &fs);
  EXPECT_EQ(code, 0) << image;
  if (code != 0) return code;
  code = load_fstab(fs, text);
  ext2fs_close(fs);
  return code;
}

TEST(LoadFstab, ReadsUpTo65536BytesIntoANulTerminatedBuffer) {
  tbtest::TempDir dir;
  const std::string full(kFstabMax, 'x');
  FstabText text;
  ASSERT_EQ(load_from(make_image(dir, "full", "ext4", full), &text), 0);
  EXPECT_EQ(text.count, static_cast<int32_t>(kFstabMax));
  EXPECT_EQ(std::string(text.data.get(), kFstabMax), full);
  EXPECT_EQ(text.data.get()[kFstabMax], '\0');

  FstabText over;
  EXPECT_EQ(load_from(make_image(dir, "over", "ext4", full + "y"), &over), EFBIG);
  EXPECT_EQ(over.data, nullptr);

  FstabText empty;
  ASSERT_EQ(load_from(make_image(dir, "empty", "ext2", ""), &empty), 0);
  EXPECT_EQ(empty.count, 0);
}

// Images whose /etc/fstab is no regular file, or that a hostile guest has
// changed by hand where the kernel would find them corrupted.
TEST(LoadFstab, RefusesWhatIsNoRegularFileOrDamaged) {
  tbtest::TempDir dir;
  // 1 KiB blocks, no checksums: bytes changed by hand are read as written.
  const std::string by_hand = "-b 1024 -O ^metadata_csum";
  // An attribute inode of 65000 bytes, far more than a file's inline data
  // (i_block and the rest of its inode) can be, and a file of spare blocks.
  const std::string attribute = "write " + bootpeek_test::filler_file(dir, "attribute", 65000);
  const std::vector<std::string> with_attribute = {attribute + " attribute",
                                                   "sif attribute flags 0x280000"};
  const std::string pad = "write " + bootpeek_test::filler_file(dir, "pad", 16 * 1024) + " pad";
  const std::string fstab = "/dev/a / ext4\n";
  struct Case {
    const char* name;
    const char* fs_type;
    EtcShape shape;
    std::string options;
    std::vector<std::string> debugfs;
    std::function<void(const std::string& image)> damage;
    errcode_t code;
  };
  const Case cases[] = {
      {"none", "ext3", EtcShape::kNoFstab, "", {}, nullptr, EXT2_ET_FILE_NOT_FOUND},
      {"dir", "ext3", EtcShape::kFstabDirectory, "", {}, nullptr, EISDIR},
      {"etcfile", "ext2", EtcShape::kEtcIsFile, "", {}, nullptr, EXT2_ET_NO_DIRECTORY},
      // Inline data whose "system.data" lies in an attribute inode: the
      // library would copy all of it into a buffer of three blocks.
      {"inline-fstab", "ext4", EtcShape::kFstabFile, by_hand + " -O inline_data,ea_inode",
       with_attribute,
       [](const std::string& image) {
         bootpeek_test::point_inline_data_at(image, "/etc/fstab", "/attribute");
       },
       EXT2_ET_INODE_CORRUPTED},
      {"inline-etc", "ext4", EtcShape::kFstabFile, by_hand + " -O inline_data,ea_inode",
       with_attribute,
       [](const std::string& image) {
         bootpeek_test::point_inline_data_at(image, "/etc", "/attribute");
       },
       EXT2_ET_INODE_CORRUPTED},
      // An attribute inode is no file; inline data and extents exclude each other.
      {"flagged",
       "ext4",
       EtcShape::kFstabFile,
       "",
       {"sif etc/fstab flags 0x280000"},
       nullptr,
       EXT2_ET_INODE_CORRUPTED},
      {"both",
       "ext4",
       EtcShape::kFstabFile,
       "-O inline_data",
       {"sif etc/fstab flags 0x10080000"},
       nullptr,
       EXT2_ET_INODE_CORRUPTED},
      // Extent trees of 5 levels are read, deeper ones refused.
      {"depth5",
       "ext4",
       EtcShape::kFstabFile,
       by_hand,
       {pad},
       [](const std::string& image) {
         bootpeek_test::nest_extents(image, "/etc/fstab", "/pad", 5);
       },
       0},
      {"depth6",
       "ext4",
       EtcShape::kFstabFile,
       by_hand,
       {pad},
       [](const std::string& image) {
         bootpeek_test::nest_extents(image, "/etc/fstab", "/pad", 6);
       },
       EXT2_ET_EXTENT_HEADER_BAD},
      // Entries beyond a directory's size are not there.
      {"beyond",
       "ext4",
       EtcShape::kFstabFile,
       by_hand,
       {pad},
       [](const std::string& image) { bootpeek_test::move_beyond_size(image, "/", "/pad"); },
       EXT2_ET_FILE_NOT_FOUND},
      // A directory that names one block twice.
      {"twice",
       "ext4",
       EtcShape::kFstabFile,
       by_hand,
       {pad},
       [](const std::string& image) { bootpeek_test::map_block_twice(image, "/", "/pad"); },
       EXT2_ET_DIR_CORRUPTED},
      // A directory larger than its file system.
      {"huge",
       "ext4",
       EtcShape::kFstabFile,
       "",
       {"sif / size 0x7ffffc00"},
       nullptr,
       EXT2_ET_DIR_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image =
        make_image(dir, c.name, c.fs_type, fstab, c.shape, c.options, c.debugfs);
    if (c.damage) c.damage(image);
    FstabText text;
    EXPECT_EQ(load_from(image, &text), c.code);
    if (c.code == 0) {
      EXPECT_EQ(std::string(text.data.get(), text.count), fstab);
    }
  }
}

// The catalogue must hold the very texts com_err looks up, or they would
// never be translated.
TEST(LibraryMessages, MatchTheTextsOfTheLibrary) {
  add_error_table(&et_ext2_error_table);
  for (std::size_t i = 0; i < kLibraryMessageCount; ++i)
    EXPECT_STREQ(error_message(kLibraryMessages[i].code), kLibraryMessages[i].text);
  remove_error_table(&et_ext2_error_table);
}

}  // namespace
}  // namespace bootpeek
