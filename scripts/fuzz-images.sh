#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the seed images of the two image fuzz targets (gapscan_image_fuzz,
# bootpeek_image_fuzz) with mke2fs and debugfs: small ext2 and ext4 file
# systems, each with an /etc/fstab and free space in several pieces. The
# same images go into gapscan/fuzz/image_corpus and bootpeek/fuzz/image_corpus.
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

long=conf/$(printf '%080d' 0 | tr 0 d)/tab

# image NAME LAYOUT SIZE MKE2FS-OPTIONS...: makes the file system, then
# writes the fstab and a few files, and removes every other file so that the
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
    for i in 1 2 3 4 5 6; do
      echo "write $work/small s$i"
      echo "write $work/large l$i"
    done
    for i in 1 3 5; do echo "rm s$i"; echo "rm l$i"; done
  } | debugfs -w -f - "$work/$name" >/dev/null 2>&1
}

# Most without checksums, so that a changed byte gets past the open.
image ext2-1k plain 64k -t ext2 -b 1024 -N 16
image ext4-1k links 128k -t ext4 -O ^has_journal,^metadata_csum -b 1024 -N 32
image ext4-bigalloc plain 256k -t ext4 -O ^has_journal,64bit,metadata_csum,bigalloc -b 1024 -C 4096 -N 32
image ext4-4k-inline links 256k -t ext4 -O ^has_journal,^metadata_csum,64bit,inline_data -b 4096 -N 32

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
  for name in ext2-1k ext4-1k ext4-bigalloc ext4-4k-inline; do
    cp "$work/$name" "$top/$corpus/$name"
  done
done
for name in link-over-block link-huge inline-link-huge inline-link-short; do
  cp "$work/$name" "$top/bootpeek/fuzz/image_corpus/$name"
done
