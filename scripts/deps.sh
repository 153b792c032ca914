#!/bin/sh
# Installs the Debian packages that the build, the tests and the demonstration
# need (listed in scripts/packages.txt). Quick when everything is present:
# apt-get runs only when a package is missing.
set -eu
cd "$(dirname "$0")"
missing=""
for pkg in $(grep -v '^#' packages.txt); do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
  case "$status" in
    ii*) ;;
    *) missing="$missing $pkg" ;;
  esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "deps: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
echo "deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
