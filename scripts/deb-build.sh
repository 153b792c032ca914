#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian source and binary packages with `dpkg-buildpackage -us
# -uc` from a clean export of the tree (the files git tracks, plus new ones
# it does not ignore; without git, the tree less build*/ folders) in a new
# folder under $TMPDIR, and copies the .changes, .dsc, source tarball,
# .buildinfo and .deb files into OUT (default build-deb/ in the tree).
# Arguments after OUT go to dpkg-buildpackage.
#
# Run as root, the build runs as user nobody: the tests that need root then
# skip with their reason, instead of mounting, loading kernel state and
# making network namespaces inside a package build. The build gets a plain
# environment, as an ordinary user's login has it: the PATH Debian gives
# users (no sbin directories, so a build that needs a tool from there must
# find it itself), HOME in the build folder, and TZ, LC_ALL, LANG,
# LOCPATH, DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES when they are set; the
# umask is inherited. The whole log is OUT/build.log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-deb}
shift || true
mkdir -p "$out"
out=$(cd "$out" && pwd)

name=$(sed -n '1s/^\([^ ]*\) (\([^)]*\)).*/\1/p' "$top/debian/changelog")
version=$(sed -n '1s/^\([^ ]*\) (\([^)]*\)).*/\2/p' "$top/debian/changelog")
work=$(mktemp -d "${TMPDIR:-/tmp}/deb-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/$name-$version
mkdir "$src"

echo "deb-build: exporting the tree to $src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files deleted but not yet committed are listed too; leave them out.
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null --files-from=- -cf -) | tar -xf - -C "$src"
else
  (cd "$top" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$src"
fi

run_as=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$work"
  chmod 755 "$work"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
  echo "deb-build: building as user nobody (tests that need root skip)"
fi
keep=()
for var in TZ LC_ALL LANG LOCPATH DEB_BUILD_OPTIONS DEB_BUILD_PROFILES; do
  [ -z "${!var+x}" ] || keep+=("$var=${!var}")
done

rm -f "$out"/*.changes "$out"/*.dsc "$out"/*.tar.* "$out"/*.buildinfo "$out"/*.deb
echo "deb-build: dpkg-buildpackage -us -uc $* (log: $out/build.log)"
start=$(date +%s)
status=0
user_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
(cd "$src" && "${run_as[@]}" env -i PATH=$user_path \
  HOME="$work" TMPDIR="$work" "${keep[@]}" dpkg-buildpackage -us -uc "$@") >"$out/build.log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  tail -n 80 "$out/build.log" >&2
  echo "deb-build: dpkg-buildpackage failed (status $status); whole log in $out/build.log" >&2
  exit 1
fi
# ctest's summary, when the build ran the tests.
grep -E 'tests passed|tests? failed out of|^Total Test time' "$out/build.log" || true
skipped=$(grep -c 'Test  *#[0-9]*: .*\*\*\*Skipped' "$out/build.log" || true)
[ "$skipped" = 0 ] || echo "deb-build: $skipped tests skipped (their reasons are in the log)"
find "$work" -maxdepth 1 -type f \( -name '*.changes' -o -name '*.dsc' -o -name '*.tar.*' \
  -o -name '*.buildinfo' -o -name '*.deb' \) -exec cp {} "$out"/ \;
echo "deb-build: built in $(($(date +%s) - start)) s:"
ls -1 "$out" | grep -E '\.(changes|dsc|tar\..*|buildinfo|deb)$' | sed 's/^/  /'
