#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Backup benchmark: whole commands against a reader paced at 57600 baud.

  bench/backup_bench.py [--build DIR] [--runs N]

Times, from the start of the program to its end, dump-rom of a 32 KiB ROM
and backup of a 64 KiB ROM with an 8 KiB save (clean reads, and with the
ROM's first read wrong), each with a DAT that has the ROM and without one,
against what the line allows for the reads made: the 2 s a reader that
resets on open needs, then the bytes' time at the rate. Not a test: run it
on demand (about six minutes with the default three runs).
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


def run(build, work, args, reader_options, rom, save, dat):
    """One run of the program with args against a paced reader of rom and
    save, with a DAT that has rom when dat is true; returns its wall time,
    its exit status and the ROM reads it asked for."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom_path = os.path.join(t.folder, "rom.gb")
        save_path = os.path.join(t.folder, "cart.sav")
        dat_path = os.path.join(t.folder, "gb.dat")
        for path, data in ((rom_path, rom), (save_path, save),
                           (dat_path, verbs.dat_text([("Bench (World)", "Bench (World).gb", rom,
                                                       "verified")]))):
            with open(path, "wb") as f:
                f.write(data)
        reader = t.reader("--rom", rom_path, "--save", save_path, "--baud", str(BAUD),
                          *reader_options)
        dats = ["--dat", dat_path] if dat else ["--no-dat"]
        result = t.command(args + dats + t.port_args(reader) + ["--baud", str(BAUD)],
                           timeout=180)
        reader.stop()
        return result.seconds, result.status, len(reader.times("command READROM"))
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


def line_time(size):
    """The seconds size bytes take at the line's rate."""
    return size * 10 / BAUD


def measure(build, work, runs):
    """Prints the table of the rows, each run runs times in work."""
    rom32 = verbs.cartridge(32768, "BENCH32", kind=0x00, ram_code=0)
    rom64 = verbs.cartridge(65536, "BENCH64")
    save = os.urandom(8192)
    wrong = ["--flaky-rom", "0x4010@1"]
    # Each row: what, the arguments, the reader's options, the ROM, whether
    # the DAT has it, the ROM reads the line's floor counts, the save reads.
    rows = [
        ("dump-rom 32 KiB, the database has it", ["dump-rom", "-o", "x.gb"], [], rom32, True, 1, 0),
        ("dump-rom 32 KiB, no database", ["dump-rom", "-o", "x.gb"], [], rom32, False, 2, 0),
        ("backup 64 KiB + 8 KiB, clean, the database has it", ["backup"], [], rom64, True, 1, 2),
        ("backup 64 KiB + 8 KiB, clean, no database", ["backup"], [], rom64, False, 2, 2),
        ("backup, the ROM's first read wrong, the database has it", ["backup"], wrong, rom64, True,
         2, 2),
        ("backup, the ROM's first read wrong, no database", ["backup"], wrong, rom64, False, 3, 2),
    ]
    print("| command | ROM reads | wall s (median of %d) | floor s | wall / floor | status |" % runs)
    print("|---|---|---|---|---|---|")
    for what, args, reader_options, rom, dat, rom_reads, save_reads in rows:
        walls, statuses, reads = [], set(), set()
        for _ in range(runs):
            wall, status, made = run(build, work, args, reader_options, rom, save, dat)
            walls.append(wall)
            statuses.add(status)
            reads.add(made)
        wall = statistics.median(walls)
        # The 2 s a reader that resets on open needs, then every byte read at the rate.
        floor = 2 + rom_reads * line_time(len(rom)) + save_reads * line_time(len(save))
        print("| %s | %s | %.2f | %.2f | %.3f | %s |" % (
            what, ",".join(str(r) for r in sorted(reads)), wall, floor, wall / floor,
            ",".join(str(s) for s in sorted(statuses))))


if __name__ == "__main__":
    main()
