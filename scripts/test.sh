#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds everything and runs the whole test suite (README: second command).
# Extra arguments go to cmake's configure step, e.g. -DTOOLBOX_WERROR=ON.
# Each stage says what it does as it starts, the test run included.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build sh "$top/scripts/build.sh" "$@"
jobs=$(nproc)
echo "==> running the tests in $build ($jobs at a time; tests that need root skip without it)"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900
