#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows sigfeed at work: the log of the line parser on a malformed sample (no
# kernel state needed), then, as root, fingerprints loaded into the kernel and
# removed again, and an nftables rule classifying a real TCP SYN by a loaded
# fingerprint, in two private network namespaces. Whatever happens, the
# demo's fingerprints are removed on exit.
: "${BIN:?BIN must name the directory of the built programs}"
. "$(dirname "$0")/../scripts/demo-show.sh"
PATH=$BIN:$PATH
export PATH

# The nftables part, run in a private network namespace of its own (the
# server's) by a second start of this script; the client's namespace is held
# by a sleeping process. Both go when the part ends.
server_part() {
  tag=$1
  set -eu
  ip link set lo up
  unshare --net sleep 120 &
  client=$!
  trap 'kill $client' EXIT
  while [ "$(readlink /proc/$client/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
  ip link add veth0 type veth peer name veth1 netns "/proc/$client/ns/net"
  ip addr add 10.66.0.2/24 dev veth0
  ip link set veth0 up
  nsenter --net="/proc/$client/ns/net" sh -c 'ip addr add 10.66.0.1/24 dev veth1 && ip link set veth1 up'
  # One connection attempt from the client: one SYN.
  syn() {
    [ "$said" = 1 ] || echo
    said=0
    printf "client\$ bash -c ': </dev/tcp/10.66.0.2/9'\n"
    nsenter --net="/proc/$client/ns/net" bash -c ': </dev/tcp/10.66.0.2/9' 2>&1 || :
  }

  say "The kernel using a loaded fingerprint: nftables classifies traffic by it." \
    "Two private network namespaces, client (10.66.0.1) and server (10.66.0.2)," \
    "joined by a veth pair; the commands run on the server, except those marked" \
    "client\$. On the server, a counter for the demo's genre and one for SYNs" \
    "that match no fingerprint (genre \"unknown\"):"
  show 'nft add table ip classify'
  show "nft add chain ip classify input '{ type filter hook input priority 0; }'"
  show "nft add rule ip classify input osf name ${tag}syn counter"
  show 'nft add rule ip classify input osf name unknown counter'
  [ "$status" = 0 ] || exit 1
  say "A connection attempt from the client sends one SYN; nothing listens on" \
    "port 9, so the server answers with a reset (\"Connection refused\")." \
    "No fingerprint matches yet: the SYN counts as unknown."
  syn
  show 'nft list chain ip classify input'
  say "A fingerprint of this kernel's own SYN (window 44 times the MSS, TTL 64," \
    "DF, 60 bytes, options MSS, SACK permitted, timestamp, NOP, window scale):"
  show 'cat syn.fp'
  show 'sigfeed -f syn.fp'
  [ "$status" = 0 ] || exit 1
  say "The same connection attempt again: now its SYN counts under the demo's genre."
  syn
  show 'nft list chain ip classify input'
  say "Removed again with -d: the next SYN is unknown once more."
  show 'sigfeed -d -f syn.fp'
  syn
  show 'nft list chain ip classify input'
}

if [ "${1:-}" = --server ]; then
  server_part "$2"
  exit
fi

tag="demo$$"
cleanup() {
  # Line by line, so one missing fingerprint does not stop the others.
  for file in fingerprints syn.fp; do
    [ -f "$file" ] || continue
    grep -v '^#' "$file" | while IFS= read -r line; do
      printf '%s\n' "$line" >one-line
      sigfeed -d -f one-line >/dev/null 2>&1
    done
  done
  rm -f fingerprints bad-sample one-line syn.fp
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
# What this kernel's SYN looks like over a veth pair, as captured with a raw
# socket: window 64240 (44 times the MSS of 1460), TTL 64, DF set, 60 bytes,
# options MSS, SACK permitted, timestamp, NOP and window scale (10).
printf 'S44:64:1:60:M*,S,T,N,W10:\t%ssyn:6::this kernel over veth\n' "$tag" >syn.fp

say "Every fingerprint line is logged as it is read. A line needs eight ':';" \
  "this one has seven, so sigfeed stops there with status 234 and sends nothing:"
show 'cat bad-sample'
show 'sigfeed -f bad-sample'

if [ "$(id -u)" != 0 ]; then
  say "The kernel part is skipped: loading fingerprints needs root (CAP_NET_ADMIN)."
  exit 0
fi

say "Three fingerprints loaded into the kernel, then removed with -d:"
show 'cat fingerprints'
show 'sigfeed -f fingerprints'
[ "$status" = 0 ] || exit 1
show 'sigfeed -d -f fingerprints'
[ "$status" = 0 ] || exit 1
say "Removed once more: the kernel no longer holds any of them. Each is" \
  "already gone, which is what -d asks for, so sigfeed goes through the whole" \
  "file and ends with status 0:"
show 'sigfeed -d -f fingerprints'
[ "$status" = 0 ] || exit 1

if ! command -v nft >/dev/null 2>&1; then
  say "nftables classifying traffic is skipped: nft is not installed (package nftables)."
  exit 0
fi
if ! unshare --net nft 'add table ip t; add chain ip t c { type filter hook input priority 0; };
    add rule ip t c osf name "x" counter' >/dev/null 2>&1; then
  say "nftables classifying traffic is skipped: this kernel has no osf expression."
  exit 0
fi
unshare --net sh "$0" --server "$tag"
