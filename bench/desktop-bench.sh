#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Snowvane and the toolkit's floor (a bare QMainWindow with a status
# bar) in release mode and measures both side by side on a desktop of their
# own: start-up, resident size, idle CPU, responsiveness during a slow fetch,
# resident size over many ticks of a 1 MB page, resident size and the
# window's answers during endless answers, and what checking an unchanged
# page costs the station (nginx), beside what the earlier client cost it. Needs root (the station's
# host is served from a private network namespace). Prints figures, never fails
# on them.
# Usage: bench/desktop-bench.sh [IDLE_SECONDS [TICKS]]   (defaults 60 and 3600)
exec "$(dirname "$0")/in-station.sh" desktop_bench.py "${1:-60}" "${2:-3600}"
