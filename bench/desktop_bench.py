# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures the built program beside the toolkit's floor, on a desktop of its
own with the station's host served from this machine. Prints figures only.
Run through bench/desktop-bench.sh."""

import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "acceptance"))
import acceptance as ui  # noqa: E402

STARTS = 9
STATION_HOST = ""
CHECKS_PER_HOUR = 3600 // 5

# The request the earlier client (Qt's network access manager) sent for the
# page, as a station received it: no validators, so every answer is the page.
EARLIER_REQUEST_HEADERS = {"Connection": "Keep-Alive", "Accept-Encoding": "zstd, br, gzip, deflate",
                           "Accept-Language": "en,*", "User-Agent": "Mozilla/5.0"}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wakeups(pid):
    """Times any thread of the process was switched in: each is a wakeup of some kind."""
    count = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        count += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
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


# Long enough for the text caret to come to rest (the program stops its blink
# after 10 s without input) and for start-up's accessibility chatter to end.
SETTLE_SECONDS = 12


def idle_cpu(pid, seconds):
    """Per cent of a CPU, and wakeups a second, over an idle while that
    begins once the process has settled."""
    time.sleep(SETTLE_SECONDS)
    before, woken = cpu_seconds(pid), wakeups(pid)
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / seconds, (wakeups(pid) - woken) / seconds


def query_latency(main, samples=30):
    """Median seconds for the program to answer an AT-SPI query, as a screen reader makes."""
    box = ui.find(main, "text", ui.INTERVAL_BOX)
    times = []
    for _ in range(samples):
        began = time.monotonic()
        ui.text_of(box)
        times.append(time.monotonic() - began)
        time.sleep(0.05)
    return statistics.median(times)


def answer_times(main, pid, seconds):
    """Seconds each AT-SPI query took, queried back to back for `seconds`, and
    the largest resident size seen between them."""
    box = ui.find(main, "text", ui.INTERVAL_BOX)
    times, peak = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        ui.text_of(box)
        times.append(time.monotonic() - began)
        peak = max(peak, rss_kib(pid))
        time.sleep(0.01)
    return times, peak


class Nginx:
    """nginx serving the closings page on port 80, logging what it sent.
    Without validators it sends no ETag and ignores If-Modified-Since, so
    every answer is the whole page, as for a page that changes all the time."""

    def __init__(self, page, gzip, validators=True):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)
        os.makedirs(os.path.join(self.dir, "www", "closings"))
        with open(os.path.join(self.dir, "www", "closings", "index.asp"), "wb") as out:
            out.write(page)
        self.log = os.path.join(self.dir, "access.log")
        temp = os.path.join(self.dir, "tmp")
        with open(os.path.join(self.dir, "nginx.conf"), "w") as conf:
            conf.write(f"""daemon off; worker_processes 1; pid {self.dir}/nginx.pid; error_log {self.dir}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format bench '$connection $status $bytes_sent $request_length';
    access_log {self.log} bench;
    client_body_temp_path {temp}; proxy_temp_path {temp}; fastcgi_temp_path {temp};
    uwsgi_temp_path {temp}; scgi_temp_path {temp};
    default_type text/html; gzip {"on" if gzip else "off"};
    etag {"on" if validators else "off"}; if_modified_since {"exact" if validators else "off"};
    server {{ listen 127.0.0.1:80; root {self.dir}/www; }}
}}
""")
        self.process = subprocess.Popen(["/usr/sbin/nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf")])
        ui.wait_for("nginx", self.listening)

    @staticmethod
    def listening():
        try:
            socket.create_connection(("127.0.0.1", 80), timeout=0.2).close()
            return True
        except OSError:
            return False

    def entries(self):
        with open(self.log) as log:
            return [tuple(int(field) for field in line.split()) for line in log if re.match(r"^\d+ \d+ \d+ \d+$", line)]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def per_hour(entries):
    """Bytes sent and received, requests and connections for an hour of checks
    every 5 s, from logged ones: one full answer, then the steady ones (the
    unchanged answers, where the client asked for them). Also the steady
    answer's size, and how many full answers the sample held."""
    full = [e for e in entries if e[1] == 200]
    steady = [e for e in entries if e[1] == 304] or full
    one = full[0] if full else steady[0]
    sent = one[2] + (CHECKS_PER_HOUR - 1) * statistics.mean(e[2] for e in steady)
    received = one[3] + (CHECKS_PER_HOUR - 1) * statistics.mean(e[3] for e in steady)
    connections = len({e[0] for e in entries})
    return sent, received, connections, statistics.mean(e[2] for e in steady), len(full)


def closings_page(size):
    """A closings table of about `size` bytes, rows of schools and what they do."""
    statuses = ("Closed", "2 hr delay", "Open", "Early dismissal 12:30", "Closed - no after-school activities")
    kinds = ("ELEMENTARY", "MIDDLE SCHOOL", "HIGH SCHOOL", "ACADEMY", "SCHOOL DISTRICT", "CHRISTIAN SCHOOL")
    rows, number = [], 0
    while sum(map(len, rows)) < size:
        number += 1
        name = f"{('NORTH', 'SOUTH', 'EAST', 'WEST', 'LAKE', 'HILL')[number % 6]} {number * 37 % 1000} {kinds[number % 6]}"
        rows.append(f"<tr><td class=\"school\">{name}</td><td class=\"status\">{statuses[number * 7 % 5]}</td>"
                    f"<td>Updated {5 + number % 3}:{number * 13 % 60:02d} AM</td></tr>\n")
    return ("<html><head><title>School Closings</title></head><body><table>\n" + "".join(rows)
            + "</table></body></html>\n").encode()[:size]


def station_cost(program, page, gzip):
    """Rows: the station's bytes and requests per hour for the earlier client's
    requests, replayed, and for this program's checks of the same unchanged page."""
    nginx = Nginx(page, gzip)
    try:
        connection = http.client.HTTPConnection("127.0.0.1", 80)
        for _ in range(60):
            connection.request("GET", ui.PATH, headers=dict(EARLIER_REQUEST_HEADERS, Host=STATION_HOST))
            connection.getresponse().read()
        connection.close()
        time.sleep(0.5)  # nginx logs an answer once it has gone out
        before = nginx.entries()
        start_checking(program, "0.05")
        ui.wait_for("60 checks", lambda: len(nginx.entries()) >= len(before) + 60, timeout=60)
        ui.press(ui.find(program.main, "push button", "Stop Checking"))
        time.sleep(0.5)
        after = nginx.entries()[len(before):]
    finally:
        nginx.stop()
    old, new = per_hour(before), per_hour(after)
    sent = "gzip" if gzip else "uncompressed"
    both_old, both_new = old[0] + old[1], new[0] + new[1]
    return [
        (f"station, {len(page) // 1000} KB page {sent}: bytes per unchanged answer", f"{old[3]:.0f}", f"{new[3]:.0f}", ""),
        (f"station, {len(page) // 1000} KB page {sent}: MB sent per hour at 5 s", f"{old[0] / 1e6:.3f}",
         f"{new[0] / 1e6:.3f}", f"{100 * new[0] / old[0]:.2f} % of before"),
        (f"station, {len(page) // 1000} KB page {sent}: MB in and out per hour", f"{both_old / 1e6:.3f}",
         f"{both_new / 1e6:.3f}", f"{100 * both_new / both_old:.2f} % of before"),
        (f"station, {len(page) // 1000} KB page {sent}: requests / connections per hour",
         f"{CHECKS_PER_HOUR} / {old[2]}", f"{CHECKS_PER_HOUR} / {new[2]}",
         f"sample: {new[4]} full answers of {len(after)}"),
    ]


def start_checking(program, interval):
    main = program.main
    ui.set_text(ui.find(main, "text", "School [All Caps]:"), "NOT ON THE PAGE")
    ui.set_text(ui.find(main, "text", ui.INTERVAL_BOX), interval)
    ui.press(ui.find(main, "push button", "Start Checking"))


def main():
    global STATION_HOST
    snowvane, floor, idle_seconds, ticks = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    STATION_HOST = sys.argv[5]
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

        # An endless body at full speed: the window's answers and resident size.
        idle_times, idle_rss = answer_times(program.main, pid, 5)
        station.go_endless()
        seen = len(station.requests)
        start_checking(program, "0.2")
        ui.wait_for("the endless answer", lambda: len(station.requests) > seen)
        endless_times, endless_rss = answer_times(program.main, pid, 15)
        endless_checks = len(station.requests) - seen
        ui.press(ui.find(program.main, "push button", "Stop Checking"))
        time.sleep(1)
        rows.append(("resident MiB, idle / peak during endless bodies", f"{idle_rss / 1024:.1f}",
                     f"{endless_rss / 1024:.1f}", f"{endless_rss / idle_rss:.2f}x, {endless_checks} checks"))
        rows.append(("resident MiB a second after the endless bodies", "", f"{rss_kib(pid) / 1024:.1f}", ""))
        rows.append(("AT-SPI answer, longest / median, idle", f"{max(idle_times) * 1000:.1f} ms",
                     f"{statistics.median(idle_times) * 1000:.2f} ms", f"{len(idle_times)} queries"))
        rows.append(("AT-SPI answer, longest / median, endless bodies", f"{max(endless_times) * 1000:.1f} ms",
                     f"{statistics.median(endless_times) * 1000:.2f} ms", f"{len(endless_times)} queries"))

        # What an unchanged 50 KB page checked every 5 s costs the station, on
        # nginx sending it as it is and compressed.
        station.stop()
        for gzip in (False, True):
            rows += station_cost(program, closings_page(50_000), gzip)
    finally:
        program.kill()
        tray_host.kill()

    print(f"{'measure':<55} {'floor / before':>18} {'snowvane / after':>22} {'ratio / note':>24}")
    for name, first, second, note in rows:
        print(f"{name:<55} {first:>18} {second:>22} {note:>24}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
