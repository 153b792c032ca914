#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows gapscan on a small ext4 image that it makes and fragments itself:
# first the bitmap walk of the unmounted image, then (as root) the kernel's
# live map of the same file system mounted on a loop device.
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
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

# Prints a command as it can be typed and runs it.
show() {
  printf '$ %s\n' "$1"
  eval "$1"
}

echo "# a 128 MiB ext4 image with 4 KiB blocks"
show "truncate -s 128M demo.img"
show "mke2fs -q -F -t ext4 -b 4096 demo.img"
echo "# give it an /etc/fstab, and fragment it with debugfs: write 300 files of 20 KiB,"
echo "# delete every other one"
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
echo "# (commands: $(wc -l <"$PWD/commands") lines of write and rm; debugfs echoes each, hence >/dev/null)"
show "debugfs -w -f commands demo.img >/dev/null 2>&1"
echo
echo "# unmounted: gapscan walks the block bitmap"
show "gapscan -c 64 demo.img"
echo
echo "# the same unmounted image, read by bootpeek: the type of its root entry"
show "bootpeek -r demo.img"

echo
if [ "$(id -u)" != 0 ]; then
  echo "# live part skipped: mounting the image on a loop device needs root"
  exit 0
fi
echo "# mounted: gapscan asks the kernel for the live free-space map"
mkdir "$mnt"
loop=$(losetup --find --show "$img")
show "mount $loop mnt"
echo "# write 40 files of 12 KiB to 480 KiB, delete every other one, sync"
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
