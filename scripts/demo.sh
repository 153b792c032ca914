#!/bin/sh
# Builds everything and shows the programs at work on sample data that it
# makes itself (README: first command). Each program folder contributes a
# demo.sh that gets BIN (the built programs) and WORK (a scratch directory,
# removed at the end whatever happens).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh" "$@" >/dev/null
BIN=$build/bin
WORK=$(mktemp -d "${TMPDIR:-/tmp}/toolbox-demo.XXXXXX")
export BIN WORK top build
trap 'rm -rf "$WORK"' EXIT INT TERM
status=0
for prog in lzma-tools jotrun dirweigh gapscan bootpeek sigfeed tapgate; do
  script=$top/$prog/demo.sh
  [ -f "$script" ] || continue
  printf '\n===== %s =====\n' "$prog"
  mkdir -p "$WORK/$prog"
  if ! (cd "$WORK/$prog" && sh "$script"); then
    echo "demo: the $prog demonstration failed" >&2
    status=1
  fi
done
exit $status
