#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on the kernel's real serial drivers, in a QEMU guest.

  rig.py --program build/tollenbrix --reader build/tollenbrix-reader
         --modem-lines build/tollenbrix-modem-lines.so --work build/vm-work
         [--only NAME ...] [--limit SECONDS] [--list]

Boots one guest with FTDI USB-serial adapters and 16550 UARTs, each wired to
a virtual reader on the host, runs the scenarios of drivers.py on them (the
ports at once, each port's in turn) and stops the guest. Prints a line for
each scenario, what it measured, and "N passed, N failed". Exit status: 0
when all passed, 1 when one failed, 77 (skipped, with the reason) when this
machine lacks QEMU, a kernel, busybox or cpio (1 in CI: tests/skips.py).

QEMU is ended by its process id on every way out: the end, a failure, the
time limit (--limit, for the whole run), SIGTERM, SIGINT or SIGHUP; and the
kernel kills it (and the readers) when this process dies in any other way.
"""

import argparse
import collections
import hashlib
import os
import random
import shutil
import signal
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))

import drivers  # noqa: E402
import guest  # noqa: E402
import harness  # noqa: E402
import skips  # noqa: E402
import verbs  # noqa: E402

# The guest's ports: name, kind, the reader's options beside the cartridge.
# "usbN" is FTDI adapter N, "isa0" the ISA UART ttyS1, "pciN" UART N of a
# PCI card, ttyS4 to ttyS7. A port whose reader has no options of its own
# is plain: once its own scenarios are done it takes pooled ones.
PORTS = [
    ("usb0", "usb", []),
    ("usb1", "usb", ["--hangup-after", "40000"]),
    ("usb2", "usb", []),
    ("usb3", "usb", []),
    ("usb4", "usb", []),
    ("isa0", "uart", []),
    ("pci0", "uart", []),
    ("pci1", "uart", []),
    ("pci2", "uart", []),
    ("pci3", "uart", ["--hangup-after", "40000"]),
]

# The adapters pulled out, and the readers' options for each time one is
# plugged back in: readers start at the beginning (see Rig.prepare).
REPLUGGED = {"usb1": [["--pause", "30000:10000"], []]}


class Port:
    def __init__(self, name, kind, options):
        self.name = name
        self.kind = kind
        self.options = options
        self.plain = not options
        self.index = int(name[3:])
        self.device = None
        self.reader = None
        self.spares = []
        self.in_qemu = True  # its device exists in QEMU (it may be unplugged in the guest)
        self.bound = []


class Result:
    def __init__(self, stdout, stderr, status):
        self.stdout = stdout.decode("latin-1")
        self.stderr = stderr.decode("latin-1")
        self.status = status


class Context:
    """What a scenario works with: its port, its folder in the guest, the
    reader on the host end."""

    def __init__(self, rig, port, name):
        self.rig = rig
        self.port = port
        self.name = name
        self.kind = port.kind
        self.device = port.device
        self.folder = "/work/" + name
        self.started = time.monotonic()

    def start(self, script, stdin=b"", env=None):
        return self.rig.guest.job(script, self.folder, stdin, env)

    def finish(self, job, timeout=120):
        return Result(*job.wait(timeout))

    def run(self, script, stdin=b"", env=None, timeout=120):
        """Runs a shell script in the scenario's folder; returns its Result."""
        return self.finish(self.start(script, stdin, env), timeout)

    def menu(self, inputs, baud=57600):
        """Runs the menu on the port (menu port 1, config.ini at baud) with
        these input lines."""
        self.put("config.ini", harness.config_for(1, baud))
        return self.run("tollenbrix", "".join(line + "\n" for line in inputs).encode(),
                        {"TOLLENBRIX_COM1": self.device})

    def on_console(self, script):
        """Runs a quick script with its output on the guest's console, a
        terminal; returns what the console showed."""
        out, _ = self.rig.guest.shell("mkdir -p '%s' && cd '%s' && %s" % (
            self.folder, self.folder, script))
        return out.decode("latin-1")

    def put(self, name, data):
        self.rig.guest.write_file(self.folder + "/" + name, data)

    def fetch(self, name):
        return self.rig.guest.read_file(self.folder + "/" + name)

    def expect_file(self, name, expected):
        """Checks that the guest's file name holds exactly the bytes expected
        (by its size and SHA-1: the console is slow; the whole file only to
        say where it differs)."""
        path = self.folder + "/" + name
        if self.rig.guest.digest(path) != (len(expected), hashlib.sha1(expected).hexdigest()):
            drivers.expect_bytes(self.rig.guest.read_file(path), expected, name)

    def files(self):
        out, _ = self.rig.guest.shell("ls -A1 '%s' 2>/dev/null" % self.folder)
        return sorted(out.decode("latin-1").splitlines())

    def uptime(self):
        """The guest's clock: seconds since it booted."""
        out, _ = self.rig.guest.shell("cut -d' ' -f1 /proc/uptime")
        return float(out)

    def cartridge_save(self):
        """The save RAM of the cartridge the port's reader plays now."""
        with open(self.rig.save_file(self.port), "rb") as f:
            return f.read()

    def received(self):
        with open(self.port.reader.record_file, "rb") as f:
            return f.read()

    def events_since(self, since, prefix):
        """What the port's reader did since then (time.monotonic()), of the
        events that start with prefix."""
        return [what for t, what in self.timed_events_since(since, prefix)]

    def timed_events_since(self, since, prefix):
        """As events_since, with their times: (time, what)."""
        return [(t, what) for t, what in self.rig.reader_events(self.port.reader)
                if t >= since and what.startswith(prefix)]

    def wait_event(self, prefix, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.events_since(self.started, prefix):
            if time.monotonic() > deadline:
                raise harness.ScenarioFailure("the reader did no %r within %ds" % (prefix, timeout))
            time.sleep(0.02)

    def modem_lines(self):
        """The modem lines the guest set on the port's host end: (time, bits)."""
        number = int(self.port.reader.path.rsplit("/", 1)[1])
        path = os.path.join(self.rig.modem_dir, "%d.out" % number)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [(float(t), int(bits)) for t, bits in (line.split() for line in f)]

    def unplug(self):
        self.rig.guest.unplug_usb(self.port.index)
        self.port.in_qemu = False

    def replug(self):
        """Plugs the port's adapter back in, wired to its next reader (see
        REPLUGGED); returns the device it comes back as."""
        port = self.port
        if port.in_qemu:
            self.unplug()
        port.reader, port.plain = port.spares.pop(0)
        self.rig.guest.plug_usb(port.index, port.reader.path)
        port.in_qemu = True
        port.device = self.rig.guest.wait_usb_tty(port.index)
        self.device = port.device
        return port.device


class Rig:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.modem_dir = os.path.join(self.work, "modem")
        self.ports = [Port(*fields) for fields in PORTS]
        self.results = []
        self.results_lock = threading.Lock()
        self.pools = collections.defaultdict(collections.deque)
        self.pool_lock = threading.Lock()
        self.guest = None
        self.readers = []
        self.boot_to_result = None
        self.peak_memory = None

    # Set-up -------------------------------------------------------------

    def save_file(self, port):
        return os.path.join(self.work, "cartridge", port.name + ".sav")

    def start_reader(self, port, options):
        folder = os.path.join(self.work, "readers", "%s-%d" % (port.name, len(self.readers)))
        os.makedirs(folder)
        reader = harness.Reader(self.args.reader, folder,
                                ["--rom", self.rom_file, "--save", self.save_file(port)]
                                + options, preexec=guest.child_of(os.getpid()))
        self.readers.append(reader)
        return reader

    def prepare(self):
        cache = os.path.join(self.work, "cache")
        os.makedirs(cache, exist_ok=True)
        for sub in ("guest", "readers", "cartridge", "modem"):
            shutil.rmtree(os.path.join(self.work, sub), ignore_errors=True)
            os.makedirs(os.path.join(self.work, sub))
        self.rom_file = os.path.join(self.work, "cartridge", "rig.gb")
        with open(self.rom_file, "wb") as f:
            f.write(drivers.ROM)
        for port in self.ports:
            with open(self.save_file(port), "wb") as f:
                f.write(random.Random(port.name).randbytes(8192))
        version = guest.kernel_version()
        self.kernel = guest.elf_kernel(version, cache)
        self.initramfs = guest.build_initramfs(os.path.join(self.work, "guest"),
                                               self.args.program, version)
        # Every reader starts here, in the main thread, which the kernel
        # watches for them: a thread that ends would take its children along.
        for port in self.ports:
            port.reader = self.start_reader(port, port.options)
            for options in REPLUGGED.get(port.name, []):
                port.spares.append((self.start_reader(port, options), not options))
        with open(os.path.join(self.work, "readers.pids"), "w") as f:
            f.write("".join("%d\n" % r.process.pid for r in self.readers))

    def boot(self):
        paths = {kind: [p.reader.path for p in self.ports if p.name.startswith(kind)]
                 for kind in ("isa", "pci", "usb")}
        self.guest = guest.Guest(os.path.join(self.work, "guest"), self.kernel, self.initramfs,
                                 paths["isa"], paths["pci"], paths["usb"],
                                 self.args.modem_lines, self.modem_dir, self.args.limit)
        ready = self.guest.boot()
        for port in self.ports:
            if port.kind == "usb":
                port.device = self.guest.wait_usb_tty(port.index)
            elif port.name.startswith("isa"):
                port.device = "/dev/ttyS%d" % (port.index + 1)
            else:
                port.device = "/dev/ttyS%d" % (port.index + 4)
        return ready

    def ports_by_device(self):
        return sorted(self.ports, key=lambda p: guest.natural(p.device))

    def reader_events(self, reader):
        with open(reader.log_file) as f:
            text = f.read()
        events = []
        for line in text.splitlines():
            t, _, what = line.partition(" ")
            events.append((float(t), what))
        return events

    # Running ------------------------------------------------------------

    def chosen(self, name):
        return not self.args.only or name in self.args.only

    def run_scenario(self, name, function, port):
        context = Context(self, port, name)
        started = time.monotonic()
        failure = None
        try:
            function(context)
        except AssertionError as e:
            failure = str(e)
        except Exception:
            failure = traceback.format_exc()
        seconds = time.monotonic() - started
        with self.results_lock:
            self.results.append((name, failure))
            where = "%s (%s)" % (context.device, port.name)
            if failure is None:
                print("passed %s on %s in %.1f s" % (name, where, seconds), flush=True)
            else:
                print("FAILED %s on %s after %.1f s: %s" % (name, where, seconds, failure),
                      flush=True)

    def work_port(self, port):
        for name, function in port.bound:
            self.run_scenario(name, function, port)
        while port.plain:
            with self.pool_lock:
                pool = self.pools[port.kind]
                if not pool:
                    return
                name, function = pool.popleft()
            self.run_scenario(name, function, port)

    def run(self):
        by_name = {p.name: p for p in self.ports}
        first = []
        for name, where, function in drivers.SCENARIOS:
            if not self.chosen(name):
                continue
            if where == "all":
                first.append((name, function))
            elif where.startswith("pool:"):
                self.pools[where[5:]].append((name, function))
            else:
                by_name[where].bound.append((name, function))
        for name, function in first:
            self.run_scenario(name, function, self.ports[0])
        workers = [threading.Thread(target=self.work_port, args=(p,), daemon=True)
                   for p in self.ports]
        for worker in workers:
            worker.start()
        for worker in workers:
            # The guest's time limit ends every scenario: each fails once QEMU is gone.
            worker.join()

    def stop(self):
        if self.guest is not None:
            self.peak_memory = self.guest.peak_memory()
            self.guest.stop()
        for reader in self.readers:
            if reader.process.poll() is None:
                reader.process.kill()
            reader.process.wait()


def header_after_boot(s):
    # The first thing the guest does on the FTDI adapter, timed from QEMU's start.
    result = s.run("tollenbrix header --port %s" % s.device)
    s.rig.boot_to_result = time.monotonic() - s.rig.guest.started
    drivers.expect_status(result, 0)
    drivers.expect(verbs.lines_of(result.stdout), drivers.HEADER_LINES, "standard output")


def on_signal(number, frame):
    raise SystemExit("stopped by signal %d" % number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--reader")
    parser.add_argument("--modem-lines")
    parser.add_argument("--work")
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--limit", type=float, default=240.0,
                        help="seconds the whole run may take; then QEMU is killed")
    parser.add_argument("--hold", action="store_true",
                        help="run no scenario: keep the guest until the time limit (for "
                             "the test that QEMU never stays behind)")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    drivers.SCENARIOS.insert(0, ("header_after_boot_ftdi", "usb0", header_after_boot))
    names = [name for name, _, _ in drivers.SCENARIOS]
    if args.list:
        print("\n".join(names))
        return 0
    unknown = [name for name in args.only or [] if name not in names]
    if unknown:
        print("no such scenario: %s (--list shows them)" % ", ".join(unknown), flush=True)
        return 2
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    try:
        guest.check_tools()
        guest.kernel_version()
    except guest.Missing as need:
        return skips.missing(need.what, need.package)
    began = time.monotonic()
    rig = Rig(args)
    try:
        rig.prepare()
        built = time.monotonic() - began
        ready = rig.boot()
        print("guest: shell %.1f s after QEMU started (initramfs and readers %.1f s)"
              % (ready, built), flush=True)
        if args.hold:
            while rig.guest.process.poll() is None:
                time.sleep(0.1)
            print("FAILED: the time limit of %.0f s ran out: QEMU was killed" % args.limit)
            return 1
        rig.run()
    except (guest.GuestFailure, harness.ScenarioFailure) as e:
        print("FAILED: %s" % e, flush=True)
        rig.results.append(("the rig", str(e)))
    finally:
        rig.stop()
    if rig.guest is not None and rig.guest.timed_out:
        print("FAILED: the time limit of %.0f s ran out: QEMU was killed" % args.limit)
        rig.results.append(("the time limit", "ran out"))
    if not rig.results:
        rig.results.append(("the rig", "no scenario ran"))
    failed = [name for name, failure in rig.results if failure is not None]
    if rig.boot_to_result is not None:
        print("measured: the first header report %.1f s after QEMU started" % rig.boot_to_result)
    if rig.peak_memory is not None:
        print("measured: QEMU's peak memory %.0f MiB" % rig.peak_memory)
    print("measured: the rig took %.1f s in all" % (time.monotonic() - began))
    print("%d passed, %d failed" % (len(rig.results) - len(failed), len(failed)), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
