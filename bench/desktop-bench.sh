#!/usr/bin/env bash
# Builds Snowvane and the toolkit's floor (a bare QMainWindow with a status
# bar) in release mode and measures both side by side on a desktop of their
# own: start-up, resident size, idle CPU, responsiveness during a slow fetch,
# resident size over many ticks of a 1 MB page, resident size and the
# window's answers during endless answers, and what checking an unchanged
# page costs the station (nginx), beside what the earlier client cost it. Needs root (the station's
# host is served from a private network namespace). Prints figures, never fails
# on them.
# Usage: bench/desktop-bench.sh [IDLE_SECONDS [TICKS]]   (defaults 60 and 3600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
ensure_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
BUILD_DIR=${SNOWVANE_BENCH_BUILD_DIR:-$root/build-bench}
build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
exec "$root/tests/station-namespace.sh" "$(cat "$BUILD_DIR/station-host")" /usr/bin/python3 -E "$root/bench/desktop_bench.py" \
    "$BUILD_DIR/shell/snowvane" "$BUILD_DIR/bench/bench_floor" "${1:-60}" "${2:-3600}" "$(cat "$BUILD_DIR/station-host")"
