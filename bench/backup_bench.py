#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Backup benchmark: whole commands against a reader paced at 57600 baud.

  bench/backup_bench.py [--build DIR] [--runs N]

Times, from the start of the program to its end, dump-rom of a 32 KiB ROM
and backup of a 64 KiB ROM with an 8 KiB save (clean reads, and with one
ROM read wrong), against what the line allows: the 2 s a reader that resets
on open needs, then the bytes' time at the rate. Not a test: run it on
demand (about a minute and a half with the default three runs).
"""

import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import verbs  # noqa: E402

BAUD = 57600


def run(build, work, args, reader_options, rom, save):
    """One run of the program with args against a paced reader of rom and
    save; returns its wall time and exit status."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom_path = os.path.join(t.folder, "rom.gb")
        save_path = os.path.join(t.folder, "cart.sav")
        for path, data in ((rom_path, rom), (save_path, save)):
            with open(path, "wb") as f:
                f.write(data)
        reader = t.reader("--rom", rom_path, "--save", save_path, "--baud", str(BAUD),
                          *reader_options)
        result = t.command(args + t.port_args(reader) + ["--baud", str(BAUD)], timeout=120)
        return result.seconds, result.status
    finally:
        t.close(True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    with tempfile.TemporaryDirectory(prefix="backup-bench-") as work:
        measure(build, work, options.runs)


def measure(build, work, runs):
    """Prints the table of the rows, each run runs times in work."""
    rom32 = verbs.cartridge(32768, "BENCH32", kind=0x00, ram_code=0)
    rom64 = verbs.cartridge(65536, "BENCH64")
    save = os.urandom(8192)
    rows = [
        ("dump-rom 32 KiB", ["dump-rom", "-o", "x.gb"], [], rom32,
         2 + len(rom32) * 10 / BAUD + 0.15),
        ("backup 64 KiB + 8 KiB, clean", ["backup"], [], rom64,
         2 + (len(rom64) + 2 * len(save)) * 10 / BAUD),
        ("backup, one ROM read wrong", ["backup"], ["--flaky-rom", "0x4010@1"], rom64,
         2 + (2 * len(rom64) + 2 * len(save)) * 10 / BAUD),
    ]
    print("| command | line | wall s (median of %d) | bound s | wall / bound | status |" % runs)
    print("|---|---|---|---|---|---|")
    for what, args, reader_options, rom, bound in rows:
        walls, statuses = [], set()
        for _ in range(runs):
            wall, status = run(build, work, args, reader_options, rom, save)
            walls.append(wall)
            statuses.add(status)
        wall = statistics.median(walls)
        print("| %s | %d baud | %.2f | %.2f | %.3f | %s |" % (
            what, BAUD, wall, bound, wall / bound, ",".join(str(s) for s in sorted(statuses))))


if __name__ == "__main__":
    main()
