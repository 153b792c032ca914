#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that the build, the tests and the demonstration
# need (listed in scripts/packages.txt). Quick when everything is present:
# apt-get runs only when a package is missing, and then shows each package as
# it is fetched, unpacked and set up.
set -eu
cd "$(dirname "$0")"
missing=""
count=0
for pkg in $(grep -v '^#' packages.txt); do
  count=$((count + 1))
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  case "$status" in
    ii*) ;;
    *) missing="$missing $pkg" ;;
  esac
done
if [ -z "$missing" ]; then
  echo "deps: all $count packages of scripts/packages.txt are installed"
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "deps: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
echo "deps: installing$missing"
echo "deps: apt lists what it will fetch, then shows each package as it goes (minutes on a new system)"
export DEBIAN_FRONTEND=noninteractive
echo "deps: apt-get update"
apt-get update -q
# One -q keeps apt's per-package lines (Get, Unpacking, Setting up) and drops
# only the progress bars, which make no sense in a log.
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
echo "deps: packages installed"
