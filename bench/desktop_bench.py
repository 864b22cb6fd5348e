"""Measures the built program beside the toolkit's floor, on a desktop of its
own with the station's host served from this machine. Prints figures only.
Run through bench/desktop-bench.sh."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "acceptance"))
import acceptance as ui  # noqa: E402

STARTS = 9


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Times the process was switched in: each is a wakeup of some kind."""
    count = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                count += int(line.split()[1])
    return count


def start_tray_host():
    """A StatusNotifierItem watcher and host, as a desktop's panel has them."""
    host = subprocess.Popen(["gtk-sni-tray-standalone", "--watcher", "--bottom"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ui.wait_for("the tray's watcher", lambda: subprocess.run(
        ["gdbus", "call", "--session", "-d", "org.kde.StatusNotifierWatcher", "-o", "/StatusNotifierWatcher",
         "-m", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
         "IsStatusNotifierHostRegistered"], capture_output=True, text=True).stdout.startswith("(<true>"))
    return host


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def mapped(pid, title):
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$"],
                           capture_output=True, text=True).stdout
    return bool(found.split())


def start_up(executable, title):
    """Seconds from exec to the main window mapped; and the resident size a second later."""
    began = time.monotonic()
    process = subprocess.Popen([executable], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not mapped(process.pid, title):
        time.sleep(0.002)
    elapsed = time.monotonic() - began
    time.sleep(1.0)
    rss = rss_kib(process.pid)
    process.kill()
    process.wait()
    return elapsed, rss


def idle_cpu(pid, seconds):
    """Per cent of a CPU, and wakeups a second, over an idle while."""
    before, woken = cpu_seconds(pid), wakeups(pid)
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / seconds, (wakeups(pid) - woken) / seconds


def query_latency(main, samples=30):
    """Median seconds for the program to answer an AT-SPI query, as a screen reader makes."""
    box = ui.find(main, "text", "Check every ____ seconds:")
    times = []
    for _ in range(samples):
        began = time.monotonic()
        ui.text_of(box)
        times.append(time.monotonic() - began)
        time.sleep(0.05)
    return statistics.median(times)


def start_checking(program, interval):
    main = program.main
    ui.set_text(ui.find(main, "text", "School [All Caps]:"), "NOT ON THE PAGE")
    ui.set_text(ui.find(main, "text", "Check every ____ seconds:"), interval)
    ui.press(ui.find(main, "push button", "Start Checking"))


def main():
    snowvane, floor, idle_seconds, ticks = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    ui.turn_on_accessibility()
    station = ui.Station()
    megabyte_page = (ui.PAGE_WITHOUT * (1_000_000 // len(ui.PAGE_WITHOUT) + 1))[:1_000_000]
    rows = []
    # With a tray host on the session bus, Snowvane owns its name there and
    # registers its icon with the watcher, as on a real desktop.
    tray_host = start_tray_host()

    # Start-up and resident size, median of several starts each.
    runs = {name: [start_up(exe, title) for _ in range(STARTS)]
            for name, exe, title in (("floor", floor, "Floor"), ("snowvane", snowvane, "Snowvane"))}
    start = {name: statistics.median(r[0] for r in results) for name, results in runs.items()}
    rss = {name: statistics.median(r[1] for r in results) for name, results in runs.items()}
    rows.append(("start-up to window mapped (median of %d)" % STARTS, f"{start['floor'] * 1000:.0f} ms",
                 f"{start['snowvane'] * 1000:.0f} ms", f"{start['snowvane'] / start['floor']:.2f}x"))
    rows.append(("resident size after start-up", f"{rss['floor'] / 1024:.1f} MiB", f"{rss['snowvane'] / 1024:.1f} MiB",
                 f"{rss['snowvane'] / rss['floor']:.2f}x"))

    log = open(os.devnull, "w")
    floor_process = subprocess.Popen([floor], stdout=log, stderr=log)
    ui.wait_for("the floor window", lambda: mapped(floor_process.pid, "Floor"))
    floor_idle, floor_wakeups = idle_cpu(floor_process.pid, idle_seconds)
    floor_process.kill()

    program = ui.Snowvane(snowvane, log)
    pid = program.process.pid
    try:
        # Idle, stopped, window shown with the caret in the school box.
        stopped_idle, stopped_wakeups = idle_cpu(pid, idle_seconds)
        rows.append((f"CPU over {idle_seconds:.0f} s, stopped", f"{floor_idle:.3f} %", f"{stopped_idle:.3f} %", ""))
        rows.append((f"wakeups a second over {idle_seconds:.0f} s, stopped", f"{floor_wakeups:.2f}",
                     f"{stopped_wakeups:.2f}", ""))

        # Idle while checking every 5 s from the tray.
        station.serve(ui.PAGE_WITHOUT)
        start_checking(program, "5")
        ui.close_window("Snowvane", pid)
        ui.wait_for("the window in the tray", lambda: not ui.is_showing(program.main))
        seen = len(station.requests)
        checking_idle, checking_wakeups = idle_cpu(pid, idle_seconds)
        rows.append((f"CPU over {idle_seconds:.0f} s, checking every 5 s, in the tray", "",
                     f"{checking_idle:.3f} %", f"{len(station.requests) - seen} checks"))
        rows.append((f"wakeups a second, checking every 5 s, in the tray", "", f"{checking_wakeups:.2f}", ""))
        subprocess.run([snowvane], check=True, timeout=30)  # a second start brings it back
        ui.wait_for("the window back", lambda: ui.is_showing(program.main))

        # Responsiveness with no fetch, then during a fetch that takes 10 s.
        ui.press(ui.find(program.main, "push button", "Stop Checking"))
        quiet = query_latency(program.main)
        station.drip(ui.PAGE_WITHOUT, 10.0)
        seen = len(station.requests)
        start_checking(program, "0.2")
        ui.wait_for("the slow fetch", lambda: len(station.requests) > seen)
        during = query_latency(program.main, samples=40)  # about 3 s, inside the 10 s fetch
        rows.append(("AT-SPI query answered (median)", f"{quiet * 1000:.2f} ms idle",
                     f"{during * 1000:.2f} ms during fetch", f"{during / quiet:.2f}x"))
        ui.press(ui.find(program.main, "push button", "Stop Checking"))

        # Memory over many ticks against a 1 MB page.
        station.serve(megabyte_page)
        seen = len(station.requests)
        start_checking(program, "0.01")
        samples = []
        began = time.monotonic()
        for mark in sorted({100, ticks // 4, ticks // 2, 3 * ticks // 4, ticks}):
            ui.wait_for(f"{mark} ticks", lambda: len(station.requests) >= seen + mark, timeout=1800)
            samples.append((mark, rss_kib(pid)))
        took = time.monotonic() - began
        ui.press(ui.find(program.main, "push button", "Stop Checking"))
        marks = " / ".join(str(mark) for mark, _ in samples)
        sizes = " / ".join(f"{size / 1024:.1f}" for _, size in samples)
        rows.append((f"resident MiB after {marks} ticks of a 1 MB page", "", sizes,
                     f"{(samples[-1][1] - samples[1][1]) / 1024:+.1f} MiB after tick {samples[1][0]}, {took:.0f} s"))
    finally:
        program.kill()
        tray_host.kill()

    print(f"{'measure':<55} {'floor / before':>18} {'snowvane / after':>22} {'ratio / note':>24}")
    for name, first, second, note in rows:
        print(f"{name:<55} {first:>18} {second:>22} {note:>24}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
