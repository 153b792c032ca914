#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Benchmark of gapscan's bitmap walk on two sparse ext4 images made here: an
# empty 4 TiB file system and a fragmented 64 GiB one. Each is timed against
# the reference in bench/gapscan/ that only opens the file system and loads
# its block bitmap (the work no report can avoid), and its report is checked
# against the block-by-block oracle.
# Usage: bench/gapscan.sh <build-dir>
# RUNS=n sets the timed runs per program (default 9); each run is BATCH=n
# back-to-back invocations (default 5), so that the kernel's CPU-time
# accounting, which counts in ticks, stays small against one run.
set -euo pipefail
build=$(cd "${1:?usage: bench/gapscan.sh <build-dir>}" && pwd)
gapscan=$build/bin/gapscan
ref=$build/bench/gapscan_bench_ref
oracle=$build/bench/gapscan_bench_oracle
runs=${RUNS:-9}
batch=${BATCH:-5}
target=1.25
for p in "$gapscan" "$ref" "$oracle"; do
  [ -x "$p" ] || { echo "gapscan bench: $p is not built" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gapscan-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
lazy="-E lazy_itable_init=1,lazy_journal_init=1,nodiscard"

# Seconds of CPU (user + system) and of wall clock per invocation, over one
# batch of invocations: "cpu wall".
run_time() {
  local TIMEFORMAT='%U %S %R' t
  t=$({ time for ((k = 0; k < batch; k++)); do "$@" >/dev/null 2>&1; done; } 2>&1)
  awk -v n="$batch" '{ printf "%.4f %.4f\n", ($1 + $2) / n, $3 / n }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench <workload> <image>: interleaved runs, medians, ratio, BENCH line.
bench() {
  local name=$1 image=$2 i gc=() gw=() rc=() rw=() t
  "$oracle" 64 "$image" >"$tmp/oracle.out"
  "$gapscan" -c 64 "$image" >"$tmp/gapscan.out"
  if cmp -s "$tmp/oracle.out" "$tmp/gapscan.out"; then
    echo "gapscan bench: $name: report identical to the block-by-block walk ($(grep 'Num. free' "$tmp/gapscan.out"))"
  else
    echo "gapscan bench: $name: REPORT DIFFERS from the block-by-block walk" >&2
    diff "$tmp/oracle.out" "$tmp/gapscan.out" >&2 || true
    same=no
  fi
  for ((i = 0; i < runs; i++)); do
    read -r c w < <(run_time "$ref" "$image"); rc+=("$c"); rw+=("$w")
    read -r c w < <(run_time "$gapscan" -c 64 "$image"); gc+=("$c"); gw+=("$w")
  done
  local g r gwm rwm ratio met
  g=$(printf '%s\n' "${gc[@]}" | median); r=$(printf '%s\n' "${rc[@]}" | median)
  gwm=$(printf '%s\n' "${gw[@]}" | median); rwm=$(printf '%s\n' "${rw[@]}" | median)
  ratio=$(awk -v a="$g" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
  met=$(awk -v x="$ratio" -v t="$target" 'BEGIN { print (x <= t) ? "met" : "not met" }')
  [ "${same:-yes}" = yes ] || met="not met"
  echo "gapscan bench: $name: median of $runs runs of $batch: gapscan ${g}s cpu ${gwm}s wall," \
    "reference ${r}s cpu ${rwm}s wall"
  results+=("BENCH|gapscan|$name|open + load block bitmap|$ratio|<=$target|$met")
}

results=()
echo "gapscan bench: making an empty 4 TiB ext4 image (sparse)"
mke2fs -q -F -t ext4 $lazy "$tmp/empty.img" 4T
echo "gapscan bench: making a fragmented 64 GiB ext4 image (sparse)"
mke2fs -q -F -t ext4 $lazy "$tmp/frag.img" 64G
# debugfs writes a group's bitmap only when the group is not flagged as
# never used, so the flag goes first; then 3 of every 64 blocks are marked
# in use from block 1000000 to the end: about 230000 free extents.
awk 'BEGIN {
  for (g = 1; g < 512; g++) print "set_bg " g " flags 1\nset_bg " g " checksum calc"
  for (b = 1000000; b < 16777216 - 3; b += 64) print "setb " b " 3"
}' >"$tmp/frag.cmds"
debugfs -w -f "$tmp/frag.cmds" "$tmp/frag.img" >/dev/null 2>&1
echo "gapscan bench: image space used: $(du -sh "$tmp" | cut -f1)"

bench "empty 4 TiB ext4" "$tmp/empty.img"
bench "fragmented 64 GiB ext4" "$tmp/frag.img"
printf '%s\n' "${results[@]}"
