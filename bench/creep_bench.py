# SPDX-License-Identifier: GPL-3.0-or-later
"""Resident and anonymous memory over many checks of an unchanged page, for
the program and for the toolkit's floor ticking as fast. Prints figures only.
Run through bench/creep-bench.sh."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_bench as bench  # noqa: E402


def memory_kib(pid):
    """Resident and anonymous resident size, in KiB."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                found[key] = int(value.split()[0])
    return found.get("VmRSS", 0), found.get("RssAnon", 0)


def checks_logged(nginx):
    """The checks nginx has answered so far."""
    with open(nginx.log) as log:
        return sum(1 for _ in log)


def watch(pids, count, marks, timeout):
    """For each process, (checks, resident, anonymous) at each mark, counting with count()."""
    samples = {pid: [] for pid in pids}
    deadline = time.monotonic() + timeout
    for mark in marks:
        while count() < mark:
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out before {mark} checks")
            time.sleep(0.05)
        for pid in pids:
            samples[pid].append((mark, *memory_kib(pid)))
    return samples


def report(name, samples, seconds):
    print(f"{name}, over {samples[-1][0]} checks of the program in {seconds:.0f} s")
    print(f"  {'checks':>8} {'resident KiB':>13} {'anonymous KiB':>14}")
    for mark, rss, anon in samples:
        print(f"  {mark:>8} {rss:>13} {anon:>14}")
    first = samples[1] if len(samples) > 2 else samples[0]
    last = samples[-1]
    per_check = (last[2] - first[2]) * 1024 / max(1, last[0] - first[0])
    print(f"  anonymous after check {first[0]}: {last[2] - first[2]:+d} KiB, {per_check:+.2f} bytes a check")


def main():
    snowvane, floor, checks, interval = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    bench.STATION_HOST = sys.argv[5]
    marks = sorted({1000, checks // 4, checks // 2, 3 * checks // 4, checks})
    tray_host = bench.start_tray_host()
    nginx = bench.Nginx(bench.closings_page(50_000), gzip=True)
    log = open(os.devnull, "w")
    # The floor: a bare main window whose status bar is rewritten on a timer
    # as often, the least any Qt program ticking like this costs. It runs
    # beside the program, over the same stretch of time.
    tick_file = os.path.join(nginx.dir, "floor-ticks")

    def floor_ticks():
        try:
            with open(tick_file) as ticks:
                return int(ticks.read() or 0)
        except (FileNotFoundError, ValueError):
            return 0
    try:
        program = subprocess.Popen([snowvane, "--school", "NOT ON THE PAGE", "--interval", interval, "--start"],
                                   stdout=log, stderr=log)
        floor_process = subprocess.Popen([floor, "--ticks", interval, tick_file], stdout=log, stderr=log)
        began = time.monotonic()
        samples = watch([program.pid, floor_process.pid], lambda: checks_logged(nginx), marks, timeout=4 * 3600)
        took = time.monotonic() - began
        report("snowvane", samples[program.pid], took)
        report(f"floor ({floor_ticks()} ticks)", samples[floor_process.pid], took)
        for process in (program, floor_process):
            process.kill()
            process.wait()
    finally:
        nginx.stop()
        tray_host.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
