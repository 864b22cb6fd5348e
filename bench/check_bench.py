# SPDX-License-Identifier: GPL-3.0-or-later
"""What one check costs, side by side with what a user could run instead: a
Python loop (urllib fetches the whole page, `in` searches it) and a shell loop
(`curl -s URL | grep -qF SCHOOL`), all checking the same 1 MB closings page on
nginx every 0.2 s, unchanged (nginx answers If-None-Match with 304) and
changed (nginx sends no validators, so every answer is the whole page). Then
Snowvane's memory after start-up beside the toolkit's floor, with and
without a StatusNotifierItem host. Prints figures only. Run through
bench/check-bench.sh."""

import os
import statistics
import subprocess
import sys
import time

import desktop_bench as bench
import acceptance as ui

PAGE_BYTES = 1_000_000
INTERVAL = "0.2"
WARM_UP_CHECKS = 10
SCHOOL = "EASTFIELD"  # not on the page: every check searches all of it

PYTHON_LOOP = """
import sys, time, urllib.request
url, school = sys.argv[1], sys.argv[2].encode()
while True:
    page = urllib.request.urlopen(url).read()
    if school in page:
        print("cancelled!")
    time.sleep(float(sys.argv[3]))
"""
SHELL_LOOP = 'while :; do curl -s "$1" | grep -qF "$2" && echo cancelled!; sleep "$3"; done'


def thread_seconds(pid, tid):
    """CPU time of one thread, to the nanosecond (the scheduler's own count)."""
    with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
        return int(stat.read().split()[0]) / 1e9


def process_seconds(pid):
    """CPU time of every thread of the process, and of its children that have ended."""
    total = 0.0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += thread_seconds(pid, task)
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return total + (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


class Contestant:
    """A way to check; `window` when it has a window, whose thread is measured
    on its own, and which is measured once it has settled."""

    def __init__(self, name, command, window):
        self.name, self.command, self.window = name, command, window


def contestants(snowvane, url):
    return [
        Contestant("Snowvane", [snowvane, "--school", SCHOOL, "--interval", INTERVAL, "--start"], True),
        Contestant("Python urllib loop", [sys.executable, "-c", PYTHON_LOOP, url, SCHOOL, INTERVAL], False),
        Contestant("curl | grep loop", ["bash", "-c", SHELL_LOOP, "loop", url, SCHOOL, INTERVAL], False),
    ]


def measure(contestant, nginx, checks):
    """CPU seconds per check of the whole process, of its window's thread,
    and bytes per check on the wire (sent and received by the station),
    over `checks` checks after a warm-up."""
    seen = len(nginx.entries())
    process = subprocess.Popen(contestant.command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ui.wait_for("the warm-up checks", lambda: len(nginx.entries()) >= seen + WARM_UP_CHECKS, timeout=60)
        if contestant.window:
            time.sleep(bench.SETTLE_SECONDS)  # until the caret rests
        begin_entries = len(nginx.entries())
        begin_cpu, begin_window = process_seconds(process.pid), thread_seconds(process.pid, process.pid)
        ui.wait_for(f"{checks} checks", lambda: len(nginx.entries()) >= begin_entries + checks, timeout=600)
        end_cpu, end_window = process_seconds(process.pid), thread_seconds(process.pid, process.pid)
        entries = nginx.entries()[begin_entries:]
    finally:
        process.kill()
        process.wait()
    done = len(entries)
    wire = statistics.mean(entry[2] + entry[3] for entry in entries)
    statuses = sorted({entry[1] for entry in entries})
    window = (end_window - begin_window) / done if contestant.window else None
    return (end_cpu - begin_cpu) / done, window, wire, statuses


def floor_tick(floor, ticks):
    """What a tick costs the toolkit's floor that hands work to another thread
    and takes the answer back, as every check of a program that never blocks
    must: CPU seconds per tick of the process and of its window's thread."""
    process = subprocess.Popen([floor, "--tick", INTERVAL], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ui.wait_for("the floor window", lambda: bench.mapped(process.pid, "Floor"))
        time.sleep(bench.SETTLE_SECONDS)
        begin_cpu, begin_window = process_seconds(process.pid), thread_seconds(process.pid, process.pid)
        time.sleep(ticks * float(INTERVAL))
        end_cpu, end_window = process_seconds(process.pid), thread_seconds(process.pid, process.pid)
    finally:
        process.kill()
        process.wait()
    return (end_cpu - begin_cpu) / ticks, (end_window - begin_window) / ticks


def checking_rows(snowvane, floor, checks, rounds):
    page = bench.closings_page(PAGE_BYTES)
    url = f"http://{bench.STATION_HOST}{ui.PATH}"
    rows = []
    for scenario, validators in (("unchanged", True), ("changed", False)):
        nginx = bench.Nginx(page, gzip=False, validators=validators)
        try:
            results = {}
            # Rounds take turns, so that whatever else the machine does falls on all of them.
            for _ in range(rounds):
                for contestant in contestants(snowvane, url):
                    results.setdefault(contestant.name, []).append(measure(contestant, nginx, checks))
        finally:
            nginx.stop()
        python = statistics.median(r[0] for r in results["Python urllib loop"])
        if validators:
            cpu, window = floor_tick(floor, checks)
            rows.append(("toolkit's floor: tick, round trip", f"{cpu * 1000:.3f} ms", f"{window * 1000:.3f} ms", "",
                         f"{cpu / python:.2f}x", ""))
        for name, runs in results.items():
            cpu = statistics.median(r[0] for r in runs)
            window = runs[0][1] is not None and statistics.median(r[1] for r in runs)
            rows.append((f"{scenario}: {name}", f"{cpu * 1000:.3f} ms",
                         f"{window * 1000:.3f} ms" if window is not False else "",
                         f"{statistics.median(r[2] for r in runs):,.0f}", f"{cpu / python:.2f}x",
                         "/".join(str(s) for s in runs[0][3])))
    return rows


def memory_kib(pid):
    """Resident and private dirty memory, from the kernel's summary of the process's mappings."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                values[parts[0].rstrip(":")] = int(parts[1])
    return values["Rss"], values["Private_Dirty"]


def memory_after_start(executable, title):
    process = subprocess.Popen([executable], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ui.wait_for("the window mapped", lambda: bench.mapped(process.pid, title))
        time.sleep(bench.SETTLE_SECONDS / 4)
        return memory_kib(process.pid)
    finally:
        process.kill()
        process.wait()


def memory_rows(snowvane, floor, starts):
    rows = []
    for host in (False, True):
        tray_host = bench.start_tray_host() if host else None
        try:
            sizes = {name: [memory_after_start(exe, title) for _ in range(starts)]
                     for name, exe, title in (("floor", floor, "Floor"), ("snowvane", snowvane, "Snowvane"))}
        finally:
            if tray_host:
                tray_host.kill()
                tray_host.wait()
        where = "with" if host else "without"
        for index, what in ((0, "resident"), (1, "private dirty")):
            of_floor = statistics.median(s[index] for s in sizes["floor"])
            of_snowvane = statistics.median(s[index] for s in sizes["snowvane"])
            rows.append((f"{what} after start-up, {where} a StatusNotifierItem host", f"{of_floor / 1024:.2f} MiB",
                         f"{of_snowvane / 1024:.2f} MiB", f"{of_snowvane / of_floor:.2f}x"))
    return rows


def main():
    snowvane, floor, checks, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    bench.STATION_HOST = sys.argv[5]
    ui.turn_on_accessibility()  # as GNOME and screen-reader users run it

    rows = checking_rows(snowvane, floor, checks, rounds)
    print(f"Per check of a {PAGE_BYTES // 1000} KB page every {INTERVAL} s, {checks} checks, median of {rounds} rounds")
    print(f"{'per check':<36} {'CPU':>10} {'window thread':>14} {'bytes':>11} {'CPU of Python':>14} {'answers':>8}")
    for row in rows:
        print(f"{row[0]:<36} {row[1]:>10} {row[2]:>14} {row[3]:>11} {row[4]:>14} {row[5]:>8}")
    print("toolkit's floor: a bare Qt window whose timer hands work to another thread and takes the answer back,")
    print("the least a check costs the window's thread of a program that never blocks")

    print()
    print(f"{'memory, median of 5 starts':<62} {'floor':>10} {'Snowvane':>10} {'ratio':>6}")
    for name, first, second, ratio in memory_rows(snowvane, floor, 5):
        print(f"{name:<62} {first:>10} {second:>10} {ratio:>6}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
