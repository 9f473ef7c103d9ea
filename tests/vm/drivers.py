# SPDX-License-Identifier: MIT
"""The scenarios on the kernel's real serial drivers.

Each scenario runs the native program in the guest on one port: an FTDI
USB-serial adapter (ftdi_sio) or a 16550 UART (8250), with the virtual
reader on the host end. It compares what the program printed, the files it
left in the guest, and what reached the host end: the bytes, the rate the
line was set to and the modem lines.

A scenario is bound to a port (scenarios on one port run in turn, the ports
at once), or pooled: any port of its kind whose own scenarios are done takes it.
"""

import re
import sys
import os
import random
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import config_for  # noqa: E402
from scenarios import RATES, check, expect  # noqa: E402
from texts import (CANNOT_READ_PORT, CANNOT_WRITE_PORT, FINISHED, MENU, collapse,  # noqa: E402
                   dumping_ram, dumping_rom, header, opening)
from verbs import cartridge, digest_lines, expect_status, lines_of, verify_block  # noqa: E402

TITLE = "RIG CART"
ROM = cartridge(65536, TITLE, seed=20)
HEADER = header(TITLE, "MBC1+RAM+BATTERY", "64KByte (4 banks)", "8 KBytes")
HEADER_LINES = HEADER.strip("\n").split("\n")
ROM_BLOCK = verify_block(TITLE + ".gb", ROM, TITLE, "MBC1+RAM+BATTERY", "64KByte (4 banks)",
                         "8 KBytes")

# What the host end reads when the guest's FTDI adapter is set to a rate.
# ftdi_sio takes every rate of the table and reads each back as asked for,
# and QEMU puts the rate it gets from the adapter on the host's
# pseudo-terminal as the first standard rate at or above 10/11 of it. A real
# adapter runs the rate itself, but for 110 baud: the chip's divisor cannot
# go below 183 baud, and ftdi_sio sends one that overflows into the
# fraction bits, which the emulated chip runs as about 275 baud (300 on the
# host end). Nothing in the guest tells.
FTDI_HOST_RATE = {110: 300, 128000: 230400, 256000: 460800, 300000: 460800, 350000: 460800,
                  400000: 460800, 500000: 460800, 1000000: 921600}

# The 8250 driver takes nothing above its clock's 115200 baud: it keeps the
# rate the line had before, and says so only when the rate is read back.
UART_MAX = 115200
UART_BEFORE = 9600

SCENARIOS = []


def on(port):
    """Registers a scenario for the port of that name (see rig.PORTS), or
    for "all": run before any other, with every port plugged in and idle.
    Its name tells the driver: NAME_ftdi, NAME_8250."""
    def register(function):
        driver = "ftdi" if port.startswith("usb") else "8250" if port != "all" else ""
        SCENARIOS.append(("%s_%s" % (function.__name__, driver) if driver else function.__name__,
                          port, function))
        return function
    return register


def pooled(kind, name, function):
    """Registers a scenario that any port of kind ("usb", "uart") may run."""
    SCENARIOS.append((name, "pool:" + kind, function))


def expect_bytes(actual, expected, what):
    """Compares bytes, saying where they part when they do."""
    if actual == expected:
        return
    if actual is None:
        check(False, "%s is missing" % what)
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
              min(len(actual), len(expected)))
    check(False, "%s: %d bytes, %d expected, first difference at %d" % (
        what, len(actual), len(expected), at))


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


# Both kinds of port ----------------------------------------------------------

def menu_dumps(s):
    # The menu's header report, ROM and save dumps, byte for byte.
    save = s.cartridge_save()
    before = s.received()
    result = s.menu(["0", "1", "2", "4"])
    head = collapse(opening(1, 57600) + MENU + HEADER + MENU + dumping_rom(TITLE + ".gb")
                    + "#32K#64K" + FINISHED + MENU + dumping_ram(TITLE + ".sav"))
    tail = FINISHED + MENU
    shown = collapse(result.stdout)
    check(shown.startswith(head) and shown.endswith(tail), "transcript:\n" + result.stdout)
    marks = shown[len(head):-len(tail)]
    # Reads of any size: a mark is shown once its KiB is reached, at most one per read.
    check(re.fullmatch(r"(#(\d+K)?)+", marks) and marks.endswith("8K"),
          "the save dump's marks: %r" % marks)
    expect(result.stderr, "", "standard error")
    expect(s.files(), ["RIG CART.gb", "RIG CART.sav", "config.ini"], "files left")
    s.expect_file("RIG CART.gb", ROM)
    s.expect_file("RIG CART.sav", save)
    expect(s.received()[len(before):], b"HEADER\nREADROM\nREADRAM\n", "what the reader received")


def verb_header_and_dumps(s):
    # The verbs: the header report, dump-rom with its verify block, dump-save.
    save = s.cartridge_save()
    before = s.received()
    got = s.run("tollenbrix header --port %s" % s.device)
    expect_status(got, 0)
    expect(lines_of(got.stdout), HEADER_LINES, "header's standard output")
    rom = s.run("tollenbrix dump-rom --port %s" % s.device)
    expect_status(rom, 0)
    # Without a database, a ROM is read until two reads agree.
    expect(lines_of(rom.stdout), ROM_BLOCK + ["Reads... 2 of 2 reads agree (reads 1 and 2)"],
           "dump-rom's standard output")
    ram = s.run("tollenbrix dump-save --port %s" % s.device)
    expect_status(ram, 0)
    expect(lines_of(ram.stdout), [TITLE + ".sav", "File size... 8192 bytes"] + digest_lines(save)
           + ["Not checked as a ROM: a save file"], "dump-save's standard output")
    for result in (got, rom, ram):
        expect(result.stderr, "", "standard error")
    expect(s.files(), [TITLE + ".gb", TITLE + ".sav"], "files left")
    s.expect_file(TITLE + ".gb", ROM)
    s.expect_file(TITLE + ".sav", save)
    expect(s.received()[len(before):], b"HEADER\nHEADER\nREADROM\nREADROM\nHEADER\nREADRAM\n",
           "what the reader received")


def restore_read_back(s):
    # restore backs up the cartridge's save, writes the file and reads it back.
    before = s.cartridge_save()
    new = random_bytes(s.name, 8192)
    s.put("mine.sav", new)
    received = len(s.received())
    result = s.run("tollenbrix restore mine.sav --yes --port %s" % s.device)
    expect_status(result, 0)
    out = lines_of(result.stdout)
    check(len(out) == 3 and re.fullmatch(r"Backup\.\.\. RIG CART\.\d{8}-\d{6}\.sav \(8192 bytes\)",
                                         out[0]), "standard output:\n" + result.stdout)
    expect(out[1:], ["Written... 8192 bytes of mine.sav", "Verified"], "standard output")
    backup = out[0][len("Backup... "):-len(" (8192 bytes)")]
    expect(s.files(), sorted([backup, "mine.sav"]), "files left")
    s.expect_file(backup, before)
    expect_bytes(s.cartridge_save(), new, "the cartridge's save RAM")
    # The backup, the save written, and the read-back.
    expect(s.received()[received:], b"HEADER\nREADRAM\nWRITERAM\n" + new + b"READRAM\n",
           "what the reader received")


DTR, RTS = 0x002, 0x004  # TIOCM_DTR, TIOCM_RTS


def modem_lines_at_open(s):
    # DTR and RTS are up from the open, 2 s before the first command (boards
    # that reset on DTR need them), and drop when the port closes.
    started = time.monotonic()
    result = s.run("tollenbrix header --port %s" % s.device)
    expect_status(result, 0)
    command = [t for t, _ in s.timed_events_since(started, "command HEADER")]
    check(len(command) == 1, "the reader saw %r" % command)
    changes = [(t, bits) for t, bits in s.modem_lines() if t >= started]
    before = [(t, bits) for t, bits in changes if t <= command[0]]
    check(before and before[-1][1] == DTR | RTS, "DTR and RTS when the command came: %r"
          % changes)
    # The rise of the lines that stayed up until the command.
    rise = before[-1][0]
    for t, bits in reversed(before):
        if bits != DTR | RTS:
            break
        rise = t
    check(1.5 <= command[0] - rise <= 8.0, "DTR and RTS rose %.2f s before the command"
          % (command[0] - rise))
    check(changes[-1][1] & (DTR | RTS) == 0, "the lines after the program ended: %r" % changes)


def exclusive_open(s):
    # While the menu holds the port, a second opener is refused: another
    # tollenbrix by the lock it takes (root passes the tty's exclusive
    # mode), a program that takes no lock by the exclusive mode, as a normal
    # user. Once the menu has ended, the port opens again.
    script = """
(sleep 5; echo 4) | TOLLENBRIX_COM1=%(d)s tollenbrix >holder.out 2>&1 &
holder=$!
i=0
while ! grep -q Select holder.out 2>/dev/null && [ $i -lt 200 ]; do usleep 50000; i=$((i + 1)); done
echo "holder $holder"
tollenbrix header --port %(d)s
echo "tollenbrix $?"
chmod 666 %(d)s
su -s /bin/sh -c 'timeout 3 cat %(d)s' nobody
echo "cat $?"
wait
tollenbrix header --port %(d)s >/dev/null
echo "after $?"
""" % {"d": s.device}
    result = s.run(script)
    out = lines_of(result.stdout)
    check(len(out) == 4 and out[0].startswith("holder "), "standard output:\n%s\nstandard "
          "error:\n%s" % (result.stdout, result.stderr))
    holder = out[0].split()[1]
    expect(out[1:], ["tollenbrix 2", "cat 1", "after 0"], "the exit statuses (standard error:\n%s)"
           % result.stderr)
    expect(result.stderr,
           "tollenbrix: cannot open %s: held by another program (tollenbrix (pid %s))\n"
           "cat: can't open '%s': Device or resource busy\n" % (s.device, holder, s.device),
           "standard error")


# Rates -----------------------------------------------------------------------

def driver_rate(kind, rate):
    """The rate the driver runs the line at when rate is asked for."""
    if kind == "uart" and rate > UART_MAX:
        return UART_BEFORE
    return rate


def host_rate(kind, rate):
    """The rate the host end reads when the driver runs the line at rate."""
    return FTDI_HOST_RATE.get(rate, rate) if kind == "usb" else rate


def line_rate(s, rate):
    # The rate reaches the host end; the program says when the driver runs another.
    started = time.monotonic()
    # The line is first set to 9600 baud: the rate a UART's driver keeps.
    result = s.run("stty -F %s %d >/dev/null 2>&1; tollenbrix header --port %s --baud %d"
                   % (s.device, UART_BEFORE, s.device, rate))
    expect_status(result, 0)
    expect(lines_of(result.stdout), HEADER_LINES, "standard output")
    runs = driver_rate(s.kind, rate)
    said = "" if runs == rate else "tollenbrix: the driver of %s runs %d baud as %d baud\n" % (
        s.device, rate, runs)
    expect(result.stderr, said, "standard error")
    expect(s.events_since(started, "command"),
           ["command HEADER at %d baud" % host_rate(s.kind, runs)], "what the reader saw")


for kind in ("usb", "uart"):
    for rate in RATES:
        pooled(kind, "rate_%s_%d" % ({"usb": "ftdi", "uart": "8250"}[kind], rate),
               lambda s, rate=rate: line_rate(s, rate))


def menu_rate_notice(s):
    # The menu's lines stay as they were; the rate the driver runs comes on
    # standard error when that is a terminal (the console here), not when it is a file.
    s.put("config.ini", config_for(1, 230400))
    script = ("stty -F %s %d >/dev/null 2>&1; printf '0\\n4\\n' | TOLLENBRIX_COM1=%s tollenbrix >%s" % (
        s.device, UART_BEFORE, s.device, "out"))
    console = s.on_console(script)
    expect(console, "tollenbrix: the driver of %s runs 230400 baud as %d baud\n" % (
        s.device, UART_BEFORE), "what the console showed")
    expect(s.fetch("out").decode("latin-1"), opening(1, 230400) + MENU + HEADER + MENU,
           "transcript on a terminal")
    piped = s.menu(["4"], baud=230400)
    expect(piped.stdout, opening(1, 230400) + MENU, "transcript")
    expect(piped.stderr, "", "standard error to a file")


# The FTDI adapter ------------------------------------------------------------

def ports_listing(s):
    # tollenbrix ports names each adapter with its USB id and driver, and the UARTs.
    result = s.run("tollenbrix ports")
    expect_status(result, 0)
    expected = []
    for port in s.rig.ports_by_device():
        if port.kind == "usb":
            number = int(port.device[len("/dev/ttyUSB"):])
            expected.append("%s: menu port %d (config.ini index %d); USB serial adapter; "
                            "0403:6001; QEMU QEMU USB SERIAL; driver ftdi_sio"
                            % (port.device, number + 1, number))
        else:
            expected.append("%s: not one of the menu's ports; driver serial" % port.device)
    expect([line for line in lines_of(result.stdout) if not line.startswith("/dev/ttyS0:")],
           expected, "tollenbrix ports")


def expect_listed_again(s, device):
    result = s.run("tollenbrix ports")
    expect_status(result, 0)
    listed = [line for line in lines_of(result.stdout) if line.startswith(device + ":")]
    check(len(listed) == 1 and "; 0403:6001; " in listed[0] and
          listed[0].endswith("; driver ftdi_sio"), "tollenbrix ports:\n" + result.stdout)
    got = s.run("tollenbrix header --port %s" % device)
    expect_status(got, 0)
    expect(lines_of(got.stdout), HEADER_LINES, "the header after the adapter came back")


def unplugged_by_host(s):
    # The reader's end closes in the middle of a ROM dump: the guest's
    # adapter is unplugged. The dump fails with its line, the earlier dump
    # stays, the next command cannot be sent; plugged back in, the adapter
    # is listed again and works.
    s.put(TITLE + ".gb", b"a good dump\n")
    result = s.menu(["0", "1", "0", "4"])
    before, _, after = collapse(result.stdout).partition(dumping_rom(TITLE + ".gb"))
    expect(before, collapse(opening(1, 57600) + MENU + HEADER + MENU), "transcript")
    progress, _, rest = after.partition(CANNOT_READ_PORT)
    check(re.fullmatch(r"#(32K#?)?", progress), "the progress before the unplug: %r" % progress)
    expect(rest, MENU + CANNOT_WRITE_PORT + MENU, "transcript after the unplug")
    expect(s.files(), [TITLE + ".gb", "config.ini"], "files left")
    expect(s.fetch(TITLE + ".gb"), b"a good dump\n", "the earlier dump")
    check(s.rig.guest.usb_tty(s.port.index) is None, "the adapter is still there")
    gone = s.run("tollenbrix header --port %s" % s.device)
    expect(gone.stderr, "tollenbrix: cannot open %s: no such device (tollenbrix ports lists "
           "the ports there are)\n" % s.device, "standard error once it is gone")
    device = s.replug()
    expect_listed_again(s, device)


def unplugged_by_monitor(s):
    # The adapter is pulled out (device_del) while the reader pauses in a
    # ROM dump: dump-rom fails at once and leaves the old file; plugged
    # back in, it is listed again and works.
    s.put("rom.gb", b"a good dump\n")
    job = s.start("tollenbrix dump-rom --force -o rom.gb --port %s; status=$?\n"
                  "cut -d' ' -f1 /proc/uptime >ended; exit $status" % s.device)
    s.wait_event("pause")
    pulled = s.uptime()
    s.unplug()
    result = s.finish(job)
    expect_status(result, 1)
    expect(result.stdout, "", "standard output")
    expect(result.stderr, "tollenbrix: cannot read from %s: the device is gone or in error\n"
           % s.device, "standard error")
    # At once, not after the 2.45 s of silence that ends a dump (the guest's clock).
    took = float(s.fetch("ended")) - pulled
    check(took < 1.5, "the dump failed %.2f s after the adapter went" % took)
    expect(s.files(), ["ended", "rom.gb"], "files left")
    expect(s.fetch("rom.gb"), b"a good dump\n", "the earlier dump")
    device = s.replug()
    expect_listed_again(s, device)


# The UART --------------------------------------------------------------------

def uart_reader_gone(s):
    # A UART does not notice that the host end went away: the first read
    # waits out the stall limit for the rest the header says and stops
    # short; the second finds nothing. What the first brought is kept, and
    # the failure is said as the line's.
    result = s.run("tollenbrix dump-rom -o rom.gb --port %s" % s.device)
    expect_status(result, 1)
    expect(result.stderr, "tollenbrix: no data from the reader on %s\n" % s.device,
           "standard error")
    expect(lines_of(result.stdout), ["Reads... 1 read, and no other to compare it with",
                                     "Kept... rom.read1.gb",
                                     "Dump... failed: no data from the reader on %s" % s.device],
           "standard output")
    expect(s.files(), ["rom.read1.gb"], "files left")
    first = s.fetch("rom.read1.gb")
    check(0 < len(first) <= 40000, "%d bytes came" % len(first))
    expect_bytes(first, ROM[:len(first)], "the first read")


# The table: which port runs what, in turn ------------------------------------

on("all")(ports_listing)
on("usb0")(menu_dumps)
on("usb0")(verb_header_and_dumps)
# Both on one adapter: one that comes back takes the lowest free name, which
# may be the name of another that is out at the time.
on("usb1")(unplugged_by_host)
on("usb1")(unplugged_by_monitor)
on("usb2")(restore_read_back)
on("usb2")(modem_lines_at_open)
on("usb2")(exclusive_open)
on("isa0")(menu_dumps)
on("isa0")(verb_header_and_dumps)
on("pci0")(restore_read_back)
on("pci0")(modem_lines_at_open)
on("pci0")(exclusive_open)
on("pci0")(menu_rate_notice)
on("pci3")(uart_reader_gone)
