#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The page's benchmark: a backup through tollenbrix gui against the same
backup by the verb, the server's CPU while it idles, and its memory.

  bench/page_bench.py [--build DIR] [--runs N] [--idle SECONDS]

- The backup of a 64 KiB ROM with an 8 KiB save, the reader paced at 57600
  baud: the verb from its start to its end, the page from the POST that
  starts it to the event that ends it (the server started before). The page
  should take at most 1.02 of the verb's time.
- The server's CPU time (user and system, from /proc) over --idle seconds
  with a page's event stream open and no job, after a backup: it should be 0.
- Its peak resident memory (VmHWM) after the backups, against the verb's
  (ru_maxrss): it should stay within 10 MiB of it.

Not a test: run it on demand (about a minute with the default three runs).
"""

import argparse
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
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
        stream.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n"
                        % (g.host, g.cookie)).encode())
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
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="page-bench-") as work:
        measure(os.path.abspath(options.build), work, options.runs, options.idle)


if __name__ == "__main__":
    main()
