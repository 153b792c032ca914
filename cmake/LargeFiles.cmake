# SPDX-License-Identifier: GPL-2.0-or-later
# 64-bit file offsets and sizes for every target, and 64-bit times where the
# C library offers them, so that a 32-bit build handles files past 2 GiB and
# dates past 2038 like a 64-bit one. Set here, for the whole tree, so that a
# plain CMake build gets them, not only the Debian package.

include(CheckCSourceCompiles)

add_compile_definitions(_FILE_OFFSET_BITS=64)

# glibc 2.34 and later turn time_t into 64 bits with _TIME_BITS=64 (which
# needs _FILE_OFFSET_BITS=64); older ones and other C libraries ignore it, and
# it is then left out.
set(CMAKE_REQUIRED_QUIET ON)
check_c_source_compiles([[
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <time.h>
_Static_assert(sizeof(time_t) == 8, "time_t is not 64 bits");
int main(void) { return 0; }
]] TOOLBOX_TIME_BITS_64)
check_c_source_compiles([[
#include <time.h>
_Static_assert(sizeof(time_t) == 8, "time_t is not 64 bits");
int main(void) { return 0; }
]] TOOLBOX_NATIVE_TIME_64)
unset(CMAKE_REQUIRED_QUIET)
if(TOOLBOX_TIME_BITS_64)
  add_compile_definitions(_TIME_BITS=64)
endif()

# toolbox_system_time_width(): for the folder of a program that shares a
# structure holding a time_t with a system library, keep the width the
# library was built with. Where the C library's own time_t is 32 bits (i386,
# armhf, ...), Debian 12 builds its libraries with it: libext2fs's file-system
# handle holds a time_t ahead of fields the programs read and write
# (cluster_ratio_bits, default_bitmap_type), and a wider time_t on our side
# would move them.
macro(toolbox_system_time_width)
  if(TOOLBOX_TIME_BITS_64 AND NOT TOOLBOX_NATIVE_TIME_64)
    remove_definitions(-D_TIME_BITS=64)
  endif()
endmacro()
