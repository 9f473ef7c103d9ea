#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of verify over a collection: 1,000 ROMs of 256 KiB against a DAT
of 100,000 entries, beside the same files read and hashed without the DAT
and beside sha1sum, all in one run; the DAT zipped against the DAT bare; and
one file of 1 GiB, whose memory must stay bounded.

  python3 bench/collection_bench.py [--runs N] [--program build/tollenbrix]

Prints a table of each command's median wall time and peak resident memory,
and the ratios the README quotes.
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


def make_rom(seed):
    """A 256 KiB MBC1 image of random bytes with a header the console accepts."""
    return cartridge(FILE_SIZE, "BENCH %05d" % seed, seed=seed)


def make_files(folder):
    """The collection, the DAT (bare and zipped) and the 1 GiB file."""
    roms = os.path.join(folder, "roms")
    os.mkdir(roms)
    known = {}
    for i in range(FILES):
        rom = make_rom(i)
        with open(os.path.join(roms, "game %04d.gb" % i), "wb") as f:
            f.write(rom)
        known[ENTRIES * i // FILES] = ("Bench %04d (World)" % i, rom)
    text = collection_dat(ENTRIES, known)
    with open(os.path.join(folder, "gb.dat"), "wb") as f:
        f.write(text)
    with zipfile.ZipFile(os.path.join(folder, "gb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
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
        dat, dat_zip = os.path.join(folder, "gb.dat"), os.path.join(folder, "gb.zip")
        one = files[:1]
        commands = [
            ("verify, 1000 files, the DAT", [program, "verify", roms, "--dat", dat]),
            ("verify, 1000 files, no DAT", [program, "verify", roms, "--no-dat"]),
            ("sha1sum, 1000 files", ["sha1sum"] + files),
            ("verify, 1 file, the DAT bare", [program, "verify"] + one + ["--dat", dat]),
            ("verify, 1 file, the DAT zipped", [program, "verify"] + one + ["--dat", dat_zip]),
            ("verify, 1 file, no DAT", [program, "verify"] + one + ["--no-dat"]),
            ("verify, a file of 1 GiB, no DAT", [program, "verify",
                                                 os.path.join(folder, "big.gb"), "--no-dat"]),
        ]
        for _, command in commands:
            run(command)  # the page cache holds every file before the first measure
        measured = {name: [] for name, _ in commands}
        for _ in range(args.runs):
            for name, command in commands:
                measured[name].append(run(command))
        print("%d files of %d KiB, DAT of %d entries in %.1f MiB (zipped %.1f MiB), %d runs"
              % (FILES, FILE_SIZE // 1024, ENTRIES, os.path.getsize(dat) / 2**20,
                 os.path.getsize(dat_zip) / 2**20, args.runs))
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
        print("verify with the DAT / without: %.2f" % (
            median["verify, 1000 files, the DAT"] / median["verify, 1000 files, no DAT"]))
        print("verify with the DAT / sha1sum: %.2f" % (
            median["verify, 1000 files, the DAT"] / median["sha1sum, 1000 files"]))
        print("DAT zipped / bare (one file): %.2f" % (
            median["verify, 1 file, the DAT zipped"] / median["verify, 1 file, the DAT bare"]))
        print("memory over the program's own (%d KiB): %d KiB, against the DAT (%d KiB) plus "
              "one file (%d KiB)" % (base, peak["verify, 1000 files, the DAT"] - base,
                                     os.path.getsize(dat) // 1024, FILE_SIZE // 1024))
        print("memory of the 1 GiB file over the program's own: %d KiB"
              % (peak["verify, a file of 1 GiB, no DAT"] - base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
