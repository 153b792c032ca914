#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds everything and runs the whole test suite (README: second command).
# Extra arguments go to cmake's configure step, e.g. -DTOOLBOX_WERROR=ON.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
sh "$top/scripts/build.sh" "$@"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
