#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package and its debug-symbol package from an existing
# build directory and checks them: every program in its directory with its
# mode, the gzipped man pages, the message catalogues, the copyright and
# changelog, the declared dependencies, and lintian with no error or warning.
# Then (as root) it installs both, runs a program from the installed path,
# finds and formats a man page, checks that the debug symbols match the
# installed binaries, and purges both again.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
cd "$build"
rm -f ./*.deb ./*.ddeb
echo "package: running cpack -G DEB"
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
deb=$(ls ./*.deb)
ddeb=$(ls ./*.ddeb)
echo "package: $deb and $ddeb"
listing=$(dpkg-deb -c "$deb")
fail=0
expect() {  # expect MODE PATH
  if ! grep -qE "^$1 root/root +[0-9]+ [0-9-]+ [0-9:]+ \./usr/$2\$" <<<"$listing"; then
    echo "package: missing or wrong mode: $1 /usr/$2" >&2
    fail=1
  fi
}
for p in thawcat thawold packlook; do expect -rwxr-xr-x "bin/$p"; done
for p in sigfeed gapscan dirweigh bootpeek jotrun; do expect -rwxr-xr-x "sbin/$p"; done
expect -rwsr-xr-x libexec/tapgate
for m in thawcat.1 thawold.1 packlook.1 sigfeed.8 tapgate.8 gapscan.8 dirweigh.8 bootpeek.8 jotrun.8; do
  section=${m##*.}
  expect -rw-r--r-- "share/man/man$section/$m.gz"
done
for d in plinvo-packlook dorsil kavrel; do expect -rw-r--r-- "share/locale/de/LC_MESSAGES/$d.mo"; done
name=$(dpkg-deb -f "$deb" Package)
expect -rw-r--r-- "share/doc/$name/copyright"
expect -rw-r--r-- "share/doc/$name/changelog.gz"
expect -rw-r--r-- "share/lintian/overrides/$name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for lib in liblzma5 libnfnetlink0 libglib2.0-0 libcap-ng0 libext2fs2 libcom-err2 libblkid1; do
  grep -q "$lib" <<<"$depends" || { echo "package: dependency $lib not declared" >&2; fail=1; }
done
debug_count=$(dpkg-deb -c "$ddeb" | grep -c '\.debug$' || true)
echo "package: $debug_count debug-symbol files in $(dpkg-deb -f "$ddeb" Package)"
[ "$debug_count" = 9 ] || { echo "package: expected 9 debug-symbol files" >&2; fail=1; }
[ "$fail" = 0 ] || exit 1

# lintian warns against running as root; as root, a copy that nobody can read
# is checked as nobody. Info lines are shown, not failed on.
lintian_dir=$(mktemp -d)
trap 'rm -rf "$lintian_dir"' EXIT
cp "$deb" "$ddeb" "$lintian_dir"/
chmod 755 "$lintian_dir"
chmod 644 "$lintian_dir"/*
run_as=()
if [ "$(id -u)" = 0 ]; then
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$lintian_dir")
fi
echo "package: running lintian (fails on any error or warning)"
# From inside the copy's folder: lintian changes back to the folder it was
# started in, which nobody may not enter (a tree under /root, say).
if ! (cd "$lintian_dir" && "${run_as[@]}" lintian --fail-on error,warning --display-info \
    "${deb##*/}" "${ddeb##*/}"); then
  echo "package: lintian reports errors or warnings" >&2
  exit 1
fi
rm -rf "$lintian_dir"
trap - EXIT
echo "package: lintian reports no error and no warning"

if [ "$(id -u)" != 0 ]; then
  echo "package: install test skipped (needs root)"
  exit 0
fi
dbgsym=$(dpkg-deb -f "$ddeb" Package)
dpkg -i "$deb" "$ddeb" >/dev/null
trap 'dpkg --purge "$dbgsym" "$name" >/dev/null 2>&1 || true' EXIT
/usr/bin/thawcat --version
page=$(man -w gapscan)
echo "package: man page $page"
MANWIDTH=80 man gapscan 2>&1 | grep -q '^NAME' || { echo "package: man gapscan shows no page" >&2; exit 1; }
[ "$(stat -c %a /usr/libexec/tapgate)" = 4755 ] || { echo "package: tapgate is not 4755" >&2; exit 1; }
# Each installed binary is stripped and finds its debug file by build id.
debug_files=()
for bin in /usr/bin/thawcat /usr/sbin/gapscan /usr/libexec/tapgate; do
  id=$(readelf -n "$bin" | sed -n 's/^ *Build ID: *//p')
  debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || { echo "package: no debug symbols for $bin ($debug)" >&2; exit 1; }
  debug_files+=("$debug")
  readelf -S "$bin" | grep -q '\.debug_info' && { echo "package: $bin is not stripped" >&2; exit 1; }
done
dpkg --purge "$dbgsym" "$name" >/dev/null
trap - EXIT
for f in /usr/bin/thawcat /usr/libexec/tapgate /usr/share/man/man8/gapscan.8.gz \
    /usr/share/doc/"$name" /usr/share/doc/"$dbgsym" /usr/share/lintian/overrides/"$name" \
    "${debug_files[@]}"; do
  [ ! -e "$f" ] || { echo "package: $f left behind after purge" >&2; exit 1; }
done
if dpkg-query -W "$name" "$dbgsym" >/dev/null 2>&1; then
  echo "package: dpkg still knows $name or $dbgsym after purge" >&2
  exit 1
fi
echo "package: installs, works and purges cleanly"
