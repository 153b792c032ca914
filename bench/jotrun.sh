#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Benchmark of jotrun (run as bench/jotrun.sh <build-dir>):
#  1. 1 GiB of command output through jotrun with its log open, against the
#     same output through tee into a file: throughput ratio, target >= 0.9.
#  2. The held log (log directory missing, saved later by the background
#     process): 256 MiB against 1 GiB, time per byte must stay level
#     (target <= 1.25; processor time of jotrun and the command, since wall
#     time on a shared machine varies more than that), and peak resident memory of every process involved,
#     the background saver included, <= 1.1 x the log size.
# Medians of RUNS (default 5) interleaved runs. Logs are written to tmpfs
# (/dev/shm) when it has room, else below TMPDIR; everything is removed.
set -eu
build=$(cd "${1:-build}" && pwd)
jotrun=$build/bin/jotrun
gen=$build/bench/jotrun_gen
measure=$build/bench/jotrun_measure
runs=${RUNS:-5}
big=${JOTRUN_BENCH_BYTES:-$((1 << 30))}  # override only for a quick trial
small=$((big / 4))
for tool in "$jotrun" "$gen" "$measure"; do
  [ -x "$tool" ] || { echo "jotrun bench: $tool is missing; build first" >&2; exit 1; }
done

avail_kib() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }
need_kib=$((3 * 1024 * 1024))
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ "$(avail_kib /dev/shm)" -ge "$need_kib" ]; then base=/dev/shm; fi
if [ "$(avail_kib "$base")" -lt "$need_kib" ]; then
  echo "jotrun bench: less than 3 GiB free in $base" >&2
  exit 1
fi
work=$(mktemp -d "$base/jotrun-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
echo "jotrun bench: logs in $work, $runs interleaved runs"

# field NAME LINE: the value of NAME=... in a line from the measuring wrapper.
field() { printf '%s\n' "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# check_size FILE BYTES: the log holds the output plus a header and trailer.
check_size() {
  got=$(wc -c <"$1")
  if [ "$got" -le "$2" ] || [ "$got" -gt $(($2 + 4096)) ]; then
    echo "jotrun bench: $1 holds $got bytes for $2 bytes of output" >&2
    exit 1
  fi
}

: >"$work/jot.t"
: >"$work/tee.t"
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  line=$("$measure" "$jotrun" "$work/jot.log" "$gen" "$big" 2>&1 >/dev/null)
  check_size "$work/jot.log" "$big"
  rm -f "$work/jot.log"
  field fg_s "$line" >>"$work/jot.t"
  line=$("$measure" sh -c '"$1" "$2" | tee "$3" >/dev/null' sh "$gen" "$big" "$work/tee.log" 2>&1)
  [ "$(wc -c <"$work/tee.log")" -eq "$big" ] || { echo "jotrun bench: tee lost output" >&2; exit 1; }
  rm -f "$work/tee.log"
  field fg_s "$line" >>"$work/tee.t"
  echo "  run $i: jotrun $(tail -n 1 "$work/jot.t") s, tee $(tail -n 1 "$work/tee.t") s"
done
jot=$(median <"$work/jot.t")
tee_s=$(median <"$work/tee.t")

: >"$work/held-small.t"
: >"$work/held-big.t"
: >"$work/held-small.t.cpu"
: >"$work/held-big.t.cpu"
: >"$work/held.rss"
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  for size in "$small" "$big"; do
    dir=$work/held
    line=$("$measure" --mkdir "$dir" "$jotrun" "$dir/log" "$gen" "$size" 2>&1 >/dev/null)
    check_size "$dir/log" "$size"
    log_bytes=$(wc -c <"$dir/log")
    rm -rf "$dir"
    if [ "$size" = "$big" ]; then out=$work/held-big.t; else out=$work/held-small.t; fi
    field fg_s "$line" >>"$out"
    field fg_cpu_s "$line" >>"$out.cpu"
    if [ "$size" = "$big" ]; then
      echo "$(field max_rss_kb "$line") $log_bytes" >>"$work/held.rss"
    fi
    echo "  run $i: held $((size >> 20)) MiB: $line"
  done
done
held_small=$(median <"$work/held-small.t")
held_big=$(median <"$work/held-big.t")
held_small_cpu=$(median <"$work/held-small.t.cpu")
held_big_cpu=$(median <"$work/held-big.t.cpu")
# The worst run counts for memory: the peak, not a typical value.
rss_ratio=$(awk '{ r = $1 * 1024 / $2; if (r > m) m = r } END { printf "%.2f", m }' "$work/held.rss")

awk -v jot="$jot" -v tee="$tee_s" -v hs="$held_small" -v hb="$held_big" -v rss="$rss_ratio" \
    -v hsc="$held_small_cpu" -v hbc="$held_big_cpu" -v big="$big" 'BEGIN {
  mib = big / 1048576
  printf "jotrun %.0f MiB/s, tee %.0f MiB/s (medians %.3f s and %.3f s for 1 GiB)\n",
         mib / jot, mib / tee, jot, tee
  printf "held log: 256 MiB in %.3f s, 1 GiB in %.3f s (foreground wall time, medians)\n", hs, hb
  printf "held log: 256 MiB in %.3f s, 1 GiB in %.3f s (foreground processor time, medians)\n", hsc, hbc
  printf "held log: wall time per byte 1 GiB / 256 MiB = %.2f\n", hb / (4 * hs)
  r = tee / jot
  printf "BENCH|jotrun|1 GiB output, log open|tee into a file|%.2f|>=0.90|%s\n", r, (r >= 0.9 ? "met" : "not met")
  # Processor time: wall time on a shared machine mostly measures the neighbours.
  l = hbc / (4 * hsc)
  printf "BENCH|jotrun|held log 1 GiB, processor time per byte|held log 256 MiB|%.2f|<=1.25|%s\n", l, (l <= 1.25 ? "met" : "not met")
  printf "BENCH|jotrun|held log 1 GiB, peak memory|log size|%.2f|<=1.10|%s\n", rss, (rss <= 1.10 ? "met" : "not met")
}'
