#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Configures and builds the toolbox into build/ (or $BUILD_DIR), passing any
# arguments on to cmake's configure step. BUILD_TARGETS (space-separated)
# limits the build to those targets; by default everything is built, the
# tests included. Each stage says what it does as it starts, and the build
# shows its own progress lines.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
targets=${BUILD_TARGETS:-}
jobs=$(nproc)
echo "==> checking the Debian packages of scripts/packages.txt"
sh "$top/scripts/deps.sh"
echo "==> configuring the build in $build"
# Only warnings and errors: the found-library lines say nothing to a reader.
cmake -S "$top" -B "$build" --log-level=NOTICE "$@"
if [ -n "$targets" ]; then
  echo "==> building $targets ($jobs jobs)"
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $targets
else
  echo "==> building everything, the tests included ($jobs jobs)"
  cmake --build "$build" -j "$jobs"
fi
