#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The page's benchmark: a backup through tollenbrix gui against the same
backup by the verb, the server's CPU while it idles, and its memory; the
server's memory and its answers while it verifies many files.

  bench/page_bench.py [--build DIR] [--runs N] [--idle SECONDS] [--files N]
                      [--unreadable]

- The backup of a 64 KiB ROM with an 8 KiB save, the reader paced at 57600
  baud: the verb from its start to its end, the page from the POST that
  starts it to the event that ends it (the server started before). The page
  should take at most 1.02 of the verb's time.
- The server's CPU time (user and system, from /proc) over --idle seconds
  with a page's event stream open and no job, after a backup: it should be 0.
- Its peak resident memory (VmHWM) after the backups, against the verb's
  (ru_maxrss): it should stay within 10 MiB of it.

- A verify of --files small files (100,000; 0 for none) with four pages'
  event streams open: the server's resident memory (VmRSS, sampled every
  0.1 s, and its peak VmHWM) above the idle server's, which should stay
  under 64 MiB, and the time of GET /api/state asked every 0.1 s meanwhile,
  which should stay under 50 ms; then the time to fetch the rows in pages.
  With --unreadable the files are ones that cannot be read (links to the
  process's own memory), each of which the verify says a line of.
- A folder of the same number of entries listed (GET /api/folders) while
  GET /api/state is asked: how long the listing takes, and the state's
  answers meanwhile, which the listing's own thread leaves under 50 ms.

Not a test: run it on demand (a minute or two with the defaults).
"""

import argparse
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import page  # noqa: E402
import verbs  # noqa: E402

BAUD = 57600
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(build, work, runs, idle):
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom = verbs.cartridge(65536, "BENCH PAGE")
        save = random.Random(26).randbytes(8192)
        reader, _ = verbs.backup_reader(t, rom, save, "--baud", str(BAUD))
        port = t.port_args(reader) + ["--baud", str(BAUD)]
        by_verb = []
        for _ in range(runs):
            result = t.command(["backup"] + port, timeout=120)
            assert result.status == 0, result.stderr
            by_verb.append(result.seconds)
        verb_peak = max_rss_of_verb(t, port)
        g = page.gui(t, port)
        through = []
        for _ in range(runs):
            folder = t.new_folder()
            before = g.last_event()
            started = time.monotonic()
            status, _ = g.post("/api/backup", {"folder": folder})
            assert status == 202
            events = g.events(after=before)
            through.append(time.monotonic() - started)
            assert events[-1]["result"]["status"] == 0, events[-1]
        # A page left open on the events, and nothing to do.
        stream = socket.create_connection(("127.0.0.1", g.port))
        stream.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\n%s: %s\r\n\r\n"
                        % (g.host, page.SESSION, g.secret)).encode())
        time.sleep(1)
        cpu_before = cpu_seconds(g.process.pid)
        time.sleep(idle)
        idle_cpu = cpu_seconds(g.process.pid) - cpu_before
        page_peak = peak_kib(g.process.pid)
        stream.close()
        g.quit()
    finally:
        t.close(True)
    verb_s, page_s = statistics.median(by_verb), statistics.median(through)
    print("| run | value |")
    print("|---|---|")
    print("| backup by the verb, median of %d (s) | %.2f |" % (runs, verb_s))
    print("| backup through the page, median of %d (s) | %.2f |" % (runs, page_s))
    print("| page / verb | %.3f |" % (page_s / verb_s))
    print("| server's CPU over %d s idle, a page listening (s) | %.2f |" % (idle, idle_cpu))
    print("| the verb's peak RSS (KiB) | %d |" % verb_peak)
    print("| the server's peak RSS after %d backups (KiB) | %d |" % (runs, page_peak))
    print("| server over verb (KiB) | %d |" % (page_peak - verb_peak))


def kib_of(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def drained_stream(g):
    """Opens a page's event stream and reads it away on a thread of its own."""
    sock = socket.create_connection(("127.0.0.1", g.port))
    sock.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\n%s: %s\r\n\r\n"
                  % (g.host, page.SESSION, g.secret)).encode())

    def drain():
        try:
            while sock.recv(1 << 16):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    return sock


def measure_verify(build, work, files, unreadable):
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        collection = t.new_folder()
        for i in range(files):
            path = os.path.join(collection, "f%06d.gb" % i)
            if unreadable:
                os.symlink("/proc/self/mem", path)
                continue
            with open(path, "wb") as f:
                f.write(bytes([i % 251]) * 256)
        g = page.gui(t)
        g.get("/api/state")
        time.sleep(0.5)
        idle = kib_of(g.process.pid, "VmRSS")
        streams = [drained_stream(g) for _ in range(4)]
        connection = page.http.client.HTTPConnection("127.0.0.1", g.port, timeout=60)
        started = time.monotonic()
        status, _ = g.post("/api/verify", {"folder": collection})
        assert status == 202, status
        rss, asked = [], []
        while True:
            before = time.monotonic()
            connection.request("GET", "/api/state", headers={"Host": g.host,
                                                              page.SESSION: g.secret})
            response = connection.getresponse()
            busy = page.json.loads(response.read())["busy"]
            asked.append(time.monotonic() - before)
            rss.append(kib_of(g.process.pid, "VmRSS"))
            if not busy:
                break
            time.sleep(0.1)
        verify_s = time.monotonic() - started
        peak = kib_of(g.process.pid, "VmHWM")
        started = time.monotonic()
        rows, _ = g.rows(count=1000)
        rows_s = time.monotonic() - started
        assert len(rows) == files, len(rows)
        for sock in streams:
            sock.close()
        connection.close()
        g.quit()
    finally:
        t.close(True)
    asked.sort()
    print("| verify of %d %sfiles, four streams open (s) | %.1f |"
          % (files, "unreadable " if unreadable else "", verify_s))
    print("| the idle server's RSS (KiB) | %d |" % idle)
    print("| its RSS at most while verifying, sampled (KiB) | %d |" % max(rss))
    print("| its peak RSS, VmHWM (KiB) | %d |" % peak)
    print("| peak over idle (MiB; bound 64) | %.1f |" % ((peak - idle) / 1024))
    print("| GET /api/state while verifying: median, p99, most (ms; bound 50) | %.2f, %.2f, %.2f |"
          % (1000 * asked[len(asked) // 2], 1000 * asked[int(len(asked) * 0.99)],
             1000 * asked[-1]))
    print("| the %d rows fetched in pages of 1000 (s) | %.2f |" % (files, rows_s))


def measure_listing(build, work, files):
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        folder = t.new_folder()
        for i in range(files):
            os.close(os.open(os.path.join(folder, "%06d.sav" % i), os.O_CREAT | os.O_WRONLY))
        g = page.gui(t)
        listing = socket.create_connection(("127.0.0.1", g.port))
        connection = page.http.client.HTTPConnection("127.0.0.1", g.port, timeout=60)
        started = time.monotonic()
        listing.sendall(("GET /api/folders?path=%s HTTP/1.1\r\nHost: %s\r\n%s: %s\r\n"
                         "Connection: close\r\n\r\n"
                         % (page.urllib.parse.quote(folder), g.host, page.SESSION,
                            g.secret)).encode())
        asked = []
        listed_s = None
        while listed_s is None:
            before = time.monotonic()
            connection.request("GET", "/api/state", headers={"Host": g.host,
                                                              page.SESSION: g.secret})
            connection.getresponse().read()
            asked.append(time.monotonic() - before)
            readable, _, _ = page.select.select([listing], [], [], 0.01)
            if readable:
                listed_s = time.monotonic() - started
        listing.close()
        connection.close()
        g.quit()
    finally:
        t.close(True)
    print("| a folder of %d entries listed (s) | %.2f |" % (files, listed_s))
    print("| GET /api/state meanwhile: %d answers, the slowest (ms; bound 50) | %.2f |"
          % (len(asked), 1000 * max(asked)))


def max_rss_of_verb(t, port):
    """The verb's peak resident memory in KiB, as /usr/bin/time gives it (a
    child of Python's own would count Python's pages from before its exec)."""
    report = os.path.join(t.new_folder(), "time")
    folder = t.new_folder()
    env = dict(os.environ, TOLLENBRIX_DATA=t.data_folder())
    subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", t.program, "backup"] + port,
                   cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        return int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=int, default=10)
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--unreadable", action="store_true")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="page-bench-") as work:
        if options.runs > 0:
            measure(os.path.abspath(options.build), work, options.runs, options.idle)
        if options.files > 0:
            measure_verify(os.path.abspath(options.build), work, options.files,
                           options.unreadable)
            measure_listing(os.path.abspath(options.build), work, options.files)


if __name__ == "__main__":
    main()
