#!/bin/bash
# Builds the Debian package from an existing build directory and checks it:
# every program in its directory with its mode, the man pages and message
# catalogues, the declared dependencies; then (as root) installs it, runs a
# program from the installed path, finds a man page, and removes it again.
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
cd "$build"
rm -f ./*.deb
cpack -G DEB >/dev/null
deb=$(ls ./*.deb)
echo "package: $deb"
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
  expect -rw-r--r-- "share/man/man$section/$m"
done
for d in plinvo-packlook dorsil kavrel; do expect -rw-r--r-- "share/locale/de/LC_MESSAGES/$d.mo"; done
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
for lib in liblzma5 libnfnetlink0 libglib2.0-0 libcap-ng0 libext2fs2 libcom-err2 libblkid1; do
  grep -q "$lib" <<<"$depends" || { echo "package: dependency $lib not declared" >&2; fail=1; }
done
[ "$fail" = 0 ] || exit 1
if [ "$(id -u)" != 0 ]; then
  echo "package: install test skipped (needs root)"
  exit 0
fi
name=$(dpkg-deb -f "$deb" Package)
dpkg -i "$deb" >/dev/null
trap 'dpkg -r "$name" >/dev/null 2>&1 || true' EXIT
/usr/bin/thawcat --version
man -w gapscan
[ "$(stat -c %a /usr/libexec/tapgate)" = 4755 ] || { echo "package: tapgate is not 4755" >&2; exit 1; }
dpkg -r "$name" >/dev/null
trap - EXIT
for f in /usr/bin/thawcat /usr/libexec/tapgate /usr/share/man/man8/gapscan.8; do
  [ ! -e "$f" ] || { echo "package: $f left behind after removal" >&2; exit 1; }
done
echo "package: installs, works and removes cleanly"
