#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The verbs' memory: each verb run once under /usr/bin/time -v against the
virtual reader, and the whole process's peak resident size as the kernel
counts it (dynamic libraries, the C++ runtime and all).

  bench/verb_memory.py [--build DIR]

Prints one table row per command: its peak resident memory, wall time and
exit status. A few seconds each, about half a minute in all.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from verbs import cartridge  # noqa: E402

TIME = "/usr/bin/time"


def measured(program, args, folder):
    """Runs program with args in folder under /usr/bin/time -v; returns its
    peak resident KiB, wall seconds and exit status."""
    report = os.path.join(folder, "time.txt")
    started = time.monotonic()
    done = subprocess.run([TIME, "-v", "-o", report, program] + args, cwd=folder,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    with open(report) as f:
        peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return peak, seconds, done.returncode


class Reader:
    def __init__(self, binary, folder, *args):
        path_file = os.path.join(folder, "pty-%d" % len(os.listdir(folder)))
        self.process = subprocess.Popen([binary, "--path-file", path_file] + list(args),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(path_file):
            time.sleep(0.01)
        time.sleep(0.05)
        with open(path_file) as f:
            self.path = f.read().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    args = parser.parse_args()
    if not os.path.exists(TIME):
        print("%s is missing (Debian: time)" % TIME)
        return 1
    program = os.path.abspath(os.path.join(args.build, "tollenbrix"))
    reader_binary = os.path.abspath(os.path.join(args.build, "tollenbrix-reader"))
    folder = tempfile.mkdtemp(prefix="verb-memory-")
    try:
        rom = cartridge(1 << 20, "BENCH", rom_code=5)
        rom_path = os.path.join(folder, "cart.gb")
        with open(rom_path, "wb") as f:
            f.write(rom)
        save_path = os.path.join(folder, "mine.sav")
        with open(save_path, "wb") as f:
            f.write(random.Random(3).randbytes(8192))
        reader = Reader(reader_binary, folder, "--rom", rom_path, "--save",
                        os.path.join(folder, "cart.sav"))
        port = ["--port", reader.path]
        rows = [
            ("--help", ["--help"]),
            ("ports", ["ports"]),
            ("config", ["config", "--port", "COM3", "--baud", "57600"]),
            ("header", ["header"] + port),
            ("dump-rom, 1 MiB", ["dump-rom", "--force", "-o", "dump.gb"] + port),
            ("dump-save, 8 KiB", ["dump-save", "--force", "-o", "dump.sav"] + port),
            ("restore, 8 KiB", ["restore", "mine.sav", "--yes", "--no-backup"] + port),
            ("verify, 1 MiB", ["verify", "dump.gb"]),
        ]
        print("| command | peak RSS KiB | wall s | status |")
        print("|---|---|---|---|")
        for name, command in rows:
            peak, seconds, status = measured(program, command, folder)
            print("| %s | %d | %.2f | %d |" % (name, peak, seconds, status))
        # The menu, for comparison: config.ini (the config row's) names port 3.
        report = os.path.join(folder, "menu.txt")
        started = time.monotonic()
        menu = subprocess.run([TIME, "-v", "-o", report, program], cwd=folder, input=b"0\n4\n",
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, TOLLENBRIX_COM3=reader.path))
        seconds = time.monotonic() - started
        with open(report) as f:
            peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                                 f.read()).group(1))
        print("| the menu: header, exit | %d | %.2f | %d |" % (peak, seconds, menu.returncode))
        reader.stop()
    finally:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
