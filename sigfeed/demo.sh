#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows sigfeed at work: the log of the line parser on a small sample (no
# kernel state needed), then, as root, a fingerprint file loaded into the
# kernel and removed again with -d. Whatever happens, the demo's fingerprints
# are removed on exit.
sigfeed=${BIN:?BIN must name the directory of the built programs}/sigfeed
tag="demo$$"
loaded=0

run() {
  printf '$ %s\n' "$*"
  "$@"
  status=$?
  printf '(exit status %d)\n\n' "$status"
  return "$status"
}

cleanup() {
  if [ "$loaded" = 1 ]; then
    # Line by line, so one missing fingerprint does not stop the others.
    grep -v '^#' fingerprints | while IFS= read -r line; do
      printf '%s\n' "$line" >one-line
      "$sigfeed" -d -f one-line >/dev/null 2>&1
    done
  fi
  rm -f fingerprints bad-sample one-line
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

cat >fingerprints <<EOT
# Three fingerprints with genre names unique to this run.
S4:64:1:60:M*,S,T,N,W0:	${tag}linux:2.4::Linux 2.4/2.6
16384:64:0:60:M512,N,W%2,N,N,T:	${tag}aix:4.3:3:AIX 4.3.3-5.2
*:128:1:52:M*,N,W0,N,N,S:	@${tag}win:XP:RFC1323:Windows XP/2000
EOT
cat >bad-sample <<EOT
# A comment is not logged; a line with seven ':' stops the run.
 S4:64:1:60:M*:${tag}:2.4:seven separators
EOT

echo "--- the parser's log on a bad sample (nothing reaches the kernel)"
run cat bad-sample
run "$sigfeed" -f bad-sample

if [ "$(id -u)" != 0 ]; then
  echo "--- kernel round trip skipped: loading fingerprints needs root (CAP_NET_ADMIN)"
  exit 0
fi

echo "--- load three fingerprints into the kernel, then remove them"
run cat fingerprints
loaded=1
run "$sigfeed" -f fingerprints || exit 1
run "$sigfeed" -f fingerprints -d || exit 1
loaded=0
echo "--- removing them again: the kernel no longer holds them, so it refuses"
run "$sigfeed" -d -f fingerprints
[ "$status" = 255 ] || exit 1
exit 0
