#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian source and binary packages (scripts/deb-build.sh: a clean
# export, dpkg-buildpackage as an ordinary user with an ordinary user's PATH,
# the tests that can run unprivileged) into OUT (default build-deb/ in the
# tree) and checks them: each binary package holds its own programs (in
# bin, sbin or libexec) with their modes, gzipped man pages, completions and
# message catalogues, and depends on its own programs' libraries and on no
# other's; plinvo-tapgate alone holds a set-user-ID file and a conffile, the
# access-control file that allows nothing; plinvo-sigfeed holds the
# fingerprint database and the unit; plinvo-toolbox is a metapackage of the
# five; every program's debug symbols are in its package's dbgsym package;
# lintian on the .changes (source and binaries) shows no error and no
# warning. Then, as root: the old single plinvo-toolbox package (1.0.0, its
# file list below) is installed and upgraded to the new set, which takes
# over its files; the installed programs are found where the user or the
# administrator looks for them, tapgate refuses every bridge with the
# access-control file as shipped, the unit passes systemd-analyze verify
# and is not enabled, a man page formats, the binaries are stripped and find
# their debug files; everything is purged without a trace; and last the
# package's own tests (debian/tests) run with autopkgtest against the
# installed packages, which are purged again afterwards.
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
version=$(sed -n 's/^Version: //p' "$changes")
fail=0
problem() {
  echo "package: $*" >&2
  fail=1
}

# What each binary package holds and which libraries its programs link.
split=(plinvo-sigfeed plinvo-tapgate plinvo-extfs-tools plinvo-jotrun plinvo-lzma-tools)
meta=plinvo-toolbox
declare -A programs=(
  [plinvo-sigfeed]="sbin/sigfeed"
  [plinvo-tapgate]="libexec/tapgate"
  [plinvo-extfs-tools]="sbin/gapscan sbin/bootpeek bin/dirweigh"
  [plinvo-jotrun]="bin/jotrun"
  [plinvo-lzma-tools]="bin/thawcat bin/thawold bin/packlook")
declare -A libraries=(
  [plinvo-sigfeed]="libnfnetlink0"
  [plinvo-tapgate]="libcap-ng0 libseccomp2"
  [plinvo-extfs-tools]="libext2fs2 libcom-err2 libblkid1"
  [plinvo-jotrun]=""
  [plinvo-lzma-tools]="liblzma5")
declare -A catalogues=([plinvo-extfs-tools]="dorsil kavrel" [plinvo-lzma-tools]="plinvo-packlook")
every_library="libnfnetlink0 libcap-ng0 libseccomp2 libext2fs2 libcom-err2 libblkid1 liblzma5
  libglib-2.0-0"

deb_of() { ls ./"$1"_"$version"_*.deb 2>/dev/null | head -n 1; }
expect() {  # expect MODE PATH: the listing holds PATH with MODE
  if ! grep -qE "^$1 root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$2\$" <<<"$listing"; then
    problem "$package: missing or wrong mode: $1 /$2"
  fi
}
all_debs=()
for package in "${split[@]}"; do
  deb=$(deb_of "$package")
  ddeb=$(deb_of "$package-dbgsym")
  [ -n "$deb" ] && [ -n "$ddeb" ] || { problem "$package or its dbgsym package was not built"; continue; }
  all_debs+=("$deb" "$ddeb")
  listing=$(dpkg-deb -c "$deb")
  for program in ${programs[$package]}; do
    name=${program#*/}
    mode=-rwxr-xr-x
    [ "$name" != tapgate ] || mode=-rwsr-xr-x
    expect "$mode" "usr/$program"
    # User commands (bin) have their pages in section 1, the rest in 8.
    case $program in bin/*) section=1 ;; *) section=8 ;; esac
    expect -rw-r--r-- "usr/share/man/man$section/$name.$section.gz"
    expect -rw-r--r-- "usr/share/bash-completion/completions/$name"
  done
  for domain in ${catalogues[$package]:-}; do
    expect -rw-r--r-- "usr/share/locale/de/LC_MESSAGES/$domain.mo"
  done
  expect -rw-r--r-- "usr/share/doc/$package/copyright"
  expect -rw-r--r-- "usr/share/doc/$package/changelog.gz"
  # Its programs and nothing else's.
  count=$(grep -cE ' \./usr/(s?bin|libexec)/[^/]+$' <<<"$listing" || true)
  [ "$count" = "$(wc -w <<<"${programs[$package]}")" ] || problem "$package holds $count programs"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "package: $package Depends: $depends"
  for lib in $every_library; do
    if grep -qw -- "$lib" <<<"${libraries[$package]}"; then
      grep -q "$lib " <<<"$depends" || problem "$package: dependency $lib not declared"
    else
      ! grep -q "$lib " <<<"$depends" || problem "$package depends on $lib, which none of its programs link"
    fi
  done
  # It takes over the files of the single package of earlier releases.
  for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "$deb" "$field")" = "plinvo-toolbox (<< 1.1.0~)" ] ||
      problem "$package: $field is not plinvo-toolbox (<< 1.1.0~)"
  done
  # One debug file per program, found by build id.
  count=$(dpkg-deb -c "$ddeb" | grep -c '/\.build-id/.*\.debug$' || true)
  [ "$count" = "$(wc -w <<<"${programs[$package]}")" ] || problem "$package-dbgsym holds $count debug files"
  conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null || true)
  if [ "$package" = plinvo-tapgate ]; then
    [ "$conffiles" = /etc/virtra/bridge.conf ] || problem "plinvo-tapgate conffiles: '$conffiles'"
    expect -rw-r--r-- etc/virtra/bridge.conf
    expect -rw-r--r-- usr/share/lintian/overrides/plinvo-tapgate
    # As shipped, the access-control file allows nothing: it holds comments only.
    rules=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/virtra/bridge.conf |
      grep -v '^[[:space:]]*\(#.*\)\{0,1\}$' || true)
    [ -z "$rules" ] || problem "the shipped bridge.conf has rules: $rules"
  else
    [ -z "$conffiles" ] || problem "$package has conffiles: $conffiles"
  fi
  if [ "$package" = plinvo-sigfeed ]; then
    expect -rw-r--r-- usr/share/sigfeed/pf.os
    expect -rw-r--r-- lib/systemd/system/sigfeed.service
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/sigfeed/pf.os |
      cmp -s - "$top/sigfeed/testdata/pf.os" || problem "the shipped database is not the tests' pf.os"
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/plinvo-sigfeed/copyright |
      grep -q '^License: ISC$' || problem "plinvo-sigfeed's copyright has no licence for pf.os"
  fi
done
deb=$(deb_of "$meta")
if [ -z "$deb" ]; then
  problem "the metapackage $meta was not built"
else
  all_debs+=("$deb")
  want=""
  for package in "${split[@]}"; do want+="$package (= $version), "; done
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | sort | paste -sd, | sed 's/,/, /g')
  want=$(tr ',' '\n' <<<"${want%, }" | sed 's/^ *//' | sort | paste -sd, | sed 's/,/, /g')
  [ "$depends" = "$want" ] || problem "$meta Depends: $depends, not $want"
  others=$(dpkg-deb -c "$deb" | grep -v '/$' | grep -v " \./usr/share/doc/$meta/" || true)
  [ -z "$others" ] || problem "$meta holds more than its documentation: $others"
fi
# Only tapgate is set-user-ID (or set-group-ID) in the whole set.
special=$(for deb in "${all_debs[@]}"; do
  dpkg-deb -c "$deb" | awk -v p="${deb#./}" '$1 ~ /^-..[sS]|^-.....[sS]/ { print p, $NF }'
done)
[ "$special" = "plinvo-tapgate_${version}_$(dpkg --print-architecture).deb ./usr/libexec/tapgate" ] ||
  problem "set-user-ID or set-group-ID files: ${special:-none}"
# The build must not leak the folder it ran in into any installed file.
for deb in "${all_debs[@]}"; do
  if dpkg-deb --fsys-tarfile "$deb" | tar -xOf - | grep -aq 'deb-build\.'; then
    problem "an installed file of $deb names the build folder"
  fi
done
echo "package: ${#all_debs[@]} binary packages checked"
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
arch=$(dpkg --print-architecture)
installed=("${split[@]}" "$meta")
for package in "${split[@]}"; do installed+=("$package-dbgsym"); done
purge() {
  dpkg --purge "${installed[@]}" plinvo-toolbox-dbgsym >/dev/null 2>&1 || true
}
trap purge EXIT
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'purge; rm -rf "$scratch"' EXIT

# The release before the split: one package, plinvo-toolbox 1.0.0, with all
# nine programs. PACKAGE_CHECK_OLD names a folder holding that release's
# .deb files; without it a stand-in with the same files is made here.
if [ -n "${PACKAGE_CHECK_OLD:-}" ]; then
  old_debs=("$PACKAGE_CHECK_OLD"/plinvo-toolbox*_1.0.0_"$arch".deb)
else
  old=$scratch/old
  mkdir -p "$old/DEBIAN"
  for f in usr/bin/thawcat usr/bin/thawold usr/bin/packlook usr/sbin/sigfeed usr/sbin/gapscan \
      usr/sbin/dirweigh usr/sbin/bootpeek usr/sbin/jotrun usr/libexec/tapgate \
      usr/share/man/man1/{thawcat,thawold,packlook}.1.gz \
      usr/share/man/man8/{sigfeed,tapgate,gapscan,dirweigh,bootpeek,jotrun}.8.gz \
      usr/share/locale/de/LC_MESSAGES/{dorsil,kavrel,plinvo-packlook}.mo \
      usr/share/bash-completion/completions/{sigfeed,tapgate,gapscan,dirweigh,bootpeek,jotrun} \
      usr/share/bash-completion/completions/{thawcat,thawold,packlook} \
      usr/share/doc/plinvo-toolbox/copyright usr/share/doc/plinvo-toolbox/changelog.gz \
      usr/share/lintian/overrides/plinvo-toolbox; do
    mkdir -p "$old/${f%/*}"
    echo "plinvo-toolbox 1.0.0: $f" >"$old/$f"
  done
  chmod 4755 "$old/usr/libexec/tapgate"
  printf 'Package: plinvo-toolbox\nVersion: 1.0.0\nArchitecture: %s\nMaintainer: %s\nDescription: %s\n' \
    "$arch" "Plinvo maintainers <bugs@plinvo.example>" "stand-in for the single package of 1.0.0" \
    >"$old/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$old" "$scratch/old.deb" >/dev/null
  old_debs=("$scratch/old.deb")
fi
dpkg -i "${old_debs[@]}" >/dev/null
[ -e /usr/sbin/dirweigh ] || { echo "package: the 1.0.0 package did not install" >&2; exit 1; }
echo "package: upgrading plinvo-toolbox 1.0.0 to the packages of $version"
# As an upgrade happens: apt orders the unpacking so that the new packages
# take over the old one's files.
new_debs=()
for package in "${installed[@]}"; do new_debs+=("$out/${package}_${version}_$arch.deb"); done
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${new_debs[@]}" \
  >"$scratch/upgrade.log" 2>&1 ||
  { cat "$scratch/upgrade.log" >&2; echo "package: the upgrade failed" >&2; exit 1; }
[ "$(dpkg-query -W -f='${Version} ${db:Status-Status}' "$meta")" = "$version installed" ] ||
  problem "$meta is not at $version after the upgrade"
[ -z "$(dpkg --audit 2>&1)" ] || problem "dpkg --audit: $(dpkg --audit 2>&1)"
for package in "${split[@]}"; do
  for program in ${programs[$package]}; do
    owner=$(dpkg -S "/usr/$program" 2>/dev/null | cut -d: -f1)
    [ "$owner" = "$package" ] || problem "/usr/$program belongs to '$owner', not $package"
  done
  [ -z "$(dpkg -V "$package")" ] || problem "$package does not verify after the upgrade"
done
for f in /usr/sbin/dirweigh /usr/sbin/jotrun; do
  [ ! -e "$f" ] || problem "$f is left from 1.0.0"
done
[ "$fail" = 0 ] || exit 1

# Where the programs are found: the user commands in an ordinary user's
# PATH, the administrator's in sbin, tapgate in libexec.
home=$scratch/home
mkdir "$home"
chown 65534:65534 "$home"
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home")
for program in dirweigh jotrun thawcat thawold packlook; do
  [ "$("${as_user[@]}" sh -c "command -v $program")" = "/usr/bin/$program" ] ||
    problem "an ordinary user does not find $program in /usr/bin"
done
for program in sigfeed gapscan bootpeek; do
  [ -x "/usr/sbin/$program" ] || problem "/usr/sbin/$program is not installed"
done
"${as_user[@]}" jotrun "$home/jot.log" dirweigh /usr/share/doc/plinvo-jotrun >/dev/null ||
  problem "an ordinary user cannot run jotrun and dirweigh"
grep -q '^Log of dirweigh ' "$home/jot.log" || problem "jotrun wrote no log for an ordinary user"
/usr/bin/thawcat --version
# The only set-user-ID file on the system from these packages is tapgate.
special=$(dpkg -L "${split[@]}" | while read -r f; do
  if [ -f "$f" ] && { [ -u "$f" ] || [ -g "$f" ]; }; then echo "$f"; fi
done)
[ "$special" = /usr/libexec/tapgate ] || problem "set-user-ID files installed: $special"
[ "$(stat -c %a /usr/libexec/tapgate)" = 4755 ] || problem "tapgate is not 4755"
# tapgate with the access-control file as shipped (a registered conffile):
# every bridge is refused, for root and for an ordinary user alike.
dpkg-query -W -f='${Conffiles}' plinvo-tapgate | grep -q '^ /etc/virtra/bridge.conf [0-9a-f]\{32\}$' ||
  problem "/etc/virtra/bridge.conf is not a conffile of plinvo-tapgate"
cat >"$scratch/receiver.py" <<'PY'
import socket, subprocess, sys
mine, theirs = socket.socketpair()
run = subprocess.run(["/usr/libexec/tapgate", "--br=br0", "--fd=%d" % theirs.fileno()],
                     pass_fds=[theirs.fileno()], stderr=subprocess.PIPE, text=True)
sys.stdout.write("%d %s" % (run.returncode, run.stderr))
PY
for who in root user; do
  runner=()
  [ "$who" = root ] || runner=("${as_user[@]}")
  got=$("${runner[@]}" python3 "$scratch/receiver.py")
  [ "$got" = "1 access denied by acl file" ] || problem "tapgate started by $who, as shipped: $got"
done
# The unit: valid, ordered before nftables, and not enabled by installing.
# systemd-analyze comes with systemd, which a minimal system (a container,
# a chroot) may lack; only this check needs it.
if ! command -v systemd-analyze >/dev/null; then
  echo "package: installing systemd for systemd-analyze"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends systemd \
    >"$scratch/systemd.log" 2>&1 || { cat "$scratch/systemd.log" >&2; exit 1; }
fi
unit=/lib/systemd/system/sigfeed.service
if ! systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 || [ -s "$scratch/verify.log" ]; then
  cat "$scratch/verify.log" >&2
  problem "systemd-analyze verify $unit failed"
fi
grep -q '^Before=.*nftables\.service' "$unit" || problem "$unit is not ordered before nftables.service"
grep -q '^ExecStart=/usr/sbin/sigfeed -f ${FINGERPRINTS}$' "$unit" &&
  grep -q '^ExecStop=/usr/sbin/sigfeed -d -f ${FINGERPRINTS}$' "$unit" &&
  grep -q '^Environment=FINGERPRINTS=/usr/share/sigfeed/pf.os$' "$unit" ||
  problem "$unit does not load and remove /usr/share/sigfeed/pf.os"
! ls /etc/systemd/system/*/sigfeed.service >/dev/null 2>&1 || problem "installing enabled $unit"
page=$(man -w gapscan)
echo "package: man page $page"
MANWIDTH=80 man gapscan 2>&1 | grep -q '^NAME' || problem "man gapscan shows no page"
# Each installed binary is stripped and finds its debug file by build id.
debug_files=()
for package in "${split[@]}"; do
  for program in ${programs[$package]}; do
    bin=/usr/$program
    id=$(readelf -n "$bin" | sed -n 's/^ *Build ID: *//p')
    debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$debug" ] || problem "no debug symbols for $bin ($debug)"
    debug_files+=("$debug")
    case $(readelf -S "$bin") in *.debug_info*) problem "$bin is not stripped" ;; esac
  done
done
[ "$fail" = 0 ] || exit 1
left=$(for package in "${installed[@]}"; do dpkg -L "$package"; done | sort -u |
  while read -r f; do [ -d "$f" ] || echo "$f"; done)
dpkg --purge "${installed[@]}" >/dev/null
for f in $left "${debug_files[@]}" /etc/virtra; do
  [ ! -e "$f" ] || problem "$f left behind after purge"
done
still=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${installed[@]}" 2>/dev/null |
  grep -v ' not-installed$' || true)
[ -z "$still" ] || problem "dpkg still has after purge: $still"
[ "$fail" = 0 ] || exit 1
rm -rf "$scratch"
trap - EXIT
echo "package: upgrades from 1.0.0, installs, works and purges cleanly"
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
