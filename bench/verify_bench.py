#!/usr/bin/env python3
"""Benchmark of the verify check: an 8 MiB ROM with a valid header against a
DAT of 100,000 entries, the ROM's own entry in the middle. Prints the wall
time and the peak resident memory of each run.

  python3 bench/verify_bench.py [--runs N] [-- COMMAND...]

COMMAND is the program and its arguments, with {rom} and {dat} standing for
the two files; by default: build/tollenbrix verify {rom} --dat {dat}
"""

import argparse
import hashlib
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
import zlib

ROM_SIZE = 8 << 20
ENTRIES = 100000
LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E")
DEFAULT_COMMAND = ["build/tollenbrix", "verify", "{rom}", "--dat", "{dat}"]


def make_rom():
    """An 8 MiB MBC5 image of random bytes with a header the console accepts."""
    rom = bytearray(random.Random(20261220).randbytes(ROM_SIZE))
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])
    rom[0x104:0x134] = LOGO
    rom[0x134:0x144] = b"VERIFY BENCH".ljust(16, b"\0")
    rom[0x144:0x147] = bytes(3)
    rom[0x147] = 0x1B  # MBC5+RAM+BATTERY
    rom[0x148] = 0x08  # 8 MiB
    rom[0x149] = 0x03  # 32 KiB
    rom[0x14A:0x14D] = bytes([0x01, 0x33, 0x00])
    check = 0
    for b in rom[0x134:0x14D]:
        check = (check - b - 1) & 0xFF
    rom[0x14D] = check
    total = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
    rom[0x14E] = total >> 8
    rom[0x14F] = total & 0xFF
    return bytes(rom)


def write_dat(f, rom):
    """Writes a DAT in the shape No-Intro writes, with the ROM's entry at its middle."""
    rng = random.Random(7)
    head = ['<?xml version="1.0"?>',
             '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
             '"http://www.logiqx.com/Dats/datafile.dtd">',
             "<datafile>", "\t<header>", "\t\t<name>Nintendo - Game Boy</name>",
             "\t\t<description>Nintendo - Game Boy</description>",
             "\t\t<version>20261220-000000</version>", "\t</header>"]
    f.write(("\n".join(head) + "\n").encode())
    for i in range(ENTRIES):
        if i == ENTRIES // 2:
            name = "Verify Bench (World)"
            size = len(rom)
            crc = "%08x" % zlib.crc32(rom)
            md5 = hashlib.md5(rom).hexdigest()
            sha1 = hashlib.sha1(rom).hexdigest()
        else:
            name = "Game %05d &amp; Friends (Europe) (En,Fr,De)" % i
            size = 32768 << rng.randrange(9)
            crc = "%08x" % rng.getrandbits(32)
            md5 = "%032x" % rng.getrandbits(128)
            sha1 = "%040x" % rng.getrandbits(160)
        f.write(('\t<game name="%s">\n\t\t<description>%s</description>\n'
                 '\t\t<rom name="%s.gb" size="%d" crc="%s" md5="%s" sha1="%s" status="verified"/>\n'
                 '\t</game>\n' % (name, name, name, size, crc, md5, sha1)).encode())
    f.write(b"</datafile>\n")


def paths(folder):
    return os.path.join(folder, "bench.gb"), os.path.join(folder, "bench.dat")


def make_files(folder):
    rom_path, dat_path = paths(folder)
    rom = make_rom()
    with open(rom_path, "wb") as f:
        f.write(rom)
    with open(dat_path, "wb") as f:
        write_dat(f, rom)


def run(command):
    """Runs the command; returns its wall time, peak RSS in KiB, status and output."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.stdout.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss, process.returncode, output.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--make", metavar="FOLDER", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="*", help="the program and its arguments")
    args = parser.parse_args()
    template = args.command or DEFAULT_COMMAND

    if args.make:
        make_files(args.make)
        return 0

    with tempfile.TemporaryDirectory(prefix="verify-bench-") as folder:
        # A child's peak RSS counts its parent's until the exec, so the files
        # are made by another process and this one stays small.
        subprocess.run([sys.executable, __file__, "--make", folder], check=True)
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
        print("median wall %.3f s, peak RSS %d KiB (the measuring process's own: %d KiB)" % (
            walls[len(walls) // 2], max(r[1] for r in results),
            resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
        failed = [r for r in results if r[2] != 0 or "Good dump" not in r[3]]
        if failed:
            print("the check did not find the ROM good in %d runs" % len(failed))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
