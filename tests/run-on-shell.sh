#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a desktop session of its own, for a desktop's shell that
# the command starts, kills and starts again itself:
#   plasma  KDE Plasma on X11: kwin_x11, the activity manager and kded5 (whose
#           module is the StatusNotifierWatcher) run here; plasmashell, the
#           panel with the tray host and the notification server, is the
#           command's to start (SNOWVANE_SHELL=plasma)
#   gnome   GNOME Shell on X11 with the AppIndicator extension enabled, and
#           a private system bus, which the shell needs; gnome-shell, window
#           manager, top bar and notification server in one, is the
#           command's to start (SNOWVANE_SHELL=gnome)
# Both on Xvfb, with a session bus that starts services on demand as a
# desktop's does (the shells' helpers come that way), a home of their own, and
# everything torn down when the command ends.
# Usage: run-on-shell.sh plasma|gnome COMMAND [ARGS...]
set -euo pipefail

shell=$1
shift
case "$shell" in plasma | gnome) ;; *) echo "run-on-shell.sh: no such desktop: $shell" >&2; exit 2 ;; esac

if [ "${SNOWVANE_SHELL_SESSION:-}" != 1 ]; then
    # The session bus must start with the session's home and settings, since
    # the services it starts (dconf among them) take their environment from it.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/home" "$work/runtime"
    chmod 700 "$work/runtime"
    # A session of its own, so that nothing of it outlives the command: the
    # services the bus started and the shell's helpers hold the test's output
    # open until they end.
    env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" SNOWVANE_SHELL_SESSION=1 \
        setsid dbus-run-session -- "$0" "$shell" "$@" &
    session=$!
    status=0
    wait $session || status=$?
    pkill -KILL -s "$session" 2>/dev/null || true
    exit $status
fi

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
log=$XDG_RUNTIME_DIR

source "$(dirname "$0")/support/desktop.sh"
start_xvfb "$log"

if [ "$shell" = plasma ]; then
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    # No crash dialog: KDE's, started when kwin_x11 falls over as this X
    # server goes, outlives the session and opens on whatever desktop takes
    # the display number next.
    export KDE_DEBUG=1
    dbus-update-activation-environment --all
    kwin_x11 >"$log/kwin.log" 2>&1 &
    pids+=($!)
    /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$log/kactivitymanagerd.log" 2>&1 &
    pids+=($!)
    kded5 >"$log/kded5.log" 2>&1 &
    pids+=($!)
    # As in a Plasma session: the XEmbed tray that passes icons on to the panel.
    xembedsniproxy >"$log/xembedsniproxy.log" 2>&1 &
    pids+=($!)
    # kded5 has loaded its watcher module once the watcher's name is on the bus.
    for _ in $(seq 150); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
        sleep 0.1
    done
else
    dbus-daemon --config-file="$(dirname "$0")/support/system-bus.conf" --nofork --print-address=3 \
        3>"$log/system-bus" >"$log/system-bus.log" 2>&1 &
    pids+=($!)
    wait_for "the system bus" $! test -s "$log/system-bus"
    export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$log/system-bus")
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11
    dbus-update-activation-environment --all
    gsettings set org.gnome.shell disable-user-extensions false
    gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
    # No welcome tour.
    gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
    # Nor the warning that the screen cannot lock without GNOME's display manager.
    mkdir -p "$XDG_DATA_HOME/gnome-shell"
    touch "$XDG_DATA_HOME/gnome-shell/lock-warning-shown"
fi

export QT_QPA_PLATFORM=xcb
export SNOWVANE_SHELL=$shell
"$@"
