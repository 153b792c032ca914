#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Benchmark of thawcat and thawold: decode a large .xz and a large .lzma
# stream (each >= 256 MiB compressed, made here from text, programs, already
# compressed files and random bytes) to /dev/null, against thaw_reference,
# which decodes the same file fully in memory with one lzma_code loop over
# large buffers. Median of RUNS (default 5) interleaved runs; also compares
# peak memory with the decoder's own need.
#
# The single-block .xz shows what the threaded decoder costs where it cannot
# help. A multi-block .xz of the same data, made by liblzma's multi-threaded
# encoder, shows what it gains: there thawcat's wall time is compared with
# the single-threaded reference's (at most 0.75 of it on 2 cores), with its
# peak memory against the threading budget (a quarter of the memory the
# process may take; without limits, as here, a quarter of physical memory).
#
# Throughput is compared on CPU time (user + system) of each process: on a
# machine shared with other work, wall time mostly measures the scheduler.
# The wall-time medians are printed beside it.
#
# Usage: bench/thaw.sh <build-dir>
# BENCH_SCALE (percent, default 100) shrinks the data for a quick try.
set -eu
build=$(cd "${1:?usage: $0 <build-dir>}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
scale=${BENCH_SCALE:-100}

cmake --build "$build" --target thawcat thawold thaw_reference thaw_runstat lzpack -j2 >/dev/null
thawcat=$build/bin/thawcat
thawold=$build/bin/thawold
reference=$build/bench/thaw_reference
runstat=$build/bench/thaw_runstat

tmp=$(mktemp -d "${TMPDIR:-/tmp}/thaw-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

mib() { echo $(($1 * scale / 100))M; }

# Mixed data: manual pages as text, program binaries, files that are already
# compressed (the manual pages as installed), and random bytes.
echo "thaw bench: making the data" >&2
{ find /usr/share/man /usr/share/doc -name '*.gz' -print0 | xargs -0 zcat 2>/dev/null || true; } |
  head -c "$(mib 384)" >"$tmp/text"
{ find /usr/bin /usr/lib/x86_64-linux-gnu -type f -size +64k -print0 | xargs -0 cat 2>/dev/null ||
  true; } | head -c "$(mib 160)" >"$tmp/programs"
{ find /usr/share/man -name '*.gz' -print0 | xargs -0 cat 2>/dev/null || true; } |
  head -c "$(mib 64)" >"$tmp/packed"
head -c "$(mib 144)" /dev/urandom >"$tmp/random"
cat "$tmp/text" "$tmp/programs" "$tmp/packed" "$tmp/random" >"$tmp/mixed"
rm -f "$tmp/text" "$tmp/programs" "$tmp/packed" "$tmp/random"

echo "thaw bench: compressing (both formats at once, then multi-block .xz)" >&2
"$build/bench/lzpack" xz 0 8m <"$tmp/mixed" >"$tmp/data.xz" &
xz_job=$!
"$build/bench/lzpack" lzma 0 8m <"$tmp/mixed" >"$tmp/data.lzma"
wait "$xz_job"
"$build/bench/lzpack" xz-mt 0 8m <"$tmp/mixed" >"$tmp/data.mt.xz"

size() { stat -c %s "$1"; }
for f in data.xz data.lzma data.mt.xz; do
  echo "thaw bench: $f $(($(size "$tmp/$f") >> 20)) MiB from $(($(size "$tmp/mixed") >> 20)) MiB" >&2
  if [ "$scale" -ge 100 ] && [ "$(size "$tmp/$f")" -lt $((256 << 20)) ]; then
    echo "thaw bench: $f is smaller than 256 MiB" >&2
    exit 1
  fi
done

# The programs must produce exactly the original data.
"$thawcat" "$tmp/data.xz" | cmp - "$tmp/mixed"
"$thawold" "$tmp/data.lzma" | cmp - "$tmp/mixed"
"$thawcat" "$tmp/data.mt.xz" | cmp - "$tmp/mixed"

median() { sort -n | sed -n "$((runs / 2 + 1))p"; }

# measure NAME OUT COMMAND...: one run with standard output sent to OUT,
# appended to $tmp/NAME as "wall-seconds cpu-seconds maxrss-KiB".
measure() {
  name=$1 out=$2
  shift 2
  "$runstat" /dev/null "$out" "$@" >"$tmp/stat"
  read -r wall cpu rss status <"$tmp/stat"
  [ "$status" = 0 ] || { echo "thaw bench: $* failed" >&2; exit 1; }
  echo "$wall $cpu $rss" >>"$tmp/$name"
}

baseline=0
for i in 1 2 3; do
  "$runstat" /dev/null /dev/null "$thawcat" --version >"$tmp/stat"
  read -r wall cpu rss status <"$tmp/stat"
  if [ "$rss" -gt "$baseline" ]; then baseline=$rss; fi
done

echo "thaw bench: $runs interleaved rounds" >&2
i=1
while [ "$i" -le "$runs" ]; do
  # file, reference's format, program
  for triple in "xz xz thawcat" "lzma lzma thawold" "mt.xz xz thawcat-mt"; do
    set -- $triple
    if [ $((i % 2)) = 1 ]; then
      measure "ref-$1" "$tmp/ref-$1.out" "$reference" "$2" "$tmp/data.$1"
      measure "$3" /dev/null "$build/bin/${3%-mt}" "$tmp/data.$1"
    else
      measure "$3" /dev/null "$build/bin/${3%-mt}" "$tmp/data.$1"
      measure "ref-$1" "$tmp/ref-$1.out" "$reference" "$2" "$tmp/data.$1"
    fi
  done
  i=$((i + 1))
done

report() {
  format=$1 prog=$2
  ref_wall=$(cut -d' ' -f1 "$tmp/ref-$format" | median)
  prog_wall=$(cut -d' ' -f1 "$tmp/$prog" | median)
  ref_time=$(cut -d' ' -f2 "$tmp/ref-$format" | median)
  prog_time=$(cut -d' ' -f2 "$tmp/$prog" | median)
  prog_rss=$(cut -d' ' -f3 "$tmp/$prog" | sort -n | tail -n 1)
  read -r decoded need <"$tmp/ref-$format.out"
  need_kib=$(((need + 1023) / 1024))
  above=$((prog_rss - baseline))
  ratio=$(awk -v r="$ref_time" -v p="$prog_time" 'BEGIN { printf "%.2f", r / p }')
  mem_ratio=$(awk -v a="$above" -v n="$need_kib" 'BEGIN { printf "%.2f", a / (n + 1024) }')
  mib_s() { awk -v b="$decoded" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1048576 }'; }
  echo "$prog: $(size "$tmp/data.$format") bytes .$format -> $decoded bytes;" \
    "median CPU $prog_time s ($(mib_s "$prog_time") MiB/s), reference $ref_time s ($(mib_s "$ref_time") MiB/s);" \
    "median wall $prog_wall s, reference $ref_wall s (ratio $(awk -v r="$ref_wall" -v p="$prog_wall" 'BEGIN { printf "%.2f", r / p }'))"
  echo "$prog: peak RSS $prog_rss KiB, start-up RSS $baseline KiB, above start-up $above KiB;" \
    "decoder's own need (lzma_memusage) $need_kib KiB"
  met() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN { ok = op == ">=" ? v >= t : v <= t; print ok ? "met" : "not met" }'; }
  echo "BENCH|$prog|decode $((decoded >> 20)) MiB from a $(($(size "$tmp/data.$format") >> 20)) MiB .$format to /dev/null|in-memory lzma_code loop (thaw_reference), CPU time|$ratio|>=0.97|$(met "$ratio" 0.97 ">=")"
  wall_ratio=$(awk -v r="$ref_wall" -v p="$prog_wall" 'BEGIN { printf "%.2f", r / p }')
  echo "BENCH|$prog|decode $((decoded >> 20)) MiB from a $(($(size "$tmp/data.$format") >> 20)) MiB .$format to /dev/null|in-memory lzma_code loop (thaw_reference), wall time|$wall_ratio|>=0.97|$(met "$wall_ratio" 0.97 ">=")"
  echo "BENCH|$prog|peak RSS above start-up / (decoder need + 1 MiB)|lzma_memusage + 1 MiB|$mem_ratio|<=1.00|$(met "$mem_ratio" 1.00 "<=")"
}
report xz thawcat
report lzma thawold

# The threaded decode of the multi-block file: wall time against the
# single-threaded reference (lower is better), peak memory against the budget.
report_threaded() {
  ref_wall=$(cut -d' ' -f1 "$tmp/ref-mt.xz" | median)
  prog_wall=$(cut -d' ' -f1 "$tmp/thawcat-mt" | median)
  ref_time=$(cut -d' ' -f2 "$tmp/ref-mt.xz" | median)
  prog_time=$(cut -d' ' -f2 "$tmp/thawcat-mt" | median)
  prog_rss=$(cut -d' ' -f3 "$tmp/thawcat-mt" | sort -n | tail -n 1)
  read -r decoded need <"$tmp/ref-mt.xz.out"
  budget_kib=$(($(getconf _PHYS_PAGES) * $(getconf PAGESIZE) / 4 / 1024))
  blocks=$(((decoded + 24 * 1048576 - 1) / (24 * 1048576)))
  ratio=$(awk -v r="$ref_wall" -v p="$prog_wall" 'BEGIN { printf "%.2f", p / r }')
  mem_ratio=$(awk -v m="$prog_rss" -v b="$budget_kib" 'BEGIN { printf "%.3f", m / b }')
  echo "thawcat (threaded, $(nproc) online processors): $(size "$tmp/data.mt.xz") bytes multi-block .xz" \
    "(about $blocks blocks) -> $decoded bytes; median wall $prog_wall s, reference $ref_wall s" \
    "(ratio $ratio); median CPU $prog_time s, reference $ref_time s"
  echo "thawcat (threaded): peak RSS $prog_rss KiB ($((prog_rss >> 10)) MiB), threading budget" \
    "$budget_kib KiB; reference's decoder alone (lzma_memusage) $(((need + 1023) / 1024)) KiB"
  echo "BENCH|thawcat|decode $((decoded >> 20)) MiB from a $(($(size "$tmp/data.mt.xz") >> 20)) MiB multi-block .xz on $(nproc) cores (peak RSS $((prog_rss >> 10)) MiB)|single-threaded in-memory lzma_code loop (thaw_reference), wall time|$ratio|<=0.75|$(awk -v v="$ratio" 'BEGIN { print v <= 0.75 ? "met" : "not met" }')"
  echo "BENCH|thawcat|peak RSS of that threaded decode: $((prog_rss >> 10)) MiB|threading budget, a quarter of physical memory ($((budget_kib >> 10)) MiB)|$mem_ratio|<=1.00|$(awk -v v="$mem_ratio" 'BEGIN { print v <= 1 ? "met" : "not met" }')"
}
report_threaded
