# SPDX-License-Identifier: GPL-3.0-or-later
"""Snowvane as a user gets it, driven as a person or a screen reader would.

Starts the built executable, unmodified, on the desktop and session bus that
the caller set up, and reads and drives it through AT-SPI (xdotool and wmctrl
where a real pointer, key or window-manager request is the point). The
closings page comes from a real HTTP server on port 80 of this machine, which
the caller made the station's host. Runs one group of scenarios (see GROUPS),
prints one line per scenario and a closing "N passed, N failed" line; exits 1
when any scenario failed.
"""

import argparse
import http.server
import os
import re
import subprocess
import sys
import threading
import time
import traceback

from gi.repository import Gio, GLib
import pyatspi

PAGE_WITH = (b"<html><body><table>"
             b"<tr><td>EASTFIELD</td><td>Closed</td></tr>"
             b"<tr><td>HILLCREST ACADEMY</td><td>2 hr delay</td></tr>"
             b"</table></body></html>")
PAGE_WITHOUT = b"<html><body><p>No closings or delays at this time.</p></body></html>"
PATH = "/closings/index.asp"
# The interval box as a screen reader names it.
INTERVAL_BOX = "Check interval in seconds"


class Station:
    """The closings page server. What it answers is swapped between ticks."""

    def __init__(self):
        self.answer = ("page", 200, PAGE_WITHOUT)
        self.requests = []
        self.release = threading.Event()
        self.server = None
        self.start()

    def start(self):
        station = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                station.requests.append(self.path)
                kind, status, body = station.answer
                if kind == "silent":
                    station.release.wait(120)
                    return
                if kind == "endless":  # a body without end, as fast as it goes
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    block = b"x" * 65536
                    try:
                        while True:
                            self.wfile.write(block)
                    except (BrokenPipeError, ConnectionResetError):
                        return
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if kind == "drip":  # the body spread evenly over drip_seconds
                    try:
                        for byte in range(len(body)):
                            self.wfile.write(body[byte:byte + 1])
                            self.wfile.flush()
                            time.sleep(station.drip_seconds / len(body))
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the client gave up on it
                    return
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.release.clear()
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()

    def serve(self, body, status=200):
        self.answer = ("page", status, body)

    def go_silent(self):
        self.answer = ("silent", 0, b"")

    def go_endless(self):
        self.answer = ("endless", 0, b"")

    def drip(self, body, seconds):
        self.drip_seconds = seconds
        self.answer = ("drip", 200, body)


def wait_for(what, predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def expect(what, actual, wanted):
    if actual != wanted:
        raise AssertionError(f"{what}: {actual!r}, wanted {wanted!r}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


# The program's waits on the world outside it cut to two seconds: a server
# that never answers is given up after that rather than after half a minute.
PROGRAM_ENVIRONMENT = dict(os.environ, SNOWVANE_WAIT_LIMIT_MS="2000")


class Snowvane:
    """The running program, seen through AT-SPI."""

    def __init__(self, executable, log):
        self.process = subprocess.Popen([executable], stdout=log, stderr=log, env=PROGRAM_ENVIRONMENT)
        self.app = wait_for("the program on the accessibility bus", self.find_app)
        wait_for("the main window", lambda: self.frame("Snowvane"))

    def find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except GLib.Error:
                pass
        return None

    def frames(self, title):
        found = []
        try:
            for child in self.app:
                if child is not None and child.getRoleName() in ("frame", "dialog", "window") and child.name == title:
                    found.append(child)
        except GLib.Error:
            pass
        return found

    def frame(self, title):
        frames = self.frames(title)
        return frames[0] if frames else None

    @property
    def main(self):
        return self.frame("Snowvane")

    def ended(self, timeout=10.0):
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def find(root, role, name=None, contains=None):
    """The first descendant with the role and the name (or a name holding `contains`)."""
    if root is None:
        return None
    for child in root:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name) \
                and (contains is None or contains in child.name):
            return child
        hit = find(child, role, name, contains)
        if hit is not None:
            return hit
    return None


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def set_text(accessible, text):
    accessible.queryEditableText().setTextContents(text)


def press(accessible):
    accessible.queryAction().doAction(0)


def status_panel(main):
    return find(find(main, "status bar"), "label")


def is_showing(accessible):
    return accessible is not None and accessible.getState().contains(pyatspi.STATE_SHOWING)


def centre(accessible):
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def click_at(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def tray_icon_centre(pid):
    """Where the program's icon sits in the tray, from the X window tree."""
    tree = run("xwininfo", "-root", "-tree")
    lines = tree.splitlines()
    for number, line in enumerate(lines):
        if '"YXTrayEmbedder"' not in line:
            continue
        for child in lines[number + 1:number + 3]:  # after the "1 child:" line
            match = re.search(r'"Snowvane".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', child)
            if match:
                width, height, x, y = map(int, match.groups())
                return x + width // 2, y + height // 2
    return None


def visible_windows(pid):
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ""],
                           capture_output=True, text=True).stdout
    return set(found.split())


def choose_from_tray_menu(program, access_key):
    """Right-clicks the tray icon and picks an item by its access key, as a person would."""
    x, y = wait_for("the tray icon", lambda: tray_icon_centre(program.process.pid))
    before = visible_windows(program.process.pid)
    click_at(x, y, 3)
    wait_for("the tray menu", lambda: visible_windows(program.process.pid) - before)
    run("xdotool", "key", access_key)


def window_id(title, pid):
    ids = run("xdotool", "search", "--all", "--pid", str(pid), "--name", f"^{re.escape(title)}$").split()
    # The main window is the largest of the windows with that name (the tray icon shares it).
    best = None
    for wid in ids:
        info = run("xwininfo", "-id", wid)
        width = int(re.search(r"Width: (\d+)", info).group(1))
        if best is None or width > best[0]:
            best = (width, wid)
    return best[1] if best else None


def close_window(title, pid):
    """Asks the window manager to close the window, as its close button does."""
    run("wmctrl", "-i", "-c", window_id(title, pid))


def requests_keep_coming(station, more=2, timeout=10):
    seen = len(station.requests)
    wait_for(f"{more} more fetches", lambda: len(station.requests) >= seen + more, timeout)


def no_more_requests(station, quiet=2.0):
    time.sleep(0.5)
    seen = len(station.requests)
    time.sleep(quiet)
    expect("fetches after checking stopped", len(station.requests) - seen, 0)


# ----------------------------------------------------------------- scenarios

def start_up_state(program, station, args):
    main = program.main
    expect("status", status_panel(main).name, "Not Checking...")
    expect("interval box", text_of(find(main, "text", INTERVAL_BOX)), "5")
    expect("school box", text_of(find(main, "text", "School [All Caps]:")), "EASTFIELD")
    bar = find(main, "status bar")
    expect("status bar's name", bar.name, "Checking status")
    expect("size grip's name", "Resize the window" in [child.name for child in bar if child is not None], True)
    expect("menu bar's name", find(main, "menu bar").name, "Main menu")
    time.sleep(1)
    expect("fetches at start-up", len(station.requests), 0)


def checking_every_half_second(program, station, args):
    """Not a scenario of its own: what a group needs of the program before its scenarios."""
    main = program.main
    set_text(find(main, "text", INTERVAL_BOX), "0.5")
    press(find(main, "push button", "Start Checking"))
    wait_for("the status text", lambda: status_panel(main).name == "Monitoring for Cancellation...")
    requests_keep_coming(station, 1)


def icon_in_the_tray(program, station, args):
    """Not a scenario of its own: the tray has the program's icon, so a close hides the window there."""
    wait_for("the tray icon", lambda: tray_icon_centre(program.process.pid))


# The steps above: what a group needs before its scenarios, not counted as scenarios.
SET_UP = (checking_every_half_second, icon_in_the_tray)


def hit_opens_the_alert(program, station, args):
    main = program.main
    station.serve(PAGE_WITH)
    set_text(find(main, "text", INTERVAL_BOX), "0.5")
    press(find(main, "push button", "Start Checking"))
    wait_for("the status text", lambda: status_panel(main).name == "Monitoring for Cancellation...")
    alert = wait_for("the alert", lambda: program.frame("Cancellation Alert!"))
    expect("alert message", find(alert, "label").name, "EASTFIELD has cancelled!")
    expect("fetched path", station.requests[0], PATH)


def later_hits_and_reopening(program, station, args):
    main = program.main
    set_text(find(main, "text", "School [All Caps]:"), "EAST")
    requests_keep_coming(station, 3)
    expect("alert windows", len(program.frames("Cancellation Alert!")), 1)
    expect("message after more hits", find(program.frame("Cancellation Alert!"), "label").name,
           "EASTFIELD has cancelled!")
    set_text(find(main, "text", "School [All Caps]:"), "HILLCREST")
    press(find(program.frame("Cancellation Alert!"), "push button", "Close"))
    alert = wait_for("the reopened alert",
                     lambda: (lambda a: a if a and find(a, "label", "HILLCREST has cancelled!") else None)(
                         program.frame("Cancellation Alert!")))
    press(find(alert, "push button", "Close"))
    wait_for("the alert to close", lambda: not program.frames("Cancellation Alert!"))
    set_text(main and find(main, "text", "School [All Caps]:"), "EASTFIELD")


def no_alert_without_a_listing(program, station, args):
    main = program.main
    cases = [
        ("a page without the school", lambda: station.serve(PAGE_WITHOUT), "bytes read", 3),
        ("an error page naming the school", lambda: station.serve(b"EASTFIELD: not found", 404), "HTTP 404", 3),
        ("a stopped server", station.stop, "refused", 0),
        ("a server that never answers", lambda: (station.start(), station.go_silent()), "silent", 0),
    ]
    for name, arrange, reason, fetches in cases:
        arrange()
        if fetches:
            requests_keep_coming(station, fetches)
        panel = status_panel(main)
        # The window answers at once, whatever the fetch is doing.
        began = time.monotonic()
        box = find(main, "text", INTERVAL_BOX)
        expect("interval box while fetching", text_of(box), "0.5")
        answered = time.monotonic() - began
        if answered > 2.0:
            raise AssertionError(f"the window took {answered:.1f} s to answer during {name}")
        wait_for(f"the status tip after {name}", lambda: reason in status_panel(main).description, timeout=45)
        if program.frames("Cancellation Alert!"):
            raise AssertionError(f"an alert opened for {name}")
        expect("status while failing", panel.name, "Monitoring for Cancellation...")
    station.release.set()
    station.serve(PAGE_WITHOUT)


def hidden_in_the_tray_checking_goes_on(program, station, args):
    close_window("Snowvane", program.process.pid)
    wait_for("the main window to hide", lambda: not is_showing(program.main))
    if program.main is None:
        raise AssertionError("closing the window unloaded it")
    requests_keep_coming(station, 2)
    station.serve(PAGE_WITH)
    alert = wait_for("the alert while hidden", lambda: program.frame("Cancellation Alert!"))
    expect("main window while hidden", is_showing(program.main), False)
    press(find(alert, "push button", "Close"))
    station.serve(PAGE_WITHOUT)


def tray_menu_restores(program, station, args):
    choose_from_tray_menu(program, "s")  # &Show/Hide Snowvane
    wait_for("the main window back", lambda: is_showing(program.main))
    expect("status after restore", status_panel(program.main).name, "Monitoring for Cancellation...")


def second_start_hands_over(program, station, args):
    """Starting Snowvane again brings the running one back from the tray with the new school."""
    close_window("Snowvane", program.process.pid)
    wait_for("the main window to hide", lambda: not is_showing(program.main))
    began = time.monotonic()
    second = subprocess.run([args.executable, "--school", "HILLCREST"], capture_output=True, text=True, timeout=30,
                            env=PROGRAM_ENVIRONMENT)
    expect("second start's exit status", second.returncode, 0)
    expect("second start's output", second.stdout + second.stderr, "")
    if time.monotonic() - began > 10:
        raise AssertionError("the second start took more than 10 s to hand over")
    wait_for("the main window back", lambda: is_showing(program.main))
    expect("school box", text_of(find(program.main, "text", "School [All Caps]:")), "HILLCREST")
    expect("status", status_panel(program.main).name, "Monitoring for Cancellation...")
    apps = [app for app in pyatspi.Registry.getDesktop(0) if app is not None and app.name == program.app.name]
    expect("programs on the accessibility bus", len(apps), 1)
    set_text(find(program.main, "text", "School [All Caps]:"), "EASTFIELD")


def about_and_licence(program, station, args):
    run("xdotool", "windowactivate", "--sync", window_id("Snowvane", program.process.pid))
    run("xdotool", "key", "--delay", "150", "alt+h", "a")  # Help > About from the keyboard
    about = wait_for("the About window", lambda: program.frame("About Snowvane"))
    find(about, "label", "Version 1.0") or (_ for _ in ()).throw(AssertionError("no version label"))
    link = wait_for("the licence line", lambda: find(about, "link", contains="Click here to read the GNU GPL"))
    click_at(*centre(link))
    viewer = wait_for("the licence viewer", lambda: program.frame("GNU GPL"))
    with open(os.path.join(os.path.dirname(args.executable), "GPL.txt"), encoding="utf-8") as licence:
        wanted = licence.read()
    # The file is read on a thread of its own: its text may come a moment after the window.
    wait_for("the licence text", lambda: text_of(find(viewer, "text")) == wanted, timeout=5)
    expect("licence text", text_of(find(viewer, "text")), wanted)
    close_the_viewer(program)

    # From the keyboard: Tab leads from OK to the licence line, Enter opens the viewer.
    run("xdotool", "windowactivate", "--sync", window_id("About Snowvane", program.process.pid))
    run("xdotool", "key", "Tab")
    wait_for("the licence line to take the focus", lambda: link.getState().contains(pyatspi.STATE_FOCUSED))
    run("xdotool", "key", "Return")
    wait_for("the licence viewer from the keyboard", lambda: program.frame("GNU GPL"))
    close_the_viewer(program)

    # As a screen reader presses it: the line's own action.
    expect("the licence line's action", link.queryAction().getName(0), "Press")
    press(link)
    wait_for("the licence viewer from its action", lambda: program.frame("GNU GPL"))
    expect("About after the viewer opened", is_showing(program.frame("About Snowvane")), True)
    close_the_viewer(program)
    run("xdotool", "windowactivate", "--sync", window_id("About Snowvane", program.process.pid))
    run("xdotool", "key", "Escape")  # OK is the cancel button
    wait_for("About to close", lambda: not program.frame("About Snowvane"))


def close_the_viewer(program):
    press(find(program.frame("GNU GPL"), "push button", "Close"))
    wait_for("the viewer to close", lambda: not program.frame("GNU GPL"))


def exit_with_the_alert_open(program, station, args):
    station.serve(PAGE_WITH)
    alert = wait_for("the alert", lambda: program.frame("Cancellation Alert!"))
    exit_item = find(find(program.main, "menu item", "File"), "menu item", "Exit")
    press(exit_item)
    wait_for("the main window to go", lambda: program.main is None)
    no_more_requests(station)
    if program.process.poll() is not None:
        raise AssertionError("the program ended with the alert still open")
    press(find(alert, "push button", "Close"))
    if not program.ended():
        raise AssertionError("the program did not end after its last window closed")


def tray_exit_while_hidden(program, station, args):
    close_window("Snowvane", program.process.pid)
    wait_for("the main window to hide", lambda: not is_showing(program.main))
    choose_from_tray_menu(program, "x")  # E&xit
    if not program.ended():
        raise AssertionError("tray Exit while hidden did not end the program")


# The scenarios in groups, each run against a program of its own on a desktop
# of its own, so that the groups run side by side; within a group each
# scenario builds on those before it. CMake makes a test of each group.
GROUPS = {
    "alert": (start_up_state, hit_opens_the_alert, later_hits_and_reopening, exit_with_the_alert_open),
    "failing_checks": (checking_every_half_second, no_alert_without_a_listing),
    "tray": (checking_every_half_second, icon_in_the_tray, hidden_in_the_tray_checking_goes_on, tray_menu_restores,
             second_start_hands_over),
    "about": (about_and_licence,),
    "tray_exit": (icon_in_the_tray, tray_exit_while_hidden),
}


# ------------------------------------------------------------------- harness

def dump_tree(accessible, out, depth=0):
    try:
        description = f" desc={accessible.description!r}" if accessible.description else ""
        out.write("  " * depth + f"{accessible.getRoleName()} {accessible.name!r}{description}\n")
        for child in accessible:
            if child is not None:
                dump_tree(child, out, depth + 1)
    except GLib.Error as error:
        out.write("  " * depth + f"(gone: {error})\n")


def keep_evidence(program, args, name):
    stem = os.path.join(args.output, f"acceptance-{args.group}-" + re.sub(r"\W+", "-", name))
    subprocess.run(["import", "-window", "root", stem + ".png"], check=False, capture_output=True)
    with open(stem + "-tree.txt", "w", encoding="utf-8") as out:
        if program is not None and program.process.poll() is None:
            dump_tree(program.app, out)
        else:
            out.write("(the program was not running)\n")
    print(f"    screenshot: {stem}.png\n    accessibility tree: {stem}-tree.txt")


def turn_on_accessibility():
    """As a screen reader does: tell applications that assistive technology is listening."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def run_group(args, station, log):
    """The group's scenarios in order, against one program; returns (passed, failed)."""
    scenarios = GROUPS[args.group]
    passed = failed = 0
    program = None
    try:
        program = Snowvane(args.executable, log)
        for scenario in scenarios:
            name = scenario.__name__.replace("_", " ")
            try:
                scenario(program, station, args)
            except Exception:
                failed += 1
                print(f"FAIL {name}")
                traceback.print_exc(file=sys.stdout)
                keep_evidence(program, args, name)
                break  # later scenarios build on this one
            if scenario not in SET_UP:
                passed += 1
                print(f"PASS {name}")
    except Exception:
        failed += 1
        print("FAIL starting the program")
        traceback.print_exc(file=sys.stdout)
        keep_evidence(program, args, "start")
    finally:
        if program is not None:
            program.kill()
    skipped = sum(1 for scenario in scenarios if scenario not in SET_UP) - passed - failed
    if skipped > 0:
        print(f"(not run after the failure: {skipped} scenarios)")
        failed += skipped
    return passed, failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("output")
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()
    os.makedirs(args.output, exist_ok=True)
    turn_on_accessibility()
    station = Station()
    with open(os.path.join(args.output, f"acceptance-{args.group}-snowvane.log"), "w") as log:
        passed, failed = run_group(args, station, log)
    print(f"acceptance {args.group}: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
