#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the seed images of the two image fuzz targets (gapscan_image_fuzz,
# bootpeek_image_fuzz) with mke2fs and debugfs: small ext2, ext3 and ext4 file
# systems of every feature mke2fs can set (bigalloc with several cluster
# sizes, inline data, attribute inodes, meta_bg, flex_bg off, 64 KiB blocks,
# block maps, an unreplayed journal), each with an /etc/fstab and free space
# in several pieces. The same images go into gapscan/fuzz/image_corpus and
# bootpeek/fuzz/image_corpus; images that once crashed a target stay there
# and are not remade here.
# Fixed UUIDs, hash seeds and times keep the bytes the same from run to run.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export E2FSPROGS_FAKE_TIME=1700000000
uuid=6b1d3bd6-1c8e-4a39-9d1c-5a0f3c3f0e11

printf '# <device> <mount point> <type> <options> <dump> <pass>\nLABEL=root / ext4 errors=remount-ro 0 1\n/dev/sda2 /home ext2 defaults 0 2\n' >"$work/fstab"
head -c 3000 /dev/zero | tr '\0' 'a' >"$work/small"
head -c 9000 /dev/zero | tr '\0' 'b' >"$work/large"

pairs=6
long=conf/$(printf '%080d' 0 | tr 0 d)/tab

# image NAME LAYOUT SIZE MKE2FS-OPTIONS...: makes the file system, then
# writes the fstab and $pairs small and large files, and removes every other
# file so that the
# free space lies in pieces. LAYOUT "plain" puts the fstab at /etc/fstab;
# "links" reaches it through links: /etc to conf, and conf/fstab to a name
# long enough to need a block of its own.
image() {
  name=$1 layout=$2 size=$3
  shift 3
  rm -f "$work/$name"
  truncate -s "$size" "$work/$name"
  mke2fs -q -F -U "$uuid" -E hash_seed="$uuid" "$@" "$work/$name" >/dev/null 2>&1
  {
    if [ "$layout" = plain ]; then
      echo "mkdir etc"
      echo "write $work/fstab etc/fstab"
    else
      echo "mkdir conf"
      echo "mkdir ${long%/tab}"
      echo "write $work/fstab $long"
      echo "symlink etc conf"
      echo "symlink conf/fstab /$long"
    fi
    i=1
    while [ "$i" -le "$pairs" ]; do
      echo "write $work/small s$i"
      echo "write $work/large l$i"
      i=$((i + 1))
    done
    i=1
    while [ "$i" -le "$pairs" ]; do
      echo "rm s$i"
      echo "rm l$i"
      i=$((i + 2))
    done
  } | debugfs -w -f - "$work/$name" >/dev/null 2>&1
}

# trim NAME: cuts the image after its last 64 KiB that is not all zero
# bytes. The library reads nothing beyond the metadata and files kept at the
# start, so a large file system stays a small seed.
trim() {
  f=$work/$1
  n=$((($(stat -c %s "$f") + 65535) / 65536))
  while [ "$n" -gt 1 ] &&
    dd if="$f" bs=64k skip=$((n - 1)) count=1 status=none | cmp -s -n 65536 - /dev/zero; do
    n=$((n - 1))
  done
  truncate -s $((n * 65536)) "$f"
}

# Most without checksums, so that a changed byte gets past the open (the
# fuzz targets' mutator also clears metadata_csum now and then).
image ext2-1k plain 64k -t ext2 -b 1024 -N 16
image ext4-1k links 128k -t ext4 -O ^has_journal,^metadata_csum -b 1024 -N 32
image ext4-bigalloc plain 256k -t ext4 -O ^has_journal,64bit,metadata_csum,bigalloc -b 1024 -C 4096 -N 32
image ext4-4k-inline links 256k -t ext4 -O ^has_journal,^metadata_csum,64bit,inline_data -b 4096 -N 32
image bigalloc-4k-16k plain 256k -t ext4 -O ^has_journal,^metadata_csum,bigalloc -b 4096 -C 16384 -N 32
image inline-ea-inode plain 128k -t ext4 -O ^has_journal,^metadata_csum,inline_data,ea_inode -b 1024 -I 512 -N 32
image ea-inode plain 256k -t ext4 -O ^has_journal,^metadata_csum,ea_inode -b 4096 -N 32
for name in inline-ea-inode ea-inode; do
  # An attribute too large for the inode: its value goes to an inode of its own.
  debugfs -w -R "ea_set -f $work/large etc/fstab user.big" "$work/$name" >/dev/null 2>&1
done
image meta-bg plain 128k -t ext4 -O ^has_journal,^metadata_csum,meta_bg,^resize_inode -b 1024 -g 256 -N 32
image no-flex-bg plain 256k -t ext4 -O ^has_journal,^metadata_csum,^flex_bg -b 1024 -g 256 -N 32
image block-maps plain 128k -t ext4 -O ^has_journal,^metadata_csum,^extent,^64bit,huge_file -b 1024 -N 32
image csum-1k plain 128k -t ext4 -O ^has_journal,metadata_csum,inline_data -b 1024 -N 32
# A transaction left in the journal: the file system needs recovery. The
# journal lies after the files, so that the image ends soon after its start.
image needs-recovery plain 3m -t ext4 -O ^metadata_csum -b 1024 -N 32 -J size=1,location=256
printf 'jo\njw -b 2500 %s\njc\n' "$work/small" | debugfs -w -f - "$work/needs-recovery" >/dev/null 2>&1
# The commit block (journal block 3, file-system block 259) holds the time of
# the commit, from the clock: zeroed, so that the bytes stay the same.
dd if=/dev/zero of="$work/needs-recovery" bs=1 seek=$((259 * 1024 + 48)) count=12 conv=notrunc \
  status=none
trim needs-recovery
# Seeds stay below 1 MiB, the longest input libFuzzer takes by default:
# few files where a block or a cluster is 64 KiB.
pairs=2
image bigalloc-4k-64k plain 2m -t ext4 -O ^has_journal,^metadata_csum,bigalloc -b 4096 -C 65536 -N 32
trim bigalloc-4k-64k
image blocks-64k plain 4m -t ext4 -O ^has_journal,^metadata_csum,^flex_bg,^resize_inode -b 65536 -N 32
trim blocks-64k

# variant NAME FROM SIZE: a copy of image FROM whose link /conf/fstab
# claims SIZE bytes. The library's own link following read past its buffer
# (a slow link longer than its block) or wrote past it (an inline link
# shorter than its inline data); bootpeek refuses both.
variant() {
  cp "$work/$2" "$work/$1"
  debugfs -w -R "sif /conf/fstab size $3" "$work/$1" >/dev/null 2>&1
}
variant link-over-block ext4-1k 2000
variant link-huge ext4-1k 0x7fffffff
variant inline-link-huge ext4-4k-inline 0xfffffff0
variant inline-link-short ext4-4k-inline 70

for corpus in gapscan/fuzz/image_corpus bootpeek/fuzz/image_corpus; do
  mkdir -p "$top/$corpus"
  for name in ext2-1k ext4-1k ext4-bigalloc ext4-4k-inline bigalloc-4k-16k bigalloc-4k-64k \
    inline-ea-inode ea-inode meta-bg no-flex-bg block-maps csum-1k blocks-64k needs-recovery; do
    cp "$work/$name" "$top/$corpus/$name"
  done
done
for name in link-over-block link-huge inline-link-huge inline-link-short; do
  cp "$work/$name" "$top/bootpeek/fuzz/image_corpus/$name"
done
