# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts that give a test a desktop of its own (sourced).

# Waits until a command succeeds, while the program with the process id runs,
# for a minute at most; a loaded machine is slow, not broken.
# Usage: wait_for WHAT PID COMMAND...
wait_for() {
    local what=$1 pid=$2 deadline=$((SECONDS + 60))
    shift 2
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "$(basename "$0"): $what did not come" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# Starts a private X server on a display number no other server holds, its
# log in DIR/xvfb.log, and exports DISPLAY. Its process id goes into the
# caller's pids, for its clean-up.
# Usage: start_xvfb DIR
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for "the X server's display number" $! test -s "$1/display"
    export DISPLAY=":$(head -n1 "$1/display")"
}
