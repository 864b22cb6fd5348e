#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one share of a Qt test program's functions, so that CTest can run the
# shares of a long program side by side. The functions are dealt out in the
# order the program lists them: share N of COUNT runs the Nth, the
# (N+COUNT)th and so on; every function is in exactly one share.
# Usage: run-share.sh N/COUNT TEST_PROGRAM [ARGS...]
set -euo pipefail

share=$1
program=$2
shift 2
n=${share%/*}
count=${share#*/}
[[ $n =~ ^[0-9]+$ && $count =~ ^[0-9]+$ && $n -ge 1 && $n -le $count ]] ||
    { echo "run-share.sh: no such share: $share" >&2; exit 2; }

listed=$("$program" -functions 2>/dev/null)
mapfile -t functions < <(sed -n 's/()$//p' <<<"$listed")
picked=()
for i in "${!functions[@]}"; do
    if (( i % count == n - 1 )); then picked+=("${functions[i]}"); fi
done
[ ${#picked[@]} -gt 0 ] || { echo "run-share.sh: $program lists no functions for share $share" >&2; exit 1; }
exec "$program" "$@" "${picked[@]}"
