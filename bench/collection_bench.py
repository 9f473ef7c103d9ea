#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of verify over a collection: 1,000 ROMs of 256 KiB against a DAT
of 100,000 entries, beside the same files read and hashed without the DAT
and beside md5sum, sha1sum and sha256sum, all in one run; the DAT zipped
against the DAT bare, in Logiqx XML and in clrmamepro text; and one file of
1 GiB, whose memory must stay bounded.

  python3 bench/collection_bench.py [--runs N] [--program build/tollenbrix]

Prints a table of each command's median wall time and peak resident memory,
and the ratios the README quotes beside their bounds.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from bench_files import collection_dat  # noqa: E402
from verbs import cartridge  # noqa: E402

FILES = 1000
FILE_SIZE = 256 * 1024
ENTRIES = 100000
BIG = 1 << 30
ONE_FILE_REPEATS = 5
# The DATs, by file: (its format's options, zipped too)
DATS = {"gb.dat": ({}, True), "gb-clrmamepro.dat": ({"clrmamepro": True}, True),
        "gb-sha256.dat": ({"sha256": True}, False)}


def make_rom(seed):
    """A 256 KiB MBC1 image of random bytes with a header the console accepts."""
    return cartridge(FILE_SIZE, "BENCH %05d" % seed, seed=seed)


def make_files(folder):
    """The collection, the DATs (bare and zipped) and the 1 GiB file."""
    roms = os.path.join(folder, "roms")
    os.mkdir(roms)
    known = {}
    for i in range(FILES):
        rom = make_rom(i)
        with open(os.path.join(roms, "game %04d.gb" % i), "wb") as f:
            f.write(rom)
        known[ENTRIES * i // FILES] = ("Bench %04d (World)" % i, rom)
    for name, (options, zipped) in DATS.items():
        text = collection_dat(ENTRIES, known, **options)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)
        if zipped:
            with zipfile.ZipFile(os.path.join(folder, name[:-4] + ".zip"), "w",
                                 zipfile.ZIP_DEFLATED) as z:
                z.writestr("Nintendo - Game Boy (20261220-000000).dat", text)
    big = make_rom(FILES)
    with open(os.path.join(folder, "big.gb"), "wb") as f:
        f.write(big[:FILE_SIZE])
        f.truncate(BIG)


def run(command):
    """Runs the command; returns its wall time, peak RSS in KiB and exit status.
    GNU time (Debian: time) measures the memory: a child of this process
    would count this process's memory until its exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        wall = time.monotonic() - start
        return wall, int(peak.read().split()[-1]), status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", default="build/tollenbrix")
    parser.add_argument("--make", metavar="FOLDER", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.make:
        make_files(args.make)
        return 0
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory(prefix="collection-bench-") as folder:
        # A child's peak RSS counts its parent's until the exec: the files
        # are made by another process and this one stays small.
        subprocess.run([sys.executable, __file__, "--make", folder], check=True)
        roms = os.path.join(folder, "roms")
        files = sorted(os.path.join(roms, n) for n in os.listdir(roms))
        dat = lambda name: os.path.join(folder, name)  # noqa: E731
        one = files[:1]
        commands = [
            ("verify, 1000 files, the DAT", [program, "verify", roms, "--dat", dat("gb.dat")]),
            ("verify, 1000 files, the DAT zipped",
             [program, "verify", roms, "--dat", dat("gb.zip")]),
            ("verify, 1000 files, no DAT", [program, "verify", roms, "--no-dat"]),
            ("md5sum, 1000 files", ["md5sum"] + files),
            ("sha1sum, 1000 files", ["sha1sum"] + files),
            ("sha256sum, 1000 files", ["sha256sum"] + files),
            ("verify, 1 file, the DAT bare", [program, "verify"] + one + ["--dat", dat("gb.dat")]),
            ("verify, 1 file, the DAT zipped",
             [program, "verify"] + one + ["--dat", dat("gb.zip")]),
            ("verify, 1 file, the clrmamepro DAT bare",
             [program, "verify"] + one + ["--dat", dat("gb-clrmamepro.dat")]),
            ("verify, 1 file, the clrmamepro DAT zipped",
             [program, "verify"] + one + ["--dat", dat("gb-clrmamepro.zip")]),
            ("verify, 1 file, a DAT with SHA-256 too",
             [program, "verify"] + one + ["--dat", dat("gb-sha256.dat")]),
            ("verify, 1 file, no DAT", [program, "verify"] + one + ["--no-dat"]),
            ("verify, a file of 1 GiB, no DAT", [program, "verify",
                                                 os.path.join(folder, "big.gb"), "--no-dat"]),
        ]
        for _, command in commands:
            run(command)  # the page cache holds every file before the first measure
        measured = {name: [] for name, _ in commands}
        for _ in range(args.runs):
            for name, command in commands:
                # A run of one file takes a tenth of a second, which other work on
                # the machine sways: it is run five times as often.
                for _ in range(ONE_FILE_REPEATS if ", 1 file, " in name else 1):
                    measured[name].append(run(command))
        size = lambda name: os.path.getsize(dat(name)) / 2**20  # noqa: E731
        print("%d files of %d KiB, DATs of %d entries: XML %.1f MiB (zipped %.1f MiB), "
              "clrmamepro %.1f MiB (zipped %.1f MiB), XML with SHA-256 %.1f MiB; %d runs "
              "(of one file, five times as many)"
              % (FILES, FILE_SIZE // 1024, ENTRIES, size("gb.dat"), size("gb.zip"),
                 size("gb-clrmamepro.dat"), size("gb-clrmamepro.zip"), size("gb-sha256.dat"),
                 args.runs))
        print("| command | median wall s | peak RSS KiB | exit |")
        print("|---|---|---|---|")
        median = {}
        for name, _ in commands:
            walls = sorted(r[0] for r in measured[name])
            median[name] = walls[len(walls) // 2]
            print("| %s | %.3f | %d | %s |" % (name, median[name],
                                               max(r[1] for r in measured[name]),
                                               ",".join(sorted({str(r[2]) for r in measured[name]}))))
        peak = {name: max(r[1] for r in measured[name]) for name, _ in commands}
        base = peak["verify, 1 file, no DAT"]
        files_base = peak["verify, 1000 files, no DAT"]
        tools = sum(median[t + "sum, 1000 files"] for t in ("md5", "sha1", "sha256"))
        print("verify without a DAT (four digests) / md5sum + sha1sum + sha256sum: %.2f "
              "(bound 1.1; %.3f s against %.3f s)"
              % (median["verify, 1000 files, no DAT"] / tools, median["verify, 1000 files, no DAT"],
                 tools))
        print("verify with the DAT / without: %.2f" % (
            median["verify, 1000 files, the DAT"] / median["verify, 1000 files, no DAT"]))
        for kind in ("the DAT", "the clrmamepro DAT"):
            print("%s zipped / bare (one file): %.2f (bound 1.2)" % (
                kind, median["verify, 1 file, %s zipped" % kind]
                / median["verify, 1 file, %s bare" % kind]))
        for kind in ("the DAT", "the DAT zipped"):
            print("memory of %s over the same files without it: %d KiB (bound 10240)"
                  % (kind, peak["verify, 1000 files, %s" % kind] - files_base))
        print("memory of a DAT with SHA-256 too over the program's own (%d KiB): %d KiB, "
              "against the DAT without it: %d KiB"
              % (base, peak["verify, 1 file, a DAT with SHA-256 too"] - base,
                 peak["verify, 1 file, the DAT bare"] - base))
        print("memory of the 1 GiB file over the program's own: %d KiB"
              % (peak["verify, a file of 1 GiB, no DAT"] - base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
