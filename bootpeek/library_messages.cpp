// SPDX-License-Identifier: GPL-2.0-or-later
// libext2fs error texts that reach the user through com_err when /etc/fstab
// cannot be loaded; marked here for the catalogue.
#include "library_messages.hpp"

#include <ext2fs/ext2fs.h>

#include "i18n.hpp"

namespace bootpeek {

const LibraryMessage kLibraryMessages[] = {
    {EXT2_ET_FILE_NOT_FOUND, N_("File not found by ext2_lookup")},
    {EXT2_ET_NO_DIRECTORY, N_("Ext2 inode is not a directory")},
    {EXT2_ET_DIR_CORRUPTED, N_("EXT2 directory corrupted")},
    {EXT2_ET_SHORT_READ, N_("Attempt to read block from filesystem resulted in short read")},
    {EXT2_ET_BAD_INODE_NUM, N_("Illegal inode number")},
    {EXT2_ET_INODE_CSUM_INVALID, N_("Inode checksum does not match inode")},
    {EXT2_ET_DIR_CSUM_INVALID, N_("Directory block checksum does not match directory block")},
    {EXT2_ET_SYMLINK_LOOP, N_("Too many symbolic links encountered.")},
    {EXT2_ET_INODE_CORRUPTED, N_("Inode is corrupted")},
    {EXT2_ET_EXTENT_HEADER_BAD, N_("Corrupt extent header")},
};
const std::size_t kLibraryMessageCount = sizeof kLibraryMessages / sizeof kLibraryMessages[0];

}  // namespace bootpeek
