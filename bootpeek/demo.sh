#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows bootpeek reading /etc/fstab out of an unmounted ext4 image: the root
# entry's type, the version line, the check-only mode, a missing fstab and,
# as root, a LABEL= tag resolved on a loop device.
set -u
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
PATH=$BIN:$PATH
export PATH
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf tree bare root.img bare.img
}
trap cleanup EXIT INT TERM

mkdir -p tree/etc bare/etc
cat >tree/etc/fstab <<'FSTAB'
# <file system>  <mount point>  <type>  <options>          <dump> <pass>
LABEL=demoroot   /              ext4    errors=remount-ro  0      1
/dev/sdb1        /home          ext4    defaults           0      2
/dev/sdc1        /mnt/my\040disk vfat  noauto             0      0
FSTAB
: >root.img
: >bare.img
say "An ext4 image labelled demoroot, made from the folder tree, which holds" \
  "this /etc/fstab; and an ext2 image bare.img without one:"
show 'cat tree/etc/fstab'
show 'mke2fs -q -F -t ext4 -L demoroot -d tree root.img 4096k'
[ "$status" = 0 ] || exit 1
show 'mke2fs -q -F -t ext2 -d bare bare.img 1024k'
[ "$status" = 0 ] || exit 1

say "The type of the root entry, read from the unmounted image:"
show 'bootpeek -r root.img'
say "-v prints the version line first; without -r bootpeek only checks that the" \
  "image opens as an ext2/3/4 file system, silently (status 0):"
show 'bootpeek -v -r root.img'
show 'bootpeek root.img'
say "Failures, with status 1: an image without /etc/fstab, and a label that no" \
  "device carries:"
show 'bootpeek -r bare.img'
show 'bootpeek -r LABEL=no-such-label'

if [ "$(id -u)" != 0 ]; then
  say "Resolving LABEL= on a loop device is skipped: attaching one needs root."
  exit 0
fi
say "The image attached to a loop device, and found by its label:"
printf '$ losetup --find --show root.img\n'
loop=$(losetup --find --show root.img) || exit 1
echo "$loop"
show 'bootpeek -r LABEL=demoroot'
