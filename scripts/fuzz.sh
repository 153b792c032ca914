#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# (FUZZ_SECONDS, default 60) from its committed seed corpus.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
sh "$top/scripts/deps.sh"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DTOOLBOX_FUZZ=ON -DTOOLBOX_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
count=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  work=$(mktemp -d)
  [ "$corpus" != "-" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  # Seeds stay in the corpus even without new coverage of the target's own
  # code: what sets the image seeds apart happens in libext2fs, which is not
  # instrumented, and each seed is where the image mutator starts from.
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 -keep_seed=1 \
      -artifact_prefix="$build/fuzz/$name-" "$work" </dev/null >"$build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED, see $build/fuzz/$name.log" >&2
    tail -n 40 "$build/fuzz/$name.log" >&2
    status=1
  fi
  rm -rf "$work"
done <"$build/fuzz-targets.txt"
echo "fuzz: $count targets run, status $status"
exit $status
