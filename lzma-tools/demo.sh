#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows thawcat, thawold and packlook at work: text generated here is
# compressed with liblzma (through the sample compressor lzpack, built beside
# the benchmarks), decompressed again and compared, and the .lzma header is
# reported. Needs BIN (built programs) and build (the build directory).
set -eu
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
: "${build:=$BIN/..}"
here=$(mktemp -d "${TMPDIR:-/tmp}/lzma-demo.XXXXXX")
trap 'rm -rf "$here"' EXIT INT TERM
cd "$here"

i=1
while [ $i -le 3000 ]; do
  echo "line $i: the quick brown fox jumps over the lazy dog $((i * i % 977))"
  i=$((i + 1))
done >notes.txt
head -c 200000 /dev/urandom >noise.bin
cat notes.txt noise.bin >mixed.dat

PATH=$BIN:$build/bench:$PATH
export PATH
say "Sample data made here: notes.txt (3000 lines of text), noise.bin (200 KB" \
  "of random bytes) and mixed.dat (both together), compressed with the sample" \
  "compressor lzpack (liblzma's own encoders):"
show "lzpack xz 6 <notes.txt >notes.txt.xz && lzpack lzma 6 <mixed.dat >mixed.dat.lzma && lzpack xz 1 <noise.bin >noise.xz"
show "ls -l notes.txt notes.txt.xz mixed.dat mixed.dat.lzma | awk '{print \$5, \$9}'"
say "Decompressed again, they are the same as before:"
show "thawcat notes.txt.xz | cmp - notes.txt && echo 'thawcat: identical to notes.txt'"
show "thawold mixed.dat.lzma | cmp - mixed.dat && echo 'thawold: identical to mixed.dat'"
cat notes.txt noise.bin >notes.txt.noise
cat notes.txt.xz noise.xz >both.xz
say "Two .xz streams in one file (both.xz = notes.txt.xz followed by noise.xz)," \
  "and a file followed by standard input (\"-\"), one after the other:"
show "thawcat both.xz | cmp - notes.txt.noise && echo 'two streams in one file: identical'"
show "thawcat notes.txt.xz - <notes.txt.xz | wc -l"
say "The header of .lzma files, from a file and from standard input:"
show "packlook mixed.dat.lzma"
show "lzpack lzma 1 3m 0 2 0 <notes.txt | packlook"
say "Damaged input: a byte after the end of a .lzma stream is refused, and a cut" \
  ".xz file ends early; each prints one message, after all it could decode:"
show "cp mixed.dat.lzma trailing.lzma && echo >>trailing.lzma && thawold trailing.lzma | wc -c"
show "head -c 5000 notes.txt.xz | thawcat | wc -c"
say "Failures end with status 1: thawcat reads only .xz, and packlook reports each" \
  "file it cannot use (short holds 5 bytes) and goes on with the others:"
printf 'short' >short
show "thawcat mixed.dat.lzma"
show "packlook notes.txt.xz short mixed.dat.lzma"
say "The version, with the liblzma in use:"
show "thawcat --version"
