# SPDX-License-Identifier: GPL-3.0-or-later
"""Instructions per check, counted by callgrind rather than timed: the same
checks as check_bench.py (a 1 MB page every 0.2 s, unchanged and changed, the
accessibility bus on), Snowvane's window thread and every other thread of
it, beside the toolkit's floor that hands each tick to another thread and
takes the answer back. Counts do not move with what else the machine does.
Prints figures only. Run through bench/check-bench.sh --instructions."""

import glob
import os
import subprocess
import sys
import tempfile
import time

import check_bench
import desktop_bench as bench
import acceptance as ui

WARM_UP_CHECKS = 5


def thread_totals(directory):
    """Instructions of each thread in callgrind's dumps, the window's thread first."""
    totals = {}
    for path in glob.glob(os.path.join(directory, "callgrind.out.*")):
        thread = int(path.rsplit("-", 1)[1]) if "-" in os.path.basename(path) else 1
        with open(path) as dump:
            for line in dump:
                if line.startswith("totals:") or line.startswith("summary:"):
                    totals[thread] = totals.get(thread, 0) + int(line.split()[1])
                    break
    return [totals[t] for t in sorted(totals)]


def counted(command, ready, ticks_done, checks, settle):
    """Instructions of each thread over `checks` ticks after the warm-up and
    `settle` seconds more (until a window's caret rests)."""
    directory = tempfile.mkdtemp()
    process = subprocess.Popen(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                                f"--callgrind-out-file={directory}/callgrind.out.%p", *command],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ui.wait_for("the warm-up", lambda: ready(process.pid), timeout=300)
        time.sleep(settle)
        subprocess.run(["callgrind_control", "-z", str(process.pid)], check=True, stdout=subprocess.DEVNULL)
        begin = ticks_done()
        ui.wait_for(f"{checks} checks", lambda: ticks_done() >= begin + checks, timeout=900)
        done = ticks_done() - begin
        for old in glob.glob(os.path.join(directory, "callgrind.out.*")):
            os.remove(old)
        subprocess.run(["callgrind_control", "-d", str(process.pid)], check=True, stdout=subprocess.DEVNULL)
        time.sleep(1)
    finally:
        process.kill()
        process.wait()
    return [total / done for total in thread_totals(directory)]


def main():
    snowvane, floor, checks = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bench.STATION_HOST = sys.argv[4]
    ui.turn_on_accessibility()
    page = bench.closings_page(check_bench.PAGE_BYTES)
    rows = []
    started = time.monotonic()
    floor_ticks = lambda: int((time.monotonic() - started) / float(check_bench.INTERVAL))
    floor_counts = counted([floor, "--tick", check_bench.INTERVAL],
                           lambda pid: bench.mapped(pid, "Floor") and floor_ticks() > 50, floor_ticks, checks,
                           bench.SETTLE_SECONDS)
    rows.append(("toolkit's floor: tick, round trip", floor_counts[0], sum(floor_counts[1:])))
    for scenario, validators in (("unchanged", True), ("changed", False)):
        nginx = bench.Nginx(page, gzip=False, validators=validators)
        try:
            seen = len(nginx.entries())
            command = [snowvane, "--school", check_bench.SCHOOL, "--interval", check_bench.INTERVAL, "--start"]
            counts = counted(command, lambda pid: len(nginx.entries()) >= seen + WARM_UP_CHECKS,
                             lambda: len(nginx.entries()), checks, bench.SETTLE_SECONDS)
        finally:
            nginx.stop()
        rows.append((f"{scenario}: Snowvane", counts[0], sum(counts[1:])))
    print(f"Instructions per check of a {check_bench.PAGE_BYTES // 1000} KB page (callgrind), {checks} checks")
    print(f"{'per check':<36} {'window thread':>14} {'other threads':>14} {'all':>14}")
    for name, window, others in rows:
        print(f"{name:<36} {window:>14,.0f} {others:>14,.0f} {window + others:>14,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
