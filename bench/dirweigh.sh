#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Benchmark of dirweigh: walks a generated tree of about 200,000 entries and
# compares the time with `du -s` on the same tree, warm cache, as the median
# of interleaved runs: in wall time, where dirweigh's walkers on every
# processor should bring it to 0.7 of du's time on two cores, and in CPU
# time (user + system), the work done whatever the processors. The peak
# resident memory of both is reported beside them.
# Usage: bench/dirweigh.sh <build-dir> [runs]
set -eu
build=$(cd "${1:?usage: $0 <build-dir> [runs]}" && pwd)
runs=${2:-7}
[ "$runs" -ge 5 ] || runs=5
prog=$build/bin/dirweigh
gen=$build/bench/dirweigh_gentree
timer=$build/bench/dirweigh_runtime
for f in "$prog" "$gen" "$timer"; do
  [ -x "$f" ] || { echo "dirweigh.sh: $f is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dirweigh-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
tree=$work/tree

start=$(date +%s%N)
entries=$("$gen" "$tree" 200 1000)
echo "tree: $entries entries made in $(( ($(date +%s%N) - start) / 1000000 )) ms"

# Median of one column of "wall cpu" lines, in nanoseconds.
median() { awk -v c="$1" '{ print $c }' "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v c="$1" '{ printf "%.0f ", $c / 1e6 }' "$2"; }

# Warm the cache (and show the results once).
load=$(cut -d' ' -f1-3 /proc/loadavg)
"$prog" "$tree" | sed "s|$work/||"
du -s "$tree" | sed "s|$work/||"
: >"$work/dw"
: >"$work/du"
: >"$work/halves"
# What two walkers can gain on this machine at this moment: two du -s, each
# on one half of the tree, at the same time. Near 1.0 means no second
# processor was free (other load), and dirweigh cannot gain either.
halves='du -s "$1"/dir00* >/dev/null & du -s "$1"/dir01* >/dev/null; wait'
i=0
while [ "$i" -lt "$runs" ]; do
  "$timer" "$prog" "$tree" >>"$work/dw"
  "$timer" du -s "$tree" >>"$work/du"
  "$timer" sh -c "$halves" sh "$tree" >>"$work/halves"
  i=$((i + 1))
done
cpus=$(nproc)
echo "processors online: $cpus; load before the runs: $load"
echo "dirweigh wall ms: $(ms 1 "$work/dw")  cpu ms: $(ms 2 "$work/dw")"
echo "du -s    wall ms: $(ms 1 "$work/du")  cpu ms: $(ms 2 "$work/du")"
echo "2 du -s wall ms: $(ms 1 "$work/halves")  (halves in parallel)"
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
dw_kib=$(median 3 "$work/dw")
du_kib=$(median 3 "$work/du")
for col in 1 2; do
  dw=$(median "$col" "$work/dw")
  du=$(median "$col" "$work/du")
  if [ "$col" = 1 ]; then what="wall time, $cpus processors" target=0.7; else what="CPU time" target=1.1; fi
  ratio=$(awk -v a="$dw" -v b="$du" 'BEGIN { printf "%.2f", a / b }')
  met=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "not met" }')
  echo "median $what: dirweigh $((dw / 1000000)) ms, du -s $((du / 1000000)) ms"
  echo "BENCH|dirweigh|walk of $entries entries, warm cache ($what; peak RSS $dw_kib KiB, du -s $du_kib KiB)|du -s|$ratio|<=$target|$met"
done
halves=$(median 1 "$work/halves")
du=$(median 1 "$work/du")
ratio=$(awk -v a="$halves" -v b="$du" 'BEGIN { printf "%.2f", a / b }')
echo "median wall time: two du -s on halves in parallel $((halves / 1000000)) ms"
echo "BENCH|dirweigh|same walk: two du -s on its halves in parallel (what 2 processors allow now)|du -s|$ratio|-|-"
start=$(date +%s%N)
rm -rf "$tree"
echo "tree removed in $(( ($(date +%s%N) - start) / 1000000 )) ms"
