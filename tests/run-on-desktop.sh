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
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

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
for _ in $(seq 100); do
    timeout 2 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

export QT_QPA_PLATFORM=xcb
export SNOWVANE_TRAY_HOST=$tray
"$@"
