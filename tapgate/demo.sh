#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows tapgate at work: inside a private network and mount namespace it
# makes a bridge with MTU 1400, an access-control file allowing it, and hands
# a tap descriptor to a small receiver that describes the device it got.
set -eu
BIN=${BIN:?BIN must name the directory of the built programs}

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

# The receiver: makes a socketpair, starts tapgate with one end as --fd=,
# and reports what arrives on the other.
cat >"$scratch/receiver.py" <<'PY'
import fcntl, os, socket, struct, subprocess, sys
TUNGETIFF = 0x800454D2
mine, theirs = socket.socketpair()
cmd = sys.argv[1:] + ["--fd=%d" % theirs.fileno()]
print("$ " + " ".join(cmd))
run = subprocess.run(cmd, pass_fds=[theirs.fileno()], stderr=subprocess.PIPE, text=True)
theirs.close()
sys.stdout.write(run.stderr)
print("exit status %d" % run.returncode)
if run.returncode != 0:
    sys.exit(0)
data, fds, _, _ = socket.recv_fds(mine, 1, 1)
fd = fds[0]
ifr = fcntl.ioctl(fd, TUNGETIFF, bytes(40))
name = ifr[:16].split(b"\0")[0].decode()
flags = struct.unpack("H", ifr[16:18])[0]
def sysfs(path):
    with open("/sys/class/net/" + path) as f:
        return f.read().strip()
print("received %r and descriptor %d: device %s, vnet header %s" %
      (data, fd, name, "yes" if flags & 0x4000 else "no"))
print("  mtu %s, address %s, bridge %s, up %s" %
      (sysfs(name + "/mtu"), sysfs(name + "/address"),
       os.path.basename(os.readlink("/sys/class/net/%s/master" % name)),
       "yes" if int(sysfs(name + "/flags"), 16) & 1 else "no"))
os.close(fd)
print("  descriptor closed: %s is %s" %
      (name, "still there" if os.path.exists("/sys/class/net/" + name) else "gone"))
PY

cat >"$scratch/inside.sh" <<'INSIDE'
set -eu
s=$1
tapgate=$2
PATH=$(dirname "$tapgate"):$PATH
mount --make-rprivate /
mount -t sysfs sysfs /sys
# A tmpfs over /mnt, seen in this namespace only, for the overlay's upper
# layer, a device node and a set-user-ID copy of tapgate.
mount -t tmpfs -o mode=0755 tmpfs /mnt
mkdir /mnt/upper /mnt/work
# /etc/virtra lives only in this namespace, on an overlay over /etc.
mount -t overlay overlay -o lowerdir=/etc,upperdir=/mnt/upper,workdir=/mnt/work /etc
mkdir -p /etc/virtra
mount --bind "$s/conf" /etc/virtra
ip link add br0 type bridge
ip link set br0 mtu 1400
ip link add br-mgmt type bridge
printf 'allow all\ndeny br-mgmt\n' >/etc/virtra/bridge.conf
echo
echo "# In a private network and mount namespace: two bridges, br0 (MTU 1400) and"
echo "# br-mgmt, and an /etc/virtra/bridge.conf seen only there."
echo "# network interfaces: $(ls /sys/class/net | tr '\n' ' ')"
echo "# /etc/virtra/bridge.conf:"
sed 's/^/#   /' /etc/virtra/bridge.conf
echo "# A small receiver (python3) makes a socket pair, starts tapgate with one end"
echo "# as descriptor 4, and describes the tap descriptor that arrives on the other."
echo
python3 "$s/receiver.py" tapgate --br=br0
echo
python3 "$s/receiver.py" tapgate --use-vnet --br=br0
echo
echo "# Refused: br-mgmt is denied by the file, and nosuchbridge does not exist."
python3 "$s/receiver.py" tapgate --br=br-mgmt
echo
python3 "$s/receiver.py" tapgate --br=nosuchbridge
echo
# Installed set-user-ID root and started by user nobody: it keeps only
# CAP_NET_ADMIN and reads files as nobody, so a rule file only root can
# read counts for nothing. /dev/net/tun gets the usual mode 0666 here.
cp "$tapgate" /mnt/tapgate
chmod 4755 /mnt/tapgate
mknod -m 0666 /mnt/tun c 10 200
mount --bind /mnt/tun /dev/net/tun
chmod 0755 "$s/conf"
printf 'allow br0\n' >/etc/virtra/bridge.conf
echo "# as nobody, with /etc/virtra/bridge.conf allowing br0:"
python3 "$s/receiver.py" setpriv --reuid=65534 --regid=65534 --clear-groups /mnt/tapgate --br=br0
printf 'include /etc/virtra/root-only.conf\n' >/etc/virtra/bridge.conf
printf 'allow br0\n' >/etc/virtra/root-only.conf
chmod 0600 /etc/virtra/root-only.conf
echo
echo "# as nobody, with the allow line in a file only root can read: refused, as"
echo "# the files are read with the starting user's permissions:"
python3 "$s/receiver.py" setpriv --reuid=65534 --regid=65534 --clear-groups /mnt/tapgate --br=br0
INSIDE

# Everything made inside (bridges, taps, mounts) goes with the namespace.
unshare --net --mount sh "$scratch/inside.sh" "$scratch" "$BIN/tapgate"
