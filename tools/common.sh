# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by tools/run and tools/test: install what is missing, then build.
# Safe to run again: nothing is installed twice and the build is incremental.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${SNOWVANE_BUILD_DIR:-$ROOT/build}
# How long to wait for another program to let go of the package manager.
APT_LOCK_TIMEOUT=${SNOWVANE_APT_LOCK_TIMEOUT:-600}

# Debian packages the program needs to build and run; the HTTP client is
# libcurl, with zlib, brotli and zstd for compressed pages.
RUN_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libxcb1-dev libxcb-xfixes0-dev qt6-qpa-plugins qt6-wayland
              libqt6network6 libqt6dbus6 base-files fonts-dejavu-core
              libcurl4-openssl-dev zlib1g-dev libbrotli-dev libzstd-dev ca-certificates)
# And what the tests need besides: a real X server, a window manager with a
# tray, the tray hosts people run (XFCE's panel, a StatusNotifierItem-only
# tray, waybar under the sway Wayland compositor with its screenshot tool),
# the X tools the desktop tests drive them with, the desktop-entry and package
# checkers, nginx as a real station server and tinyproxy as a real proxy in
# front of it, a real notification server with its control command, for the
# acceptance suite a session bus with the accessibility bus and Python's
# AT-SPI client, and the desktops most people run: KDE Plasma (its shell,
# window manager, kded5 with the tray's watcher, the activity manager) and
# GNOME Shell with the AppIndicator extension (gjs runs its notification
# service).
TEST_PACKAGES=(xvfb xauth icewm xdotool x11-utils wmctrl imagemagick
               xfce4-panel haskell-gtk-sni-tray-utils sway waybar grim passwd
               desktop-file-utils lintian nginx-light tinyproxy dunst dbus-bin
               dbus-daemon at-spi2-core python3 python3-pyatspi python3-gi iproute2 util-linux
               plasma-workspace plasma-desktop kwin-x11 kded5 kactivitymanagerd
               gnome-shell gnome-shell-extension-appindicator gjs procps)

missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$package"
        fi
    done
}

ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Snowvane needs these Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt-get, waiting while another program holds the package manager's lock
# (on a fresh machine, unattended upgrades often do for a while), up to
# APT_LOCK_TIMEOUT seconds in all. apt waits for dpkg's lock itself when told
# to, but not for the package lists' lock, so a refusal is also tried again.
apt_get() {
    local deadline=$((SECONDS + APT_LOCK_TIMEOUT)) told=0 errors status
    if package_manager_busy; then
        echo "Another program is using the package manager; waiting up to ${APT_LOCK_TIMEOUT}s for it" >&2
        told=1
    fi
    while :; do
        status=0
        errors=$(apt-get -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@" 2>&1 >/dev/null) \
            || status=$?
        if [ "$status" -eq 0 ]; then
            return 0
        fi
        if ! grep -qiE 'could not get lock|unable to acquire the dpkg frontend lock|unable to lock' <<<"$errors" \
            || [ "$SECONDS" -ge "$deadline" ]; then
            printf '%s\n' "$errors" >&2
            return "$status"
        fi
        if [ "$told" -eq 0 ]; then
            echo "Another program is using the package manager; waiting up to ${APT_LOCK_TIMEOUT}s for it" >&2
            told=1
        fi
        sleep 5
    done
}

# Whether a program holds one of the package manager's locks now, where
# fuser (psmisc) is there to tell.
package_manager_busy() {
    command -v fuser >/dev/null || return 1
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock >/dev/null 2>&1
}

build() {
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$BUILD_DIR"
}
