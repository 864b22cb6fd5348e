#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Snowvane and the toolkit's floor in release mode and prints what one
# check of a 1 MB closings page costs (CPU of the whole process, of the
# window's thread, bytes on the wire), unchanged and changed, beside a Python
# urllib loop and a curl | grep loop on the same nginx; then resident and
# private dirty memory after start-up beside the floor. Needs root (the
# station's host is served from a private network namespace). Prints figures,
# never fails on them.
# With --instructions it counts instead, under callgrind, the instructions of
# the window's thread and of the others per check, beside the floor's.
# Usage: bench/check-bench.sh [CHECKS [ROUNDS]]   (defaults 100 and 3)
#        bench/check-bench.sh --instructions [CHECKS]   (default 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" curl valgrind
BUILD_DIR=${SNOWVANE_BENCH_BUILD_DIR:-$root/build-bench}
build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
host=$(cat "$BUILD_DIR/station-host")
if [ "${1:-}" = --instructions ]; then
    exec "$root/tests/station-namespace.sh" "$host" /usr/bin/python3 -E "$root/bench/check_callgrind.py" \
        "$BUILD_DIR/shell/snowvane" "$BUILD_DIR/bench/bench_floor" "${2:-50}" "$host"
fi
exec "$root/tests/station-namespace.sh" "$host" /usr/bin/python3 -E "$root/bench/check_bench.py" \
    "$BUILD_DIR/shell/snowvane" "$BUILD_DIR/bench/bench_floor" "${1:-100}" "${2:-3}" "$host"
