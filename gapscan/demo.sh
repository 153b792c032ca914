#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows gapscan on a small ext4 image that it makes and fragments itself:
# first the bitmap walk of the unmounted image, then (as root) the kernel's
# live map of the same file system mounted on a loop device.
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
PATH=$BIN:$PATH
export PATH
img=$PWD/demo.img
mnt=$PWD/mnt
loop=

cleanup() {
  if [ -n "$loop" ]; then
    umount "$mnt" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
  fi
  rm -rf "$img" "$mnt" "$PWD/commands" "$PWD/data" "$PWD/fstab"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

say "A 128 MiB ext4 image with 4 KiB blocks:"
show "truncate -s 128M demo.img"
show "mke2fs -q -F -t ext4 -b 4096 demo.img"
[ "$status" = 0 ] || exit 1
# (not zeros: debugfs leaves blocks of zeros out of a file)
yes gapscan | head -c 20480 >"$PWD/data"
: >"$PWD/commands"
printf '%s\n' 'LABEL=demo  /      ext4  errors=remount-ro  0 1' \
  '/dev/sdb1   /home  ext4  defaults           0 2' >"$PWD/fstab"
printf 'mkdir etc\nwrite %s etc/fstab\n' "$PWD/fstab" >>"$PWD/commands"
i=1
while [ $i -le 300 ]; do
  echo "write $PWD/data f$i" >>"$PWD/commands"
  i=$((i + 1))
done
i=1
while [ $i -le 300 ]; do
  echo "rm f$i" >>"$PWD/commands"
  i=$((i + 2))
done
say "An /etc/fstab and 300 files of 20 KiB written into it with debugfs, then every" \
  "other file removed: the file commands holds $(wc -l <"$PWD/commands") lines of mkdir, write and rm" \
  "(debugfs echoes each one, hence >/dev/null):"
show "debugfs -w -f commands demo.img >/dev/null 2>&1"
[ "$status" = 0 ] || exit 1

say "Unmounted, gapscan walks the block bitmap; 64 KiB chunks are counted too:"
show "gapscan -c 64 demo.img"
say "The same unmounted image read by bootpeek: the type of its root entry."
show "bootpeek -r demo.img"

if [ "$(id -u)" != 0 ]; then
  say "The live part is skipped: mounting the image on a loop device needs root."
  exit 0
fi
say "Mounted on a loop device, the file system gets 40 files of 12 to 480 KiB," \
  "every other one removed again; gapscan then asks the kernel for the live" \
  "free-space map:"
mkdir "$mnt"
printf '$ losetup --find --show demo.img\n'
loop=$(losetup --find --show "$img")
echo "$loop"
show "mount $loop mnt"
[ "$status" = 0 ] || exit 1
n=1
while [ $n -le 40 ]; do
  dd if=/dev/zero of="$mnt/f$n" bs=12k count=$n status=none
  n=$((n + 1))
done
sync
n=1
while [ $n -le 40 ]; do
  rm "$mnt/f$n"
  n=$((n + 2))
done
sync
show "gapscan -c 64 $loop"
