#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds and tests the toolbox on another Debian release architecture, the
# way a packager's build machine would, and checks that the nine programs
# print there byte for byte what they print on amd64.
#
#   scripts/arch-check.sh [--package] [--against BUILD] [--root DIR] ARCH
#
# ARCH is i386, s390x or arm64. In a Debian 12 root made for the check
# (mmdebstrap, from the mirror this machine's apt uses):
#  - i386 runs natively: scripts/test.sh builds everything with -Werror and
#    runs the whole suite, root-only tests included; with --package,
#    scripts/deb-build.sh also builds the Debian package there as an ordinary
#    user, its tests included.
#  - s390x (big-endian) and arm64 are cross-built with Debian's cross
#    compilers in an amd64 root, and the tests run under the user-mode emulator through
#    binfmt_misc; the tests that need a kernel feature the emulator cannot
#    pass on skip with that reason.
# Then the programs of the ARCH build and of an amd64 build (BUILD, or one
# made here) run on the same fixed inputs (ext4 images, .xz and .lzma files
# from the project's lzpack, directory trees, sparse files past 2 GiB, and
# the command lines of sigfeed and tapgate, which go no further without the
# kernel) and their standard output, standard error and exit statuses are
# compared.
#
# Must run as root on amd64. The root is made in a new folder under
# /var/tmp and removed at the end, failures included; --root DIR makes it
# in DIR instead (or reuses DIR when it holds one) and keeps it. All mounts
# live in a private mount namespace and vanish with it. The last line is
#   arch-check ARCH: N passed, N failed, N skipped
# counting the test cases, one check per compared program run (a run that
# needs what the user-mode emulator cannot give counts as skipped there) and, with
# --package, the package build.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
self=$top/scripts/arch-check.sh
mirror=http://deb.debian.org/debian
suite=bookworm

# ---------------------------------------------------------------------------
# The program runs that are compared between architectures. Run as
#   arch-check.sh --outputs BIN_DIR INPUT_DIR OUT_DIR
# with BIN_DIR holding the nine programs; each case leaves OUT_DIR/NAME with
# what the program printed and how it ended.
outputs() {
  local bin=$1 in=$2 out=$3
  mkdir -p "$out" || return 1
  export PATH=$bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C TZ=UTC
  unset LANGUAGE LANG
  cd "$in" || return 1
  # case NAME COMMAND...: one run, standard input from /dev/null.
  case_() {
    local name=$1
    shift
    timeout 600 "$@" </dev/null >"$out/$name.out" 2>"$out/$name.err"
    echo "status $?" >>"$out/$name.err"
  }
  # thawcat, thawold: streams from liblzma's encoders, joined, damaged,
  # cut short, with trailing data; their help and option errors.
  local f
  for f in text.xz mixed.xz noise.xz two.xz cut.xz flipped.xz big-start.xz text.lzma \
    mixed.lzma; do
    case_ "thawcat-$f" thawcat "$f"
    case_ "thawold-$f" thawold "$f"
  done
  case_ thawcat-stdin-two sh -c 'thawcat <two.xz'
  case_ thawcat-files thawcat text.xz mixed.xz text.xz
  case_ thawcat-keep-going thawcat missing.xz cut.xz text.xz
  case_ thawcat-sparse thawcat sparse-2g.bin
  case_ thawold-sparse thawold sparse-2g.bin
  case_ thawcat-help thawcat --help
  case_ thawold-version thawold --version
  case_ thawcat-bad-option thawcat --frobnicate
  # packlook: headers of many property sets, damaged headers, a file past 2 GiB.
  case_ packlook-all sh -c 'packlook *.lzma'
  case_ packlook-stdin sh -c 'packlook <mixed.lzma'
  case_ packlook-bad packlook text.xz short.lzma sparse-2g.bin missing.lzma
  case_ packlook-big packlook big.lzma
  case_ packlook-help packlook --help
  # gapscan: the block-bitmap walk of unmounted images.
  for f in ext4-1k.img ext4-4k.img ext2.img bigalloc.img; do
    case_ "gapscan-$f" gapscan "$f"
    case_ "gapscan-c-$f" gapscan -c 16 "$f"
  done
  case_ gapscan-c-odd gapscan -c 7 ext4-4k.img
  case_ gapscan-not-fs gapscan text.xz
  case_ gapscan-usage gapscan -x
  # bootpeek: the root entry of fstab files read out of the images.
  for f in ext4-1k.img ext4-4k.img ext2.img bigalloc.img no-fstab.img; do
    case_ "bootpeek-$f" bootpeek -r "$f"
  done
  case_ bootpeek-usage bootpeek
  # dirweigh: trees with holes, links, a sparse file past 2 GiB.
  case_ dirweigh-tree dirweigh tree
  case_ dirweigh-verbose dirweigh -v -b 1k -i 4m tree
  case_ dirweigh-external dirweigh -b 4096 -e 16m tree tree/sub
  case_ dirweigh-big dirweigh -v big-tree
  case_ dirweigh-missing dirweigh missing-dir
  case_ dirweigh-usage dirweigh -h
  # jotrun: what the command printed, on standard output and in the log;
  # only the log's time lines differ between runs.
  case_ jotrun-run jotrun "$out/jot.log" sh -c 'printf "one\ntwo\001hidden\002three\n"; exit 3'
  sed -E 's/^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}$/TIME/' "$out/jot.log" \
    >"$out/jotrun-log.out"
  rm -f "$out/jot.log"
  case_ jotrun-usage jotrun
  # sigfeed and tapgate talk to the kernel; their command lines do not.
  case_ sigfeed-usage sigfeed -x
  case_ sigfeed-no-file sigfeed -d
  case_ tapgate-usage tapgate
  # Past its command line tapgate runs under its system-call filter, which
  # an emulator cannot install: compared only where the kernel runs it.
  case_ tapgate-bad-fd tapgate --use-vnet --br=br0 --fd=x
  return 0
}

# make_inputs LZPACK DIR: the fixed inputs of `outputs`.
make_inputs() {
  local lzpack=$1 dir=$2 i
  mkdir -p "$dir/tree/sub/deeper" "$dir/big-tree" || return 1
  cd "$dir" || return 1
  for i in $(seq 1 400); do echo "line $i of a plain text, said again and again"; done >text
  for i in $(seq 1 64); do printf 'block %04d \x00\x01\x02\xff' "$i"; head -c 300 text; done >mixed
  # A fixed pseudo-random byte stream: the same on every machine.
  LC_ALL=C awk 'BEGIN { x = 12345; for (i = 0; i < 20000; i++) { x = (x * 1103515245 + 12345) % 2147483648;
       printf "%c", int(x / 65536) % 256 } }' >noise
  "$lzpack" xz 6 <text >text.xz && "$lzpack" xz 1 <mixed >mixed.xz &&
    "$lzpack" xz 0 <noise >noise.xz && "$lzpack" lzma 6 <text >text.lzma &&
    "$lzpack" lzma 1 64k <mixed >mixed.lzma || return 1
  "$lzpack" lzma 2 3m 0 2 0 <text >props-a.lzma && "$lzpack" lzma 9 <noise >props-b.lzma &&
    "$lzpack" lzma 0 4k 4 0 2 <mixed >props-c.lzma || return 1
  cat text.xz mixed.xz >two.xz
  head -c 200 text.xz >cut.xz
  cp text.xz flipped.xz && printf 'Z' | dd of=flipped.xz bs=1 seek=100 conv=notrunc status=none
  head -c 7 text.lzma >short.lzma
  cp text.xz big-start.xz && truncate -s 2300M big-start.xz
  cp text.lzma big.lzma && truncate -s 2300M big.lzma
  truncate -s 2200M sparse-2g.bin
  # Trees: files of many sizes, holes, hard and symbolic links.
  for i in $(seq 0 40); do head -c $((i * 997)) noise >"tree/f$i"; done
  for i in 1 2 3; do head -c $((i * 5000)) text >"tree/sub/g$i"; done
  ln tree/f7 tree/sub/hard7 && ln -s ../f3 tree/sub/link3
  truncate -s 1G tree/sub/deeper/hole && echo end >>tree/sub/deeper/hole
  cp text big-tree/text && truncate -s 3G big-tree/sparse-3g
  # Images: ext4 with 1 KiB and 4 KiB blocks, ext2, bigalloc; fstab files.
  local img size opts
  while read -r img size opts; do
    # shellcheck disable=SC2086
    mke2fs -q -F -o Linux -E root_owner=0:0 -U clear -T default $opts "$img" "$size" \
      >/dev/null 2>&1 || return 1
  done <<'EOF'
ext4-1k.img 8M -t ext4 -b 1024 -N 256
ext4-4k.img 64M -t ext4 -b 4096
ext2.img 4M -t ext2 -b 1024
bigalloc.img 64M -t ext4 -b 4096 -O bigalloc -C 16384
no-fstab.img 4M -t ext4
EOF
  printf '# comment\nUUID=1234 / ext4 defaults 0 1\n/dev/sdb1 /home xfs defaults 0 2\n' >fstab-a
  printf 'LABEL=boot /boot vfat ro 0 0\n/dev/root\t/\text2\terrors=remount-ro 0 1\n' >fstab-b
  printf '/dev/vda1 /srv btrfs defaults 0 0\n' >fstab-c
  printf 'proc /proc proc defaults 0 0\n/dev/md0 / xfs noatime 0 1\n' >fstab-d
  local fs=(ext4-1k.img:fstab-a ext4-4k.img:fstab-b ext2.img:fstab-c bigalloc.img:fstab-d)
  for i in "${fs[@]}"; do
    debugfs -w -R "mkdir etc" "${i%%:*}" >/dev/null 2>&1 &&
      debugfs -w -R "write ${i#*:} etc/fstab" "${i%%:*}" >/dev/null 2>&1 || return 1
    # Fill some of the file system so that the free space has some shape.
    debugfs -w -R "write noise noise" "${i%%:*}" >/dev/null 2>&1 &&
      debugfs -w -R "write text.xz text.xz" "${i%%:*}" >/dev/null 2>&1 || return 1
  done
}

if [ "${1:-}" = --outputs ]; then
  shift
  outputs "$@"
  exit
fi

# ---------------------------------------------------------------------------
# Inside the private mount namespace: mount what the root needs, then build
# and test there. Everything it learns lands in $work.
inside() {
  local root=$1 arch=$2 work=$3 package=$4
  # The root becomes a mount of its own, as "/" is on a machine: the tests
  # make it private in their own mount namespaces.
  mount --bind "$root" "$root" && mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" && mkdir -p "$root/src" "$root/check" &&
    mount --bind "$top" "$root/src" && mount -o remount,bind,ro "$root/src" &&
    mount --bind "$work" "$root/check" || return 1
  local launcher=()
  if [ -n "${CCACHE_DIR:-}" ] && [ -d "$CCACHE_DIR" ] && [ -x "$root/usr/bin/ccache" ]; then
    mkdir -p "$root/ccache" && mount --bind "$CCACHE_DIR" "$root/ccache" || return 1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  local env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=/root TMPDIR=/tmp CCACHE_DIR=/ccache CCACHE_BASEDIR=/
    CCACHE_NOHASHDIR=1)
  echo "==> building and running the tests in the $arch root"
  if [ "$arch" = i386 ]; then
    chroot "$root" "${env[@]}" BUILD_DIR=/build sh /src/scripts/test.sh -DTOOLBOX_WERROR=ON \
      "${launcher[@]}" 2>&1 | tee "$work/test.log"
  else
    local triplet
    triplet=$(chroot "$root" dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH) || return 1
    cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig)
EOF
    chroot "$root" "${env[@]}" sh -c "cmake -S /src -B /build --log-level=NOTICE \
      -DCMAKE_TOOLCHAIN_FILE=/check/toolchain.cmake -DTOOLBOX_WERROR=ON ${launcher[*]} &&
      cmake --build /build -j $(nproc) &&
      cd /build && echo '==> running the tests under the user-mode emulator' &&
      ctest --output-on-failure -j $(nproc) --timeout 900" 2>&1 | tee "$work/test.log"
  fi
  echo "==> running the $arch programs on the fixed inputs"
  chroot "$root" "${env[@]}" bash /src/scripts/arch-check.sh --outputs /build/bin /check/inputs \
    "/check/out-$arch" || return 1
  if [ "$package" = yes ]; then
    echo "==> building the Debian package as an ordinary user (its tests included)"
    if chroot "$root" "${env[@]}" bash /src/scripts/deb-build.sh /check/deb; then
      echo ok >"$work/package"
    else
      echo failed >"$work/package"
    fi
  fi
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
  exit
fi

# ---------------------------------------------------------------------------
# Removes the root unless it is kept, and never while anything is mounted
# below it.
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  if [ -z "$keep_root" ] && [ -d "$root" ]; then
    if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
      findmnt -rn -o TARGET | grep "^$root\(/\|$\)" | sort -r | xargs -r -n 1 umount -l
    fi
    if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
      echo "arch-check: $root still has mounts; left in place" >&2
      return
    fi
  fi
  rm -rf "$work"
}

# ---------------------------------------------------------------------------
# The check itself. bash reads a script as it goes; a function is read
# whole, so the run does not change when the file does.
main() {
  package=no
  against=
  keep_root=
  while [ $# -gt 1 ]; do
    case $1 in
      --package) package=yes ;;
      --against) against=$(realpath "$2") && shift ;;
      --root) keep_root=$2 && shift ;;
      *) break ;;
    esac
    shift
  done
  arch=${1:-}
  case $arch in
    i386 | s390x | arm64) ;;
    *)
      echo "usage: scripts/arch-check.sh [--package] [--against BUILD] [--root DIR] i386|s390x|arm64" >&2
      exit 2
      ;;
  esac
  if [ "$(id -u)" != 0 ] || [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "arch-check: must run as root on amd64" >&2
    exit 2
  fi
  # Each stage says when it starts, in seconds since the check began.
  stage() { printf '\n### arch-check %s: %s (%d s)\n' "$arch" "$*" "$SECONDS"; }

  stage "tools on this machine"
  need=(mmdebstrap arch-test)
  [ "$arch" = i386 ] || need+=(binfmt-support)
  # The CPU name the emulator's interpreters carry (aarch64 for arm64).
  cpu=$(case $arch in arm64) echo aarch64 ;; *) echo "$arch" ;; esac)
  missing=()
  for p in "${need[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
  done
  # Debian's statically linked user-mode emulators, one package for every
  # CPU, found by what its name ends in.
  if [ "$arch" != i386 ] && ! ls /usr/bin/*-"$cpu"-static >/dev/null 2>&1; then
    missing+=('?name(-user-static$)')
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" ||
      exit 1
  fi
  if [ "$arch" != i386 ]; then
    # The emulator registers its interpreters only where binfmt_misc is
    # mounted; a fresh machine may not have it yet.
    mountpoint -q /proc/sys/fs/binfmt_misc ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
    entry() { ls -d /proc/sys/fs/binfmt_misc/*-"$cpu" 2>/dev/null | head -n 1; }
    if [ -z "$(entry)" ] || ! grep -q '^enabled' "$(entry)"; then
      update-binfmts --enable || exit 1
    fi
    [ -n "$(entry)" ] && grep -q '^flags:.*F' "$(entry)" || {
      echo "arch-check: no $cpu interpreter registered with the F flag, so none can run in a root" >&2
      exit 1
    }
  fi
  arch-test "$arch" >/dev/null || {
    echo "arch-check: this machine cannot run $arch programs" >&2
    exit 1
  }

  work=$(mktemp -d /var/tmp/arch-check.XXXXXX) || exit 1
  chmod 755 "$work"
  if [ -n "$keep_root" ]; then
    root=$(realpath -m "$keep_root")
  else
    root=$work/root
  fi
  trap cleanup EXIT

  stage "amd64 build of the programs to compare against"
  if [ -z "$against" ]; then
    against=$work/amd64
    cmake -S "$top" -B "$against" --log-level=WARNING -DTOOLBOX_TESTS=OFF >/dev/null &&
      cmake --build "$against" -j "$(nproc)" --target toolbox_programs lzpack >/dev/null || exit 1
  fi
  [ -x "$against/bench/lzpack" ] || cmake --build "$against" --target lzpack >/dev/null || exit 1

  stage "fixed inputs and the amd64 outputs"
  (make_inputs "$against/bench/lzpack" "$work/inputs") || {
    echo "arch-check: cannot make the inputs" >&2
    exit 1
  }
  (outputs "$against/bin" "$work/inputs" "$work/out-amd64") || exit 1
  echo "$(find "$work/out-amd64" -name '*.err' | wc -l) program runs"

  if [ -e "$root/etc/debian_version" ]; then
    stage "reusing the $arch root in $root"
  else
    stage "making a Debian $suite root for $arch in $root"
    # Packages of the root: for i386, everything a new user installs; for the
    # cross builds, the compilers, the libraries for ARCH and the tools the
    # tests run.
    if [ "$arch" = i386 ]; then
      include=$(grep -v '^#' "$top/scripts/packages.txt" | grep . | tr '\n' ',')ccache
      archs=i386
    else
      include=crossbuild-essential-$arch,cmake,pkg-config,gettext,util-linux,mount
      include=$include,iproute2,nftables,locales,passwd,dpkg-dev,file,ccache
      for p in libgtest-dev liblzma-dev libnfnetlink-dev libcap-ng-dev libseccomp-dev \
        libext2fs-dev comerr-dev libblkid-dev libstdc++6 libgcc-s1; do
        include=$include,$p:$arch
      done
      archs=amd64,$arch
    fi
    # A mirror caught mid-sync fails for a while ("File has unexpected size
    # ... Mirror sync in progress?"), and the updates and security suites of
    # one architecture can lag behind another's for hours (a library :s390x
    # asking for a version the mirror does not offer yet). So every second
    # try takes the release alone, at once: its index changes only at a point
    # release, and the check needs no security update of the root. Between
    # the pairs, a pause lets a sync finish.
    made=no
    for attempt in 1 2 3 4; do
      rm -rf "$root"
      extra=("deb $mirror $suite-updates main"
        "deb http://deb.debian.org/debian-security $suite-security main")
      if [ $((attempt % 2)) = 0 ]; then
        echo "arch-check: this try takes $suite alone, without its updates and security suites"
        extra=()
      fi
      if mmdebstrap --variant=minbase --architectures="$archs" --include="$include" \
        "$suite" "$root" "$mirror" "${extra[@]}"; then
        made=yes
        break
      fi
      case $attempt in
        1) echo "arch-check: making the root failed (attempt 1); trying again" ;;
        2 | 3)
          echo "arch-check: making the root failed (attempt $attempt); trying again in $((attempt * 60)) s"
          sleep $((attempt * 60))
          ;;
      esac
    done
    [ "$made" = yes ] || exit 1
  fi

  stage "build, tests and program runs in the $arch root"
  unshare --mount --propagation private bash "$self" --inside "$root" "$arch" "$work" "$package"
  inside_status=$?

  stage "comparing the $arch outputs with amd64"
  compared=0
  differ=0
  emulated_skips=0
  for f in "$work"/out-amd64/*.err; do
    name=$(basename "$f" .err)
    if [ "$arch" != i386 ] && [ "$name" = tapgate-bad-fd ]; then
      echo "not compared under the user-mode emulator: $name (needs tapgate's system-call filter)"
      emulated_skips=$((emulated_skips + 1))
      continue
    fi
    compared=$((compared + 1))
    if ! cmp -s "$f" "$work/out-$arch/$name.err" ||
      ! cmp -s "$work/out-amd64/$name.out" "$work/out-$arch/$name.out"; then
      differ=$((differ + 1))
      echo "differs: $name"
      diff -u "$work/out-amd64/$name.err" "$work/out-$arch/$name.err" | head -n 20
      diff -u <(od -c "$work/out-amd64/$name.out") <(od -c "$work/out-$arch/$name.out") | head -n 20
    fi
  done
  [ -e "$work/out-amd64/jotrun-log.out" ] && {
    compared=$((compared + 1))
    cmp -s "$work/out-amd64/jotrun-log.out" "$work/out-$arch/jotrun-log.out" ||
      { differ=$((differ + 1)) && echo "differs: jotrun-log"; }
  }
  echo "$compared program runs compared, $((compared - differ)) identical"

  # ctest ends with "N% tests passed, F tests failed out of T" and lists the
  # skipped cases under "The following tests did not run:".
  read -r failed total <<<"$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' \
    "$work/test.log" 2>/dev/null | tail -n 1)"
  if [ -z "${total:-}" ]; then
    echo "arch-check: the test run did not finish (status $inside_status)"
    failed=1
    total=1
  fi
  skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$work/test.log" | grep -c '(Skipped)')
  passed=$((total - failed - skipped + compared - differ))
  skipped=$((skipped + emulated_skips))
  failed=$((failed + differ))
  if [ "$package" = yes ]; then
    stage "package"
    if [ "$(cat "$work/package" 2>/dev/null)" = ok ]; then
      echo "package built, its tests passed"
      passed=$((passed + 1))
    else
      echo "package build failed"
      failed=$((failed + 1))
    fi
  fi
  [ "$inside_status" = 0 ] || [ "$failed" != 0 ] || failed=1
  echo "arch-check $arch: done in $SECONDS s"
  echo "arch-check $arch: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" = 0 ]
}

main "$@"
exit
