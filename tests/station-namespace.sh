#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private network namespace of its own, on a desktop of
# its own (see run-on-desktop.sh) with a session bus: only loopback exists in
# the namespace, and the station's host resolves to 127.0.0.1 through a hosts
# file mounted for that namespace alone. Nothing can leave the machine, and the
# machine's own hosts file is never touched. Exits 77 (skipped) without root.
# The desktop's X server stays outside the namespace, where X servers claim
# their display numbers: one inside would see none of the others' claims (held
# on sockets of the machine's own network) and take a number already in use,
# sharing that display's socket file and compiled keymap with another server.
# The command reaches it through its socket file.
# Usage: station-namespace.sh STATION_HOST COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${SNOWVANE_IN_NAMESPACE:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --net --mount true 2>/dev/null; then
        echo "skipped: making a private network namespace needs root"
        exit 77
    fi
    SNOWVANE_IN_NAMESPACE=1 exec "$here/run-on-desktop.sh" unshare --net --mount --fork -- "$0" "$@"
fi

host=$1
shift
ip link set lo up
hosts=$(mktemp)
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$host" >"$hosts"
mount --bind "$hosts" /etc/hosts

# The desktop's proxy settings would send the fetch elsewhere.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
exec dbus-run-session -- "$@"
