#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the programs and shows them at work on sample data that it makes
# itself (README: first command). Each stage says what it does as it starts,
# and the build shows its own progress. Only what the demonstrations run is
# built: the programs, their catalogues and the sample compressor lzpack (the
# test command builds the tests). Each program folder contributes a demo.sh
# that gets BIN (the built programs) and WORK (a scratch directory, removed at
# the end whatever happens), and prints through the helpers of
# scripts/demo-show.sh.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build BUILD_TARGETS="toolbox_programs lzpack" sh "$top/scripts/build.sh" "$@"
BIN=$build/bin
WORK=$(mktemp -d "${TMPDIR:-/tmp}/toolbox-demo.XXXXXX")
export BIN WORK top build
trap 'rm -rf "$WORK"' EXIT INT TERM
status=0
for prog in lzma-tools jotrun dirweigh gapscan bootpeek sigfeed tapgate; do
  script=$top/$prog/demo.sh
  [ -f "$script" ] || continue
  printf '\n==> demonstration: %s\n' "$prog"
  mkdir -p "$WORK/$prog"
  if ! (cd "$WORK/$prog" && sh "$script"); then
    echo "demo: the $prog demonstration failed" >&2
    status=1
  fi
done
exit $status
