#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows tapgate at work: inside a private network and mount namespace it
# makes a bridge with MTU 1400, an access-control file allowing it, and hands
# a tap descriptor to the receiver of tapgate(8)'s try-out, which names the
# device it got and shows it with ip.
set -eu
BIN=${BIN:?BIN must name the directory of the built programs}
here=$(cd "$(dirname "$0")" && pwd)
top=${top:-$(dirname "$here")}

if [ "$(id -u)" != 0 ]; then
  printf "\n# %s\n" "Skipped: making network namespaces, bridges and tap devices needs root."
  exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
  printf "\n# %s\n" "Skipped: the receiver side is written in python3, which is not installed."
  exit 0
fi

scratch=$(pwd)/tapgate-demo
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/conf"

# The receiver, exactly as the manual's try-out writes it: the lines between
# its echo ' and ' | sed, with the page's escapes turned back into what they
# print as.
sed -n '/^\.\\" try-out: start/,/^\.\\" try-out: end/p' "$here/tapgate.8" |
  sed -n '/^echo \\(aq$/,/^\\(aq | sed/p' | sed '1d;$d' |
  sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\(ha/^/g' >"$scratch/receiver.py"
grep -q recvmsg "$scratch/receiver.py" || {
  echo "demo: no receiver found in tapgate.8" >&2
  exit 1
}

cat >"$scratch/inside.sh" <<'INSIDE'
set -eu
s=$1
tapgate=$2
. "$3"
PATH=$(dirname "$tapgate"):$PATH
mount --make-rprivate /
mount -t sysfs sysfs /sys
# A tmpfs over /mnt, seen in this namespace only, for the overlay's upper
# layer, a device node, a set-user-ID copy of tapgate and the receiver, all
# within reach of user nobody.
mount -t tmpfs -o mode=0755 tmpfs /mnt
mkdir /mnt/upper /mnt/work
# /etc/virtra lives only in this namespace, on an overlay over /etc.
mount -t overlay overlay -o lowerdir=/etc,upperdir=/mnt/upper,workdir=/mnt/work /etc
mkdir -p /etc/virtra
mount --bind "$s/conf" /etc/virtra
cp "$s/receiver.py" /mnt/receiver.py
cd /mnt
ip link add br0 type bridge
ip link set br0 mtu 1400
ip link add br-mgmt type bridge
printf 'allow all\ndeny br-mgmt\n' >/etc/virtra/bridge.conf
say "In a private network and mount namespace: two bridges, br0 (MTU 1400) and" \
  "br-mgmt, and an /etc/virtra/bridge.conf seen only there." \
  "network interfaces: $(ls /sys/class/net | tr '\n' ' ')"
show "cat /etc/virtra/bridge.conf"
say "receiver.py is the receiver of tapgate(8)'s try-out: it makes a socket pair," \
  "starts the command it is given with one end as --fd=, and names and shows the" \
  "tap device whose descriptor arrives on the other."
show "python3 receiver.py tapgate --br=br0"
say "With the virtio network header, if the kernel offers it:"
show "python3 receiver.py tapgate --use-vnet --br=br0"
say "The receiver has exited, so its descriptor is closed: the tap device is gone."
show "ls /sys/class/net"
say "Refused: br-mgmt is denied by the file, and nosuchbridge does not exist." \
  "The receiver ends with tapgate's exit status."
show "python3 receiver.py tapgate --br=br-mgmt"
show "python3 receiver.py tapgate --br=nosuchbridge"
# Installed set-user-ID root and started by user nobody: it keeps only
# CAP_NET_ADMIN and reads files as nobody, so a rule file only root can
# read counts for nothing. /dev/net/tun gets the usual mode 0666 here.
cp "$tapgate" /mnt/tapgate
chmod 4755 /mnt/tapgate
mknod -m 0666 /mnt/tun c 10 200
mount --bind /mnt/tun /dev/net/tun
chmod 0755 "$s/conf"
printf 'allow br0\n' >/etc/virtra/bridge.conf
say "A set-user-ID root copy, ./tapgate, started by user nobody, with" \
  "/etc/virtra/bridge.conf allowing br0:"
show "runuser -u nobody -- python3 receiver.py ./tapgate --br=br0"
printf 'include /etc/virtra/root-only.conf\n' >/etc/virtra/bridge.conf
printf 'allow br0\n' >/etc/virtra/root-only.conf
chmod 0600 /etc/virtra/root-only.conf
say "The same, with the allow line in a file only root can read: refused, as the" \
  "files are read with the starting user's permissions."
show "runuser -u nobody -- python3 receiver.py ./tapgate --br=br0"
INSIDE

# Everything made inside (bridges, taps, mounts) goes with the namespace.
unshare --net --mount sh "$scratch/inside.sh" "$scratch" "$BIN/tapgate" "$top/scripts/demo-show.sh"
