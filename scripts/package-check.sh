#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian source and binary packages (scripts/deb-build.sh: a clean
# export, dpkg-buildpackage as an ordinary user, the tests that can run
# unprivileged) into OUT (default build-deb/ in the tree) and checks them:
# every program in its directory with its mode, the gzipped man pages, the
# message catalogues, the copyright and changelog, the declared dependencies,
# the debug symbols, and lintian on the .changes (source and binaries) with
# no error and no warning. Then, as root, it installs both packages, runs a
# program and formats a man page from the installed paths, checks that the
# debug symbols match the installed binaries, purges both, and runs the
# package's own tests (debian/tests) with autopkgtest against the installed
# packages, purging them again afterwards.
# Usage: scripts/package-check.sh [--no-build] [OUT]; --no-build checks the
# packages already in OUT.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=1
if [ "${1:-}" = --no-build ]; then
  build=0
  shift
fi
out=${1:-$top/build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage_start=$(date +%s)
stage_done() {
  local now
  now=$(date +%s)
  echo "package: $1 took $((now - stage_start)) s"
  stage_start=$now
}

if [ "$build" = 1 ]; then
  DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" "$top/scripts/deb-build.sh" "$out"
  stage_done "building the packages"
fi
cd "$out"
changes=$(ls ./*.changes)
deb=$(ls ./*_*.deb | grep -v -- '-dbgsym_')
ddeb=$(ls ./*-dbgsym_*.deb)
name=$(dpkg-deb -f "$deb" Package)
dbgsym=$(dpkg-deb -f "$ddeb" Package)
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
for p in sigfeed tapgate gapscan dirweigh bootpeek jotrun thawcat thawold packlook; do
  expect -rw-r--r-- "share/bash-completion/completions/$p"
done
expect -rw-r--r-- "share/doc/$name/copyright"
expect -rw-r--r-- "share/doc/$name/changelog.gz"
expect -rw-r--r-- "share/lintian/overrides/$name"
# The build must not leak the folder it ran in into any installed file.
if dpkg-deb --fsys-tarfile "$deb" | tar -xOf - | grep -aq 'deb-build\.'; then
  echo "package: an installed file names the build folder" >&2
  fail=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for lib in liblzma5 libnfnetlink0 libcap-ng0 libseccomp2 libext2fs2 libcom-err2 libblkid1; do
  grep -q "$lib" <<<"$depends" || { echo "package: dependency $lib not declared" >&2; fail=1; }
done
# One file per binary by build id (dh_dwz adds one more, shared by all).
debug_count=$(dpkg-deb -c "$ddeb" | grep -c '/\.build-id/.*\.debug$' || true)
echo "package: $debug_count debug-symbol files in $dbgsym"
[ "$debug_count" = 9 ] || { echo "package: expected 9 debug-symbol files" >&2; fail=1; }
[ "$fail" = 0 ] || exit 1

# lintian warns against running as root; as root, a copy that nobody can read
# is checked as nobody. Info lines are shown, not failed on.
lintian_dir=$(mktemp -d)
trap 'rm -rf "$lintian_dir"' EXIT
cp ./*.changes ./*.dsc ./*.tar.* ./*.buildinfo ./*.deb "$lintian_dir"/
chmod 755 "$lintian_dir"
chmod 644 "$lintian_dir"/*
run_as=()
if [ "$(id -u)" = 0 ]; then
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$lintian_dir")
fi
echo "package: running lintian on ${changes#./} (fails on any error or warning)"
# From inside the copy's folder: lintian changes back to the folder it was
# started in, which nobody may not enter (a tree under /root, say).
if ! (cd "$lintian_dir" && "${run_as[@]}" lintian --fail-on error,warning --display-info \
    "${changes#./}"); then
  echo "package: lintian reports errors or warnings" >&2
  exit 1
fi
rm -rf "$lintian_dir"
trap - EXIT
echo "package: lintian reports no error and no warning"
stage_done "checking the contents and lintian"

if [ "$(id -u)" != 0 ]; then
  echo "package: install test and autopkgtest skipped (they need root)"
  exit 0
fi
purge() { dpkg --purge "$dbgsym" "$name" >/dev/null 2>&1 || true; }
dpkg -i "$deb" "$ddeb" >/dev/null
trap purge EXIT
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
stage_done "the install test"

# autopkgtest's null runner tests on this machine: it installs the packages
# of the .changes (and what debian/tests/control asks for) with apt and runs
# every test, the needs-root ones as root. The packages are purged after.
echo "package: autopkgtest ${changes#./} -- null"
trap purge EXIT
results=$(mktemp -d)
status=0
autopkgtest --output-dir "$results/out" "$changes" -- null >"$results/log" 2>&1 || status=$?
sed -n '/^[a-z-]* *\(PASS\|FAIL\|SKIP\|FLAKY\)/p' "$results/out/summary" 2>/dev/null || true
if [ "$status" != 0 ]; then
  cat "$results/log" >&2
  echo "package: autopkgtest failed (status $status)" >&2
  rm -rf "$results"
  exit 1
fi
rm -rf "$results"
purge
trap - EXIT
echo "package: autopkgtest passed"
stage_done "autopkgtest"
