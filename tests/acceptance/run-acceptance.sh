#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a group of the acceptance suite against the built program, unmodified,
# with the station's host served from this machine inside a private network
# namespace, on a desktop of its own.
# Usage: run-acceptance.sh EXECUTABLE STATION_HOST OUTPUT_DIR GROUP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../station-namespace.sh" "$2" /usr/bin/python3 -E "$here/acceptance.py" "$1" "$3" "$4"
