#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of the verify check: an 8 MiB ROM with a valid header against a
DAT of 100,000 entries, the ROM's own entry in the middle. Prints the wall
time and the peak resident memory of each run.

  python3 bench/verify_bench.py [--runs N] [-- COMMAND...]

COMMAND is the program and its arguments, with {rom} and {dat} standing for
the two files; by default: build/tollenbrix verify {rom} --dat {dat}
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from bench_files import collection_dat  # noqa: E402
from verbs import cartridge  # noqa: E402

ROM_SIZE = 8 << 20
ENTRIES = 100000
DEFAULT_COMMAND = ["build/tollenbrix", "verify", "{rom}", "--dat", "{dat}"]


def paths(folder):
    return os.path.join(folder, "bench.gb"), os.path.join(folder, "bench.dat")


def make_files(folder):
    rom_path, dat_path = paths(folder)
    # An 8 MiB MBC5 cartridge with 32 KiB of battery RAM.
    rom = cartridge(ROM_SIZE, "VERIFY BENCH", kind=0x1B, ram_code=0x03, seed=20261220)
    with open(rom_path, "wb") as f:
        f.write(rom)
    with open(dat_path, "wb") as f:
        f.write(collection_dat(ENTRIES, {ENTRIES // 2: ("Verify Bench (World)", rom)}))


def run(command):
    """Runs the command; returns its wall time, peak RSS in KiB, status and output.
    The peak comes from /usr/bin/time: a child's own ru_maxrss counts this
    process's memory until its exec."""
    with tempfile.NamedTemporaryFile(prefix="verify-bench-peak-") as peak:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        wall = time.monotonic() - start
        rss = int(open(peak.name).read().split()[-1])
    return wall, rss, done.returncode, done.stdout.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("command", nargs="*", help="the program and its arguments")
    args = parser.parse_args()
    template = args.command or DEFAULT_COMMAND

    with tempfile.TemporaryDirectory(prefix="verify-bench-") as folder:
        make_files(folder)
        rom_path, dat_path = paths(folder)
        command = [part.format(rom=rom_path, dat=dat_path) for part in template]
        print("ROM %d bytes, DAT %d entries in %.1f MiB" % (
            os.path.getsize(rom_path), ENTRIES, os.path.getsize(dat_path) / 2**20))
        print("command: %s" % " ".join(template))

        results = [run(command) for _ in range(args.runs)]
        print(results[0][3], end="")
        print("| run | wall s | peak RSS KiB | exit |")
        print("|---|---|---|---|")
        for i, (wall, rss, status, _) in enumerate(results, 1):
            print("| %d | %.3f | %d | %d |" % (i, wall, rss, status))
        walls = sorted(r[0] for r in results)
        print("median wall %.3f s, peak RSS %d KiB" % (walls[len(walls) // 2],
                                                    max(r[1] for r in results)))
        failed = [r for r in results if r[2] != 0 or "Good dump" not in r[3]]
        if failed:
            print("the check did not find the ROM good in %d runs" % len(failed))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
