#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of verify over a collection, all in one run: 1,000 ROMs of
256 KiB with 1, 2, 4 and all the machine's threads (--threads), with a DAT
of 100,000 entries and without, beside sha1sum alone and md5sum, sha1sum
and sha256sum one after the other; 10,000 ROMs of 32 KiB (the cost of
opening); one file of 256 MiB (one file gains nothing from a pool); the
DAT zipped against the DAT bare, in Logiqx XML and in clrmamepro text; and
one file of 1 GiB, whose memory must stay bounded. With --before, an older
build runs the one-thread rows too: what the pool must not slow down.

  python3 bench/collection_bench.py [--runs N] [--program build/tollenbrix]
                                    [--before OLD/tollenbrix]

Prints a table of each command's median wall time with the fastest and
slowest run, its peak resident memory and exit status, the ratios the
README quotes beside their bounds, and the machine's load (uptime) before
and after.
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
SMALL_FILES = 10000
SMALL_SIZE = 32 * 1024
LARGE = 256 << 20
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
    with open(os.path.join(folder, "large.gb"), "wb") as f:
        f.write(big)
        f.write(os.urandom(LARGE - len(big)))
    make_small_roms(os.path.join(folder, "small"))


def make_small_roms(folder):
    """10,000 ROMs of 32 KiB with valid headers, each its own bytes: one
    image whose bank 1 begins with the file's number, its global checksum
    mended to fit."""
    os.mkdir(folder)
    base = bytearray(cartridge(SMALL_SIZE, "SMALL", kind=0x00, ram_code=0, seed=7))
    total = (sum(base) - base[0x14E] - base[0x14F]) & 0xFFFF
    old = sum(base[0x4000:0x4004])
    for i in range(SMALL_FILES):
        rom = bytearray(base)
        rom[0x4000:0x4004] = i.to_bytes(4, "little")
        sum_i = (total - old + sum(rom[0x4000:0x4004])) & 0xFFFF
        rom[0x14E], rom[0x14F] = sum_i >> 8, sum_i & 0xFF
        with open(os.path.join(folder, "small %05d.gb" % i), "wb") as f:
            f.write(rom)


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


def threads_name(n):
    return "%d thread%s" % (n, "" if n == 1 else "s")


def median_of(runs):
    walls = sorted(r[0] for r in runs)
    return walls[len(walls) // 2]


def load():
    """The machine's load averages, as uptime gives them."""
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", default="build/tollenbrix")
    parser.add_argument("--before", metavar="PROGRAM",
                        help="an older build, run with one thread beside the program")
    parser.add_argument("--make", metavar="FOLDER", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.make:
        make_files(args.make)
        return 0
    program = os.path.abspath(args.program)
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="collection-bench-") as folder:
        # A child's peak RSS counts its parent's until the exec: the files
        # are made by another process and this one stays small.
        subprocess.run([sys.executable, __file__, "--make", folder], check=True)
        roms = os.path.join(folder, "roms")
        small = os.path.join(folder, "small")
        files = sorted(os.path.join(roms, n) for n in os.listdir(roms))
        small_files = sorted(os.path.join(small, n) for n in os.listdir(small))
        large = os.path.join(folder, "large.gb")
        dat = lambda name: os.path.join(folder, name)  # noqa: E731
        one = files[:1]
        counts = [1, 2, 4, cores]
        threads = lambda n: ["--threads", str(n)]  # noqa: E731
        commands = []
        for n in counts:
            commands += [
                ("verify, 1000 files, no DAT, " + threads_name(n),
                 [program, "verify", roms, "--no-dat"] + threads(n)),
                ("verify, 1000 files, the DAT, " + threads_name(n),
                 [program, "verify", roms, "--dat", dat("gb.dat")] + threads(n)),
            ]
        commands += [
            ("md5sum, 1000 files", ["md5sum"] + files),
            ("sha1sum, 1000 files", ["sha1sum"] + files),
            ("sha256sum, 1000 files", ["sha256sum"] + files),
            ("verify, 1000 files, the DAT zipped, " + threads_name(cores),
             [program, "verify", roms, "--dat", dat("gb.zip")]),
        ]
        commands += [("verify, 10000 files of 32 KiB, no DAT, " + threads_name(n),
                      [program, "verify", small, "--no-dat"] + threads(n)) for n in counts]
        commands += [
            ("sha1sum, 10000 files of 32 KiB", ["sha1sum"] + small_files),
            ("verify, a file of 256 MiB, no DAT", [program, "verify", large, "--no-dat"]),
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
        if args.before:
            before = os.path.abspath(args.before)
            commands += [
                ("before: verify, 1000 files, no DAT", [before, "verify", roms, "--no-dat"]),
                ("before: verify, 1000 files, the DAT",
                 [before, "verify", roms, "--dat", dat("gb.dat")]),
                ("before: verify, 10000 files of 32 KiB, no DAT",
                 [before, "verify", small, "--no-dat"]),
                ("before: verify, a file of 256 MiB, no DAT", [before, "verify", large, "--no-dat"]),
            ]
        for _, command in commands:
            run(command)  # the page cache holds every file before the first measure
        load_before = load()
        measured = {name: [] for name, _ in commands}
        for _ in range(args.runs):
            for name, command in commands:
                # A run of one file takes a tenth of a second, which other work on
                # the machine sways: it is run five times as often.
                for _ in range(ONE_FILE_REPEATS if ", 1 file, " in name else 1):
                    measured[name].append(run(command))
        load_after = load()
        size = lambda name: os.path.getsize(dat(name)) / 2**20  # noqa: E731
        print("%d files of %d KiB, %d of %d KiB, one of %d MiB; DATs of %d entries: XML %.1f MiB "
              "(zipped %.1f MiB), clrmamepro %.1f MiB (zipped %.1f MiB), XML with SHA-256 %.1f "
              "MiB; %d runs (of one file, five times as many); %d cores"
              % (FILES, FILE_SIZE // 1024, SMALL_FILES, SMALL_SIZE // 1024, LARGE >> 20, ENTRIES,
                 size("gb.dat"), size("gb.zip"), size("gb-clrmamepro.dat"),
                 size("gb-clrmamepro.zip"), size("gb-sha256.dat"), args.runs, cores))
        print("load before: %s\nload after:  %s" % (load_before, load_after))
        print("| command | median wall s | fastest | slowest | peak RSS KiB | exit |")
        print("|---|---|---|---|---|---|")
        median = {}
        peak = {}
        for name, _ in commands:
            runs = measured[name]
            median[name] = median_of(runs)
            peak[name] = max(r[1] for r in runs)
            print("| %s | %.3f | %.3f | %.3f | %d | %s |"
                  % (name, median[name], min(r[0] for r in runs), max(r[0] for r in runs),
                     peak[name], ",".join(sorted({str(r[2]) for r in runs}))))
        sha1 = median["sha1sum, 1000 files"]
        tools = sum(median[t + "sum, 1000 files"] for t in ("md5", "sha1", "sha256"))
        for n in counts:
            alone = median["verify, 1000 files, no DAT, " + threads_name(n)]
            with_dat = median["verify, 1000 files, the DAT, " + threads_name(n)]
            print("%s: 1000 files / sha1sum %.2f, / the three tools %.2f; the DAT / "
                  "without %.2f; 10000 files / sha1sum %.2f"
                  % (threads_name(n), alone / sha1, alone / tools, with_dat / alone,
                     median["verify, 10000 files of 32 KiB, no DAT, " + threads_name(n)]
                     / median["sha1sum, 10000 files of 32 KiB"]))
        print("bounds: with four cores or more, all threads / sha1sum at most 0.35; the DAT / "
              "without at most 1.1")
        if args.before:
            for now, then in (("verify, 1000 files, no DAT, 1 thread",
                               "before: verify, 1000 files, no DAT"),
                              ("verify, 1000 files, the DAT, 1 thread",
                               "before: verify, 1000 files, the DAT"),
                              ("verify, 10000 files of 32 KiB, no DAT, 1 thread",
                               "before: verify, 10000 files of 32 KiB, no DAT"),
                              ("verify, a file of 256 MiB, no DAT",
                               "before: verify, a file of 256 MiB, no DAT")):
                print("%s / before: %.3f (bound 1.0%s), peak %d against %d KiB"
                      % (now, median[now] / median[then],
                         "5" if "256 MiB" in now else "", peak[now], peak[then]))
        for kind in ("the DAT", "the clrmamepro DAT"):
            print("%s zipped / bare (one file): %.2f (bound 1.2)" % (
                kind, median["verify, 1 file, %s zipped" % kind]
                / median["verify, 1 file, %s bare" % kind]))
        base = peak["verify, 1 file, no DAT"]
        print("memory of the DAT over the same files without it, one thread: %d KiB (bound 10240)"
              % (peak["verify, 1000 files, the DAT, 1 thread"]
                 - peak["verify, 1000 files, no DAT, 1 thread"]))
        print("memory of %d threads over one, 1000 files: %d KiB"
              % (cores, peak["verify, 1000 files, no DAT, " + threads_name(cores)]
                 - peak["verify, 1000 files, no DAT, 1 thread"]))
        print("memory of a DAT with SHA-256 too over the program's own (%d KiB): %d KiB, "
              "against the DAT without it: %d KiB"
              % (base, peak["verify, 1 file, a DAT with SHA-256 too"] - base,
                 peak["verify, 1 file, the DAT bare"] - base))
        print("memory of the 256 MiB file: %d KiB; of the 1 GiB file over the program's own: "
              "%d KiB" % (peak["verify, a file of 256 MiB, no DAT"],
                          peak["verify, a file of 1 GiB, no DAT"] - base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
