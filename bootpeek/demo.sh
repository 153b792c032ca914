#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows bootpeek reading /etc/fstab out of an unmounted ext4 image: the root
# entry's type, the version line, the check-only mode, a missing fstab and,
# as root, a LABEL= tag resolved on a loop device.
set -u
: "${BIN:?BIN must name the directory of the built programs}"
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf tree bare root.img bare.img
}
trap cleanup EXIT INT TERM

# Runs bootpeek with the given arguments, showing the command line, both
# output streams in order, and the exit status.
show() {
  printf '$ bootpeek %s\n' "$*"
  "$BIN/bootpeek" "$@" 2>&1
  printf '(exit status %s)\n\n' "$?"
}

mkdir -p tree/etc bare/etc
cat >tree/etc/fstab <<'FSTAB'
# <file system>  <mount point>  <type>  <options>          <dump> <pass>
LABEL=demoroot   /              ext4    errors=remount-ro  0      1
/dev/sdb1        /home          ext4    defaults           0      2
/dev/sdc1        /mnt/my\040disk vfat  noauto             0      0
FSTAB
echo "The fstab placed in the image:"
cat tree/etc/fstab
echo

mke2fs -q -F -t ext4 -L demoroot -d tree root.img 4096k >/dev/null 2>&1 || {
  echo "demo: mke2fs failed" >&2
  exit 1
}
mke2fs -q -F -t ext2 -d bare bare.img 1024k >/dev/null 2>&1 || exit 1

show -r root.img
show -v -r root.img
show root.img
show -r bare.img
show -r LABEL=no-such-label

if [ "$(id -u)" != 0 ]; then
  echo "(skipped: resolving LABEL= on a loop device needs root to attach one)"
  exit 0
fi
loop=$(losetup --find --show root.img) || exit 1
echo "root.img attached as $loop"
show -r LABEL=demoroot
