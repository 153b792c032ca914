#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the bash completions in a real bash: each program is offered exactly
# the options its man page lists, and a few arguments per program complete to
# the files, directories, devices, bridges or tags that fit. As root, bridges
# and devices come from a private network and mount namespace.
# Usage: completion_test.sh COMPLETION_FILE SOURCE_DIR
set -u
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$2
# shellcheck source=toolbox.bash
. "$completion"
failures=0

# Runs the completion bash would run for the words given, the last one being
# completed, and prints its replies sorted, on one line; a reply holding a
# blank is shown in brackets, so that it never passes for several.
replies() {
  local completion func
  read -ra completion <<<"$(complete -p "${1##*/}")"
  func=${completion[2]}
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed 's/.*[[:blank:]].*/[&]/' | sort | paste -sd ' ' -
}

# check EXPECTED WORD...: the replies for WORD... must be EXPECTED.
check() {
  local want=$1 got
  shift
  got=$(replies "$@")
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s<TAB>\n  expected: %s\n  got:      %s\n' "$*" "$want" "$got"
    failures=$((failures + 1))
  fi
}

# The options of a man page: the option words of each .TP tag in OPTIONS.
man_options() {
  awk '/^\.SH/ { opt = ($0 ~ /^\.SH "?OPTIONS"?$/) } opt && tp { print } { tp = opt && /^\.TP/ }' \
    "$top/$1" | grep -oE '\\-(\\-)?[A-Za-z][A-Za-z0-9\\-]*=?' | sed 's/\\-/-/g' | sort | paste -sd ' ' -
}

inside_namespace() {
  # /sys for this network namespace, and a /dev of our own making.
  mount -t sysfs sysfs /sys || return 1
  mount -t tmpfs tmpfs /dev || return 1
  mkdir -p /dev/disk/by-label /dev/disk/by-uuid /dev/mapper
  mknod /dev/vdz b 7 250 && mknod /dev/vdz-ctl c 10 237 || return 1
  ln -s ../../vdz /dev/disk/by-label/demoroot
  ln -s ../../vdz /dev/disk/by-uuid/0b3c5ee4-28c8-4a2c-9b4c-2f1ad5d1e0aa
  ip link add brtest0 type bridge && ip link add veth0 type veth peer name veth1 || return 1
  check '/dev/disk /dev/mapper /dev/vdz' gapscan /dev/
  check '/dev/vdz' gapscan -c 64 /dev/vd
  check 'brtest0' tapgate --br = ''
  check 'brtest0' tapgate --fd=3 --br = b
  check '--br=brtest0' tapgate --br=
  check 'demoroot' bootpeek -r LABEL = ''
  check '0b3c5ee4-28c8-4a2c-9b4c-2f1ad5d1e0aa' bootpeek -r UUID = 0
  check '/dev/vdz' bootpeek -r /dev/v
}

if [ "${3:-}" = --inside ]; then
  inside_namespace || failures=$((failures + 1))
  exit $((failures > 0))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/completion-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/bin" "$work/files/sub"
cd "$work/files" || exit 1
touch notes.txt a.xz b.lzma sub/c.xz
printf '#!/bin/sh\n' >"$work/bin/mytool"
chmod +x "$work/bin/mytool"
PATH=$work/bin:$PATH

# Every program offers exactly the options of its man page.
check "$(man_options sigfeed/sigfeed.8)" sigfeed -
check "$(man_options tapgate/tapgate.8)" tapgate ''
check "$(man_options gapscan/gapscan.8)" gapscan -
check "$(man_options dirweigh/dirweigh.1)" dirweigh -
check "$(man_options bootpeek/bootpeek.8)" bootpeek -
check "$(man_options jotrun/jotrun.1)" jotrun -
check "$(man_options lzma-tools/thawcat.1)" thawcat -
check "$(man_options lzma-tools/thawold.1)" thawold -
check "$(man_options lzma-tools/packlook.1)" packlook -

# Arguments.
check 'notes.txt' sigfeed -f n
check '-d -f -h' sigfeed -f notes.txt ''
check '--use-vnet' tapgate --u
check '' tapgate --fd = ''
check 'a.xz' gapscan a
check '' gapscan -c ''
check '4k' dirweigh -b 4
check 'sub' dirweigh -v ''
check 'LABEL=' bootpeek -r L
check 'a.xz' bootpeek a
check 'notes.txt' jotrun -a n
check 'mytool' jotrun -v log.txt mytoo
check '-' jotrun log.txt -
check 'notes.txt' jotrun log.txt mytool n
check 'a.xz sub' thawcat ''
check 'b.lzma sub' thawold ''
check '--quiet' thawcat --q
check 'notes.txt' thawcat n
check '' thawold -M ''
check 'a.xz' thawcat -- a
check 'b.lzma sub' packlook ''
check '--help' packlook --h

if [ "$(id -u)" != 0 ]; then
  echo "bridges and devices not checked: the private namespaces need root"
elif ! unshare --net --mount --propagation private bash "$self" "$completion" "$top" --inside; then
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "all completions as expected"
exit $((failures > 0))
