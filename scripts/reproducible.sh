#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Checks that the Debian packages build reproducibly: builds the binary
# packages twice from the same tree (scripts/deb-build.sh, without the tests)
# and compares the .deb files byte for byte. The two builds differ in what a
# build must not depend on: the folder (and the length of its path), the
# time (one after the other, minutes apart), the umask, the time zone and
# the locale. SOURCE_DATE_EPOCH comes from debian/changelog. On a mismatch
# it shows what differs with diffoscope and fails. Every binary package of
# the set counts, the dbgsym packages and the metapackage included, and
# both builds must make the same set.
# Usage: scripts/reproducible.sh [--against DIR] [OUT]  (default build-repro/
# in the tree). With --against, the packages in DIR (built from the same
# tree, by scripts/package-check.sh, say) stand for the first build, which
# is then not made again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
against=
if [ "${1:-}" = --against ]; then
  against=$(cd "$2" && pwd)
  shift 2
fi
out=${1:-$top/build-repro}
rm -rf "$out"
mkdir -p "$out/first" "$out/second"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/1" "$tmp/second-build-in-a-folder-with-a-longer-name"
chmod 1777 "$tmp/1" "$tmp/second-build-in-a-folder-with-a-longer-name"

# The second build's locale is German (the toolbox has German catalogues),
# compiled here into a folder of its own (LOCPATH) so that it need not be
# installed; without the locale sources it is C.UTF-8.
second_locale=(LC_ALL=C.UTF-8)
if localedef -i de_DE -f UTF-8 "$tmp/de_DE.UTF-8" >/dev/null 2>&1; then
  chmod -R a+rX "$tmp/de_DE.UTF-8"
  second_locale=(LC_ALL=de_DE.UTF-8 LOCPATH="$tmp")
fi
# The time zones are POSIX rules, which need no zone database.
options="nocheck parallel=$(nproc)"

start=$(date +%s)
if [ -n "$against" ]; then
  echo "reproducible: first build: the packages in $against"
  cp "$against"/*.deb "$out/first"/
else
  echo "reproducible: first build (umask 022, TZ=UTC0, LC_ALL=C)"
  (umask 022 && TMPDIR=$tmp/1 TZ=UTC0 LC_ALL=C DEB_BUILD_OPTIONS=$options \
    "$top/scripts/deb-build.sh" "$out/first" -b -Pnocheck)
fi
echo "reproducible: second build (umask 002, TZ=XYZ-13:45, ${second_locale[0]})"
(umask 002 && env TMPDIR="$tmp/second-build-in-a-folder-with-a-longer-name" TZ=XYZ-13:45 \
  "${second_locale[@]}" DEB_BUILD_OPTIONS="$options" \
  "$top/scripts/deb-build.sh" "$out/second" -b -Pnocheck)

status=0
count=0
for first in "$out"/first/*.deb; do
  deb=${first##*/}
  second=$out/second/$deb
  count=$((count + 1))
  if [ ! -f "$second" ]; then
    echo "reproducible: $deb was built only the first time" >&2
    status=1
  elif cmp -s "$first" "$second"; then
    echo "reproducible: $deb identical ($(sha256sum <"$first" | cut -c1-16)...)"
  else
    echo "reproducible: $deb differs between the two builds:" >&2
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - "$first" "$second" | head -n 400 >&2 || true
    else
      echo "reproducible: (install diffoscope-minimal to see what differs)" >&2
    fi
    status=1
  fi
done
for second in "$out"/second/*.deb; do
  [ -f "$out/first/${second##*/}" ] || {
    echo "reproducible: ${second##*/} was built only the second time" >&2
    status=1
  }
done
[ "$count" -gt 0 ] || { echo "reproducible: no .deb was built" >&2; exit 1; }
[ "$status" = 0 ] || exit 1
echo "reproducible: $count packages identical across both builds ($(($(date +%s) - start)) s)"
