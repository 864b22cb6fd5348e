#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program on a Wayland desktop of its own: the sway compositor
# with no screen (headless), waybar's tray along the bottom, and a session bus.
# sway refuses to run as root, so as root the desktop belongs to an
# unprivileged user made for it; the program and its GPL.txt are copied where
# that user can reach them. Usage: run-on-wayland.sh TEST_PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${SNOWVANE_ON_WAYLAND:-}" != 1 ]; then
    program=$1
    shift
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$program" "$work/"
    cp "$(dirname "$program")/../shell/snowvane" "$(dirname "$program")/../shell/GPL.txt" "$work/" 2>/dev/null || true
    cp "$here/desktop/sway.config" "$here/desktop/waybar.json" "$here/desktop/waybar.css" "$work/"
    cp "$0" "$work/run-on-wayland.sh"
    chmod -R a+rX "$work"
    chmod 1777 "$work"
    run=("$work/run-on-wayland.sh" "$work/$(basename "$program")" "$@")
    if [ "$(id -u)" -eq 0 ]; then
        user=snowvane-wayland
        id "$user" >/dev/null 2>&1 ||
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
        status=0
        runuser -u "$user" -- env -i PATH="$PATH" HOME="$work" SNOWVANE_ON_WAYLAND=1 dbus-run-session -- "${run[@]}" || status=$?
    else
        status=0
        SNOWVANE_ON_WAYLAND=1 dbus-run-session -- "${run[@]}" || status=$?
    fi
    cp "$work"/*.png . 2>/dev/null || true # the screenshots the test took
    exit $status
fi

work=$(dirname "$0")
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime HOME=$runtime
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
unset DISPLAY WAYLAND_DISPLAY
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

sway --config "$work/sway.config" >"$runtime/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    ls "$runtime"/wayland-? >/dev/null 2>&1 && ls "$runtime"/sway-ipc.* >/dev/null 2>&1 && break
    sleep 0.1
done
socket=$(ls "$runtime"/wayland-? 2>/dev/null | head -n1) || true
[ -n "$socket" ] || { echo "sway did not start:" >&2; cat "$runtime/sway.log" >&2; exit 1; }
export WAYLAND_DISPLAY=$(basename "$socket")
export SWAYSOCK=$(ls "$runtime"/sway-ipc.* | head -n1)
waybar --config "$work/waybar.json" --style "$work/waybar.css" >"$runtime/waybar.log" 2>&1 &
pids+=($!)

export QT_QPA_PLATFORM=wayland
cd "$work"
"$@"
