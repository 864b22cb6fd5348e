#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Snowvane and the toolkit's floor in release mode and runs a Python
# benchmark on a desktop of its own, with the station's host served from a
# private network namespace (so it needs root). The script gets the program,
# the floor, the arguments given here and the station's host name.
# Usage: bench/in-station.sh SCRIPT.py [ARGUMENTS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
BUILD_DIR=${SNOWVANE_BENCH_BUILD_DIR:-$root/build-bench}
build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
script=$1
shift
host=$(cat "$BUILD_DIR/station-host")
exec "$root/tests/station-namespace.sh" "$host" /usr/bin/python3 -E "$root/bench/$script" \
    "$BUILD_DIR/shell/snowvane" "$BUILD_DIR/bench/bench_floor" "$@" "$host"
