#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Measures what the README's two commands cost on a fresh minimal Debian 12:
# the size of the tarball the README makes with `git archive`; then it makes
# (or reuses) a debootstrap chroot, unpacks the committed tree into it from
# `git archive`, runs scripts/demo.sh and then scripts/test.sh there as
# root, and prints the packages apt installed, their sizes and each time.
# Needs root, debootstrap and a Debian mirror; it is a maintainer's tool, not
# part of the tests. Usage: scripts/first-run.sh [CHROOT_TARBALL]
# A tarball of a pristine `debootstrap --variant=minbase bookworm` tree skips
# the debootstrap step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /var/tmp/first-run.XXXXXX)
root=$work/root
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  # Never remove a tree that still has the host's /dev or /sys inside it.
  if grep -q " $work" /proc/self/mounts; then
    echo "first-run: mounts remain below $work; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

mkdir "$root"
if [ $# -ge 1 ]; then
  tar xzf "$1" -C "$root"
else
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log"
fi
# On a real machine / is a mount point, which unshare --mount needs in
# order to make it private; a bind mount of the tree onto itself makes it one.
mount --bind "$root" "$root"
mounted+=("$root")
for fs in proc sys dev dev/pts; do
  mount --rbind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
mount -t tmpfs tmpfs "$root/tmp"
mounted+=("$root/tmp")
cp /etc/resolv.conf "$root/etc/resolv.conf"
git -C "$top" archive --format=tar --prefix=toolbox/ HEAD | tar xf - -C "$root/root"
# The tarball exactly as the README has it made.
tarball=$(git -C "$top" archive --format=tar.gz --prefix=toolbox/ HEAD | wc -c)

before=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
start=$SECONDS
chroot "$root" sh -c 'cd /root/toolbox && ./scripts/demo.sh' >"$work/demo.log" 2>&1 </dev/null \
  || { cp "$work/demo.log" "${TMPDIR:-/tmp}/"; tail -n 40 "$work/demo.log"; exit 1; }
demo=$((SECONDS - start))
after=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
fetched=$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' "$work/demo.log" | head -n 1)
disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' \
  "$work/demo.log" | head -n 1)
start=$SECONDS
chroot "$root" sh -c 'cd /root/toolbox && ./scripts/test.sh' >"$work/test.log" 2>&1 </dev/null \
  || { cp "$work/test.log" "${TMPDIR:-/tmp}/"; tail -n 60 "$work/test.log"; exit 1; }
test=$((SECONDS - start))
summary=$(grep -E 'tests passed|tests failed out of' "$work/test.log" | tail -n 1)
ctest_time=$(sed -n 's/^Total Test time (real) = *//p' "$work/test.log")
cp "$work/demo.log" "$work/test.log" "${TMPDIR:-/tmp}/"
cat <<REPORT
first-run: git archive --format=tar.gz: $tarball bytes ($(((tarball + 512) / 1024)) KiB)
first-run: packages installed by demo.sh: $((after - before)) ($before before, $after after)
first-run: apt fetched $fetched, $disk on disk
first-run: demo.sh took ${demo} s, then test.sh took ${test} s (the tests themselves $ctest_time)
first-run: $summary
first-run: logs in ${TMPDIR:-/tmp}/demo.log and ${TMPDIR:-/tmp}/test.log
REPORT
