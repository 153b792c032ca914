#!/bin/sh
# Benchmark of dirweigh: walks a generated tree of about 200,000 entries and
# compares the time with `du -s` on the same tree, warm cache, as the median
# of interleaved runs, both in wall time and in CPU time (user + system; less
# disturbed by other load on a shared machine).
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
"$prog" "$tree" | sed "s|$work/||"
du -s "$tree" | sed "s|$work/||"
: >"$work/dw"
: >"$work/du"
i=0
while [ "$i" -lt "$runs" ]; do
  "$timer" "$prog" "$tree" >>"$work/dw"
  "$timer" du -s "$tree" >>"$work/du"
  i=$((i + 1))
done
echo "dirweigh wall ms: $(ms 1 "$work/dw")  cpu ms: $(ms 2 "$work/dw")"
echo "du -s    wall ms: $(ms 1 "$work/du")  cpu ms: $(ms 2 "$work/du")"
for col in 1 2; do
  dw=$(median "$col" "$work/dw")
  du=$(median "$col" "$work/du")
  what=$([ "$col" = 1 ] && echo "wall time" || echo "CPU time")
  ratio=$(awk -v a="$dw" -v b="$du" 'BEGIN { printf "%.2f", a / b }')
  met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1) ? "met" : "not met" }')
  echo "median $what: dirweigh $((dw / 1000000)) ms, du -s $((du / 1000000)) ms"
  echo "BENCH|dirweigh|walk of $entries entries, warm cache ($what)|du -s|$ratio|<=1.1|$met"
done
start=$(date +%s%N)
rm -rf "$tree"
echo "tree removed in $(( ($(date +%s%N) - start) / 1000000 )) ms"
