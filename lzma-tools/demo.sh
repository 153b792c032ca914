#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows thawcat, thawold and packlook at work: text generated here is
# compressed with liblzma (through the sample compressor lzpack, built beside
# the benchmarks), decompressed again and compared, and the .lzma header is
# reported. Needs BIN (built programs) and build (the build directory).
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
: "${build:=$BIN/..}"
here=$(mktemp -d "${TMPDIR:-/tmp}/lzma-demo.XXXXXX")
trap 'rm -rf "$here"' EXIT INT TERM
cd "$here"

show() {
  printf '\n$ %s\n' "$*"
  # A failing command is part of the show: print its status instead of
  # ending the demonstration.
  if sh -c "$*" 2>&1; then :; else printf '(exit status %s)\n' "$?"; fi
}

i=1
while [ $i -le 3000 ]; do
  echo "line $i: the quick brown fox jumps over the lazy dog $((i * i % 977))"
  i=$((i + 1))
done >notes.txt
head -c 200000 /dev/urandom >noise.bin
cat notes.txt noise.bin >mixed.dat

PATH=$BIN:$build/bench:$PATH
export PATH
show "lzpack xz 6 <notes.txt >notes.txt.xz && lzpack lzma 6 <mixed.dat >mixed.dat.lzma && lzpack xz 1 <noise.bin >noise.xz"
show "ls -l notes.txt notes.txt.xz mixed.dat mixed.dat.lzma | awk '{print \$5, \$9}'"
show "thawcat notes.txt.xz | cmp - notes.txt && echo 'thawcat: identical to notes.txt'"
show "thawold mixed.dat.lzma | cmp - mixed.dat && echo 'thawold: identical to mixed.dat'"
cat notes.txt noise.bin >notes.txt.noise
cat notes.txt.xz noise.xz >both.xz
show "thawcat both.xz | cmp - notes.txt.noise && echo 'two streams in one file: identical'"
show "thawcat notes.txt.xz - <notes.txt.xz | wc -l"
show "packlook mixed.dat.lzma"
show "lzpack lzma 1 3m 0 2 0 <notes.txt | packlook"
show "cp mixed.dat.lzma trailing.lzma && echo >>trailing.lzma && thawold trailing.lzma | wc -c"
show "head -c 5000 notes.txt.xz | thawcat | wc -c"
show "thawcat mixed.dat.lzma"
show "packlook notes.txt.xz short"
show "thawcat --version"
