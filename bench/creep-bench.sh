#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Resident and anonymous memory over many checks of an unchanged 50 KB page
# served by nginx, beside the toolkit's floor ticking as often (see
# in-station.sh). Needs root. Prints figures, never fails on them.
# Usage: bench/creep-bench.sh [CHECKS [INTERVAL_SECONDS]]   (defaults 20000 and 0.05)
exec "$(dirname "$0")/in-station.sh" creep_bench.py "${1:-20000}" "${2:-0.05}"
