// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the libext2fs piece: the I/O manager choice, the size cap and
// file kinds when loading /etc/fstab from real images, and the library texts
// listed for the catalogue.
#include "filesystem.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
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

TEST(LoadFstab, RefusesWhatIsNoRegularFile) {
  tbtest::TempDir dir;
  FstabText text;
  EXPECT_EQ(load_from(make_image(dir, "none", "ext3", "", EtcShape::kNoFstab), &text),
            EXT2_ET_FILE_NOT_FOUND);
  EXPECT_EQ(load_from(make_image(dir, "dir", "ext3", "", EtcShape::kFstabDirectory), &text),
            EISDIR);
  EXPECT_EQ(load_from(make_image(dir, "etcfile", "ext2", "x", EtcShape::kEtcIsFile), &text),
            EXT2_ET_NO_DIRECTORY);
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
