#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Transfer benchmark: the real program against the virtual reader.

  bench/transfer_bench.py [--build DIR] [--quick]

Prints a table of ROM dumps (through the menu and through dump-rom),
restores and a verify with a large DAT: wall time against what the line and
the protocol allow, CPU time and peak memory of the program. Not a test:
run it on demand (about four minutes; --quick leaves out the 1 MiB dump at
57600 baud, which alone takes three).
"""

import argparse
import os
import platform
import random
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import verbs  # noqa: E402
from bench_files import collection_dat  # noqa: E402
from texts import FINISHED, dumping_rom, writing_ram  # noqa: E402

SILENCE = harness.SILENCE
KIB = 1024
MIB = 1024 * 1024


class PeakMemory:
    """Follows a running program's peak resident memory (VmHWM, KiB). The
    kernel's own figure for a child also counts the interpreter that forked
    it, so it is read from the program itself while it runs."""

    def __init__(self, process, every=0.05):
        self.pid = process.pid
        self.every = every
        self.peak = 0
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        while True:
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak = max(self.peak, int(line.split()[1]))
            except OSError:
                return
            time.sleep(self.every)


def run_measured(t, reader, inputs, config):
    """Runs the program; returns its result, CPU seconds and peak KiB."""
    running = t.start(reader, inputs, config=config)
    memory = PeakMemory(running.process)
    result = running.finish()
    usage = result.usage
    return result, usage.ru_utime + usage.ru_stime, memory.peak


def progress_span(result, message):
    """Seconds from message to the last progress mark, and from there to
    "Finished": the transfer itself and the silence that ended it."""
    output = result.output
    start = output.time_of(message)
    raw = output.raw
    end = raw.rfind(b"\nFinished")
    last = max(raw.rfind(b"#", 0, end), raw.rfind(b"K", 0, end))
    last_time = next(t for t, length in output.arrivals if length > last)
    return last_time - start, output.time_of(FINISHED) - last_time


def write_rom(t, size):
    """A ROM image of size bytes with a header a real cartridge would have,
    in the scenario's folder: its bytes and path."""
    rom = verbs.cartridge(size, "BENCH", seed=size)
    path = os.path.join(t.folder, "rom.gb")
    with open(path, "wb") as f:
        f.write(rom)
    return rom, path


def dump_row(build, work, size, baud):
    """One ROM dump of size bytes, the reader paced at baud (0: unpaced)."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom, path = write_rom(t, size)
        args = ["--rom", path] + (["--baud", str(baud)] if baud else [])
        config = harness.config_for(3, baud or 1000000)
        result, cpu, rss = run_measured(t, t.reader(*args), ["1", "4"], config)
        if result.file(".gb") != rom:
            raise harness.ScenarioFailure("the %d-byte dump is not the ROM" % size)
        wall = result.seconds_between(dumping_rom(".gb"), FINISHED)
        transfer, silence = progress_span(result, dumping_rom(".gb"))
        row = {"what": "ROM dump %s" % size_text(size), "wall": wall, "silence": silence,
               "cpu": cpu, "rss": rss}
        if baud:
            limit = size * 10 / baud + SILENCE
            row.update(line="%d baud" % baud, bound=limit, ratio=wall / limit)
        else:
            row.update(line="unpaced", rate=size / MIB / transfer)
        return row
    finally:
        t.close(True)


def verb_dump_row(build, work, size, baud):
    """One "tollenbrix dump-rom" of size bytes, the reader paced at baud: from
    the command reaching the reader to the verify block, which comes once
    the dump has ended. A DAT that has the ROM ends it at one read, as the
    menu's one dump."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom, path = write_rom(t, size)
        dat = os.path.join(t.folder, "gb.dat")
        with open(dat, "wb") as f:
            f.write(verbs.dat_text([("Bench (World)", "Bench (World).gb", rom, "verified")]))
        reader = t.reader("--rom", path, "--baud", str(baud))
        memory = {}
        result = t.command(["dump-rom", "--baud", str(baud), "-o", "dump.gb", "--dat", dat]
                           + t.port_args(reader), timeout=600,
                           on_start=lambda p: memory.update(peak=PeakMemory(p)))
        reader.stop()
        if result.file("dump.gb") != rom:
            raise harness.ScenarioFailure("the %d-byte dump is not the ROM" % size)
        wall = result.output.arrivals[0][0] - reader.times("command READROM")[0]
        limit = size * 10 / baud + SILENCE
        return {"what": "dump-rom %s" % size_text(size), "line": "%d baud" % baud, "wall": wall,
                "bound": limit, "ratio": wall / limit, "cpu": result.cpu,
                "rss": memory["peak"].peak}
    finally:
        t.close(True)


def verify_row(build, work):
    """"tollenbrix verify" of an 8 MiB ROM with a DAT of 100,000 entries."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        rom = verbs.cartridge(8 * MIB, "BIG", kind=0x1B, rom_code=8)
        rom_path = os.path.join(t.folder, "big.gb")
        with open(rom_path, "wb") as f:
            f.write(rom)
        dat_path = os.path.join(t.folder, "big.dat")
        with open(dat_path, "wb") as f:
            f.write(collection_dat(100000, {50000: ("Big Game (World)", rom)}))
        memory = {}
        result = t.command(["verify", rom_path, "--dat", dat_path],
                           on_start=lambda p: memory.update(peak=PeakMemory(p, every=0.001)))
        if result.status != 0 or "Database... Big Game" not in result.stdout:
            raise harness.ScenarioFailure("verify did not find the ROM:\n" + result.stdout)
        return {"what": "verify 8 MiB, DAT of 100,000", "line": "", "wall": result.seconds,
                "cpu": result.cpu, "rss": memory["peak"].peak}
    finally:
        t.close(True)


def restore_row(build, work, size, baud):
    """One restore of a size-byte save file on a line at baud."""
    t = harness.Scenario("native", os.path.join(build, "tollenbrix"),
                         os.path.join(build, "tollenbrix-reader"), work)
    try:
        save = random.Random(size).randbytes(size)
        # The restore writes as much as the header's RAM-size code says.
        ram_code = {8 * KIB: 2, 32 * KIB: 3, 128 * KIB: 4, 64 * KIB: 5}[size]
        reader = t.reader("--ram-size", str(size), "--baud", str(baud), "--header",
                          "BENCH\\r\\n27\\r\\n0\\r\\n%d\\r\\n" % ram_code)
        running = t.start(reader, ["0", "3", "y", "4"], config=harness.config_for(3, baud))
        memory = PeakMemory(running.process)
        with open(os.path.join(running.folder, "BENCH.sav"), "wb") as f:
            f.write(save)
        result = running.finish(stop_reader=False)
        cpu = result.usage.ru_utime + result.usage.ru_stime
        rss = memory.peak
        # The pseudo-terminal holds some KiB: the reader may still be taking them.
        sent = b"HEADER\nWRITERAM\n" + save
        reader.wait_received(len(sent), 60)
        reader.stop()
        if reader.received != sent:
            raise harness.ScenarioFailure("the reader did not get the %d-byte save" % size)
        # Until the last byte reached the reader: the log and the output share a clock.
        wall = reader.times("data")[-1] - result.output.time_of(writing_ram("BENCH.sav"))
        blocks = size // 64
        minimum = 0.5 + blocks * (0.005 + 640 / baud)
        return {"what": "restore %s" % size_text(size), "line": "%d baud" % baud, "wall": wall,
                "bound": minimum, "ratio": wall / minimum, "cpu": cpu, "rss": rss}
    finally:
        t.close(True)


def size_text(size):
    return "%d MiB" % (size // MIB) if size >= MIB else "%d KiB" % (size // KIB)


def print_table(rows):
    print("| transfer | line | wall s | bound s | wall / bound | drain MiB/s | end silence s "
          "| program CPU s | peak RSS KiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %s | %.2f | %s | %s | %s | %s | %.2f | %d |" % (
            row["what"], row["line"], row["wall"],
            "%.2f" % row["bound"] if "bound" in row else "",
            "%.3f" % row["ratio"] if "ratio" in row else "",
            "%.1f" % row["rate"] if "rate" in row else "",
            "%.2f" % row["silence"] if "silence" in row else "",
            row["cpu"], row["rss"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness.EXIT_TIMEOUT = harness.PROMPT_TIMEOUT = 600.0
    work = tempfile.mkdtemp(prefix="tollenbrix-bench-")

    # The slow paced dump waits on the line, not the CPU: it runs beside the rest.
    slow = {}
    thread = None
    if not args.quick:
        def run_slow():
            slow["row"] = dump_row(build, work, MIB, 57600)
        thread = threading.Thread(target=run_slow)
        thread.start()

    rows = [dump_row(build, work, 32 * KIB, 57600),
            verb_dump_row(build, work, 32 * KIB, 57600),
            dump_row(build, work, 32 * KIB, 1000000),
            verb_dump_row(build, work, 32 * KIB, 1000000),
            dump_row(build, work, 256 * KIB, 1000000),
            dump_row(build, work, MIB, 1000000),
            verb_dump_row(build, work, MIB, 1000000)]
    rows += [dump_row(build, work, n * MIB, 0) for n in (1, 4, 8)]
    rows += [restore_row(build, work, size, baud)
             for size in (8 * KIB, 128 * KIB) for baud in (57600, 1000000)]
    rows.append(verify_row(build, work))
    if thread is not None:
        thread.join()
        rows.insert(1, slow["row"])
    os.rmdir(work)

    print("Machine: %s, %s, %d cores, Python %s" % (platform.node(), platform.platform(),
                                                 os.cpu_count(), platform.python_version()))
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
