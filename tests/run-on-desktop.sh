#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a desktop of its own: a private X server (Xvfb) with icewm
# as window manager, its taskbar holding a tray (the notification area).
# With --no-tray, icewm runs without a taskbar, so the desktop has no tray host.
# Everything started here is torn down when the command ends.
set -euo pipefail

tray=1
if [ "${1:-}" = "--no-tray" ]; then
    tray=0
    shift
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do echo "--- $(basename "$log"):" >&2; tail -n 30 "$log" >&2; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/support/desktop.sh"

# The X server picks a display number no other server holds, and says which.
start_xvfb "$work"

mkdir -p "$work/icewm" "$work/runtime" "$work/config/xfce4/xfconf/xfce-perchannel-xml"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# Settings of its own, for the tray hosts a test starts: XFCE's panel with
# nothing but its systray plugin along the bottom of the screen.
export XDG_CONFIG_HOME="$work/config"
cp "$(dirname "$0")/desktop/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
if [ "$tray" = 1 ]; then
    printf 'ShowTaskBar=1\nTaskBarShowTray=1\nTaskBarShowClock=0\n' >"$work/icewm/preferences"
else
    printf 'ShowTaskBar=0\nTaskBarShowTray=0\n' >"$work/icewm/preferences"
fi
ICEWM_PRIVCFG="$work/icewm" icewm >"$work/icewm.log" 2>&1 &
pids+=($!)
# The window manager is up once it names itself on the root window.
wm_named() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for "icewm" $! wm_named

export QT_QPA_PLATFORM=xcb
export SNOWVANE_TRAY_HOST=$tray
"$@"
