# SPDX-License-Identifier: MIT
"""The end-to-end scenarios: the real program against the virtual reader.

Each scenario gets a harness.Scenario and runs the same way against the
native program and against tollenbrix.exe under Wine; the few places where
Wine itself cannot do what a Windows PC does say so where they adapt.
"""

import difflib
import os
import random
import re
import resource
import signal
import tempfile
import time

from harness import SILENCE, Now, Pause, ScenarioFailure, Skipped, config_for
from texts import (ABORTED, CANNOT_OPEN, CANNOT_READ_PORT, CANNOT_WRITE_PORT, FINISHED,
                   HEADER_FIRST, MENU, NO_DATA, NO_SAVE_RAM, NOT_RECOGNISED, SAVE_FILE_SMALLER,
                   collapse, dumping_ram, dumping_rom, header, marks, opening, restore_progress,
                   restore_question, short_dump, writing_ram)

SCENARIOS = {}

def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def scenario_table(prefix, cases, play):
    """Registers a scenario prefix + name for every case of the table: it
    runs play(t, case)."""
    for name, case in cases.items():
        SCENARIOS[prefix + name] = lambda t, case=case: play(t, case)


def expect(actual, expected, what="transcript"):
    if actual == expected:
        return
    if isinstance(actual, str):
        diff = "\n".join(difflib.unified_diff(expected.splitlines(), actual.splitlines(),
                                              "expected", "actual", lineterm=""))
        raise ScenarioFailure("%s differs:\n%s\n--- whole %s:\n%s" % (what, diff, what, actual))
    raise ScenarioFailure("%s differs: expected %r, got %r" % (what, expected, actual))


def expect_collapsed(actual, expected):
    """Compares transcripts with every run of "#" taken as one."""
    expect(collapse(actual), collapse(expected))


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def escape(data):
    """Bytes as a --header text for the virtual reader."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in data)


def rom_image(size, title, kind=0x19, rom_code=0, ram_code=0, seed=1):
    """A ROM image of every byte value (runs of line ends and flow-control
    characters among them) with a header naming title."""
    rng = random.Random(seed)
    data = bytearray(rng.randrange(256) for _ in range(size))
    data[0:256] = bytes(range(256))
    data[0x200:0x210] = b"\x00\x0a\x0d\x11\x13\xff\x0d\x0a\x0a\x0d\x1a\x03\x04\x7f\x80\x00"
    data[0x134:0x144] = title.encode().ljust(16, b"\0")[:16]
    data[0x147], data[0x148], data[0x149] = kind, rom_code, ram_code
    return bytes(data)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def expect_exit(result):
    expect(result.status, 0, "exit status")


DEMO = header("TOLLENBRIX DEMO", "MBC1+RAM+BATTERY", "64KByte (4 banks)", "8 KBytes")


# Start-up ------------------------------------------------------------------

@scenario
def startup_without_config(t):
    reader = t.reader()
    result = t.run(reader, ["4"], config=None, port=1)
    expect(result.transcript, opening(1, 57600) + MENU)
    expect_exit(result)
    check(reader.received == b"", "Exit sent something to the reader")


@scenario
def startup_port_numbers(t):
    # Index 9 is COM10, 10 is COM11 ("10", CR LF, 57600), 15 is the last, COM16.
    for config, port, baud in ((b"9\n57600", 10, 57600), (b"10\r\n57600", 11, 57600),
                               (b"15115200", 16, 115200)):
        result = t.run(t.reader(), ["0", "4"], config=config, port=port)
        expect(result.transcript, opening(port, baud) + MENU + DEMO + MENU)
        expect_exit(result)


RATES = [110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 230400,
         256000, 300000, 350000, 400000, 460800, 500000, 1000000]
# Wine sets only the rates that Linux has a constant for; it puts these five
# on the line as 38400 while SetCommState reports success.
RATES_WINE_CANNOT_SET = {128000, 256000, 300000, 350000, 400000}


@scenario
def line_set_at_every_rate(t):
    # The reader sees the line at exactly the configured rate.
    port = t.use_port()
    rates = [r for r in RATES if not (t.wine and r in RATES_WINE_CANNOT_SET)]
    # Natively every run has a line of its own, so they can all run at once.
    batch = 1 if t.wine else len(rates)
    for first in range(0, len(rates), batch):
        running = []
        for baud in rates[first:first + batch]:
            reader = t.reader()
            running.append((baud, reader, t.start(reader, ["0", "4"],
                                                  config=config_for(port, baud))))
        for baud, reader, program in running:
            result = program.finish()
            expect(result.transcript, opening(port, baud) + MENU + DEMO + MENU)
            expect([e for _, e in reader.events if e.startswith("command")],
                   ["command HEADER at %d baud" % baud], "what the reader saw")


OPEN_FAILURES = {
    # config.ini, the port shown, the rate shown, the serial layer's reason
    "index_16": (b"16\n57600", 17, 57600, "illegal comport number"),
    "index_minus_1": (b"-157600", 0, 57600, "illegal comport number"),
    "baud_100000": (b"10\r\n1000000", 11, 100000, "invalid baudrate"),
    "single_byte": (b"4", 5, 0, "invalid baudrate"),
    "baud_without_digits": (b"0\nfast", 1, 0, "invalid baudrate"),
    "baud_huge": (b"0\n99999999", 1, 99999999, "invalid baudrate"),
}


def open_failure(t, case):
    config, port, baud, reason = case
    result = t.run(t.reader(), [], config=config)
    expect(result.transcript, opening(port, baud) + reason + "\n" + CANNOT_OPEN)
    expect_exit(result)


scenario_table("open_fails_", OPEN_FAILURES, open_failure)


@scenario
def open_fails_no_device(t):
    # An unplugged reader: no such device, or a name that is no device at all.
    # Wine opens a COM name whose device is missing and fails only later, at
    # SetCommState, so there only the second kind is tried.
    devices = [t.folder] if t.wine else [os.path.join(t.folder, "no-such-device"), t.folder]
    for device in devices:
        result = t.run(None, [], device=device)
        expect(result.transcript, opening(t.use_port()) + "unable to open comport\n"
               + CANNOT_OPEN)
        expect_exit(result)


@scenario
def open_fails_port_held(t):
    if t.wine:
        raise Skipped("Wine does not refuse a second opener of a serial device")
    reader = t.reader()
    first = t.start(reader, [Pause(4.0), Now("4")])
    # The first program holds the port once it shows its menu.
    first.output.wait_for_prompt(0)
    second = t.run(None, [], device=reader.path)
    expect(second.transcript, opening(t.port) + "unable to open comport\n" + CANNOT_OPEN)
    expect_exit(second)
    result = first.finish()
    expect(result.transcript, opening(t.port) + MENU)
    # The first program let go of the port on exit: a third one gets it.
    third = t.run(t.reader(), ["4"])
    expect(third.transcript, opening(t.port) + MENU)


# The menu ------------------------------------------------------------------

@scenario
def menu_choices(t):
    # Only a line's first character counts; an empty line is one line, and
    # the line typed right after it is the next choice; the end of input
    # leaves as Exit does.
    reader = t.reader()
    result = t.run(reader, ["x", "01", "", Now("0"), "5"])
    expect(result.transcript, opening(t.port) + MENU + NOT_RECOGNISED + MENU + DEMO + MENU
           + NOT_RECOGNISED + MENU + DEMO + MENU + NOT_RECOGNISED + MENU)
    expect_exit(result)
    expect(reader.received, b"HEADER\nHEADER\n", "bytes the reader received")


@scenario
def first_menu_after_two_seconds(t):
    # Boards that reset when the port opens lose a command sent sooner.
    reader = t.reader()
    result = t.run(reader, ["4"])
    expect(result.transcript, opening(t.port) + MENU)
    waited = result.seconds_between(opening(t.port), opening(t.port) + MENU)
    check(1.95 <= waited <= 3.5, "the menu came %.2f s after the port opened" % waited)
    # The reader was opened before the wait; nothing reached it.
    check(reader.received == b"", "the start-up sent something")


# The header report ---------------------------------------------------------

HEADER_CASES = [
    # reply, expected report
    (b"POKEMON RED\r\n3\r\n2\r\n3\r\n",
     header("POKEMON RED", "MBC1+RAM+BATTERY", "128KByte (8 banks)",
            "32 KBytes (4 banks of 8Kbytes)")),
    (b"B\n1\n5\n0\n", header("B", "MBC1", "1MByte (63 banks)", "None")),
    (b"C\r19\r5\r0\r", header("C", "MBC3+RAM+BATTERY", "1MByte (64 banks)", "None")),
    (b"D\r\n\r\n\n2\r\r6\r\n1", header("D", "MBC1+RAM", "2MByte (125 banks)", "2 KBytes")),
    (b"E\n6\n6\n0\n", header("E", "MBC2+BATTERY", "2MByte (128 banks)", "512 bytes (nibbles)")),
    (b"F\n5\n7\n0\n", header("F", "MBC2", "4MByte (256 banks)", "None")),
    (b"Title only\r\n", header("Title only")),
    (b"NUL ends it\x00\r\n3\r\n2\r\n3\r\n", header("NUL ends it")),
    (b"G\n252\n84\n4\nfifth line\nsixth\n",
     header("G", "Gameboy Camera", "1.5MByte (96 banks)", "128 KBytes (16 banks of 8Kbytes)")),
    (b"H\nabc\n\t\n-\n", header("H", "ROM ONLY", "32KByte (no ROM banking)", "None")),
    (b"I\n4294967298\n4294967298\n4294967298\n", header("I", "Not found", "Not found",
                                                         "Not found")),
    (b"J\n-1\n8\n5\n", header("J", "Not found", "8MByte (512 banks)",
                               "64 KBytes (8 banks of 8Kbytes)")),
    (b"K\n  +30x\n 82\n 0\n",
     header("K", "MBC5+RUMBLE+RAM+BATTERY", "1.1MByte (72 banks)", "None")),
    (b"L\n20\n83\n2\n", header("L", "Not found", "1.2MByte (80 banks)", "8 KBytes")),
    # At most 4095 bytes of a reply are taken; the rest is dropped before the next command.
    (b"M" * 5000 + b"\n1\n0\n0\n", header("M" * 4095)),
    # Titles by the cartridge's own rule: no byte outside printable ASCII, and
    # the colour flag after a title that fills its 16 bytes is no part of it.
    (b"\xe9t\xe9 >\n0\n0\n1\n",
     header("?t? >", "ROM ONLY", "32KByte (no ROM banking)", "2 KBytes")),
    (b"POKEMON_GLDAAUE\x80\r\n16\r\n6\r\n3\r\n",
     header("POKEMON_GLDAAUE", "MBC3+TIMER+RAM+BATTERY", "2MByte (128 banks)",
            "32 KBytes (4 banks of 8Kbytes)")),
    (b"POKEMON_GLDAAUE\xc0\r\n16\r\n6\r\n3\r\n",
     header("POKEMON_GLDAAUE", "MBC3+TIMER+RAM+BATTERY", "2MByte (128 banks)",
            "32 KBytes (4 banks of 8Kbytes)")),
    # Every code the public table has.
    (b"N\n32\n8\n5\n", header("N", "MBC6", "8MByte (512 banks)",
                               "64 KBytes (8 banks of 8Kbytes)")),
    (b"O\n34\n0\n0\n", header("O", "MBC7+SENSOR+RUMBLE+RAM+BATTERY", "32KByte (no ROM banking)",
                               "None")),
    (b"P\n253\n0\n0\n", header("P", "BANDAI TAMA5", "32KByte (no ROM banking)", "None")),
    (b"Q\n254\n0\n0\n", header("Q", "HuC3", "32KByte (no ROM banking)", "None")),
    (b"R\n255\n9\n6\n", header("R", "HuC1+RAM+BATTERY", "Not found", "Not found")),
    # A title of sixteen NUL bytes leaves the first line empty; three codes follow it.
    (b"\r\n1\r\n0\r\n0\r\n", header("", "MBC1", "32KByte (no ROM banking)", "None")),
    (b"\n\nS\n1\n0\n0\n", header("S", "MBC1", "32KByte (no ROM banking)", "None")),
]


@scenario
def header_replies(t):
    args = []
    for reply, _ in HEADER_CASES:
        args += ["--header", escape(reply)]
    result = t.run(t.reader(*args), ["0"] * len(HEADER_CASES) + ["4"])
    expect(result.transcript, opening(t.port) + MENU
           + "".join(report + MENU for _, report in HEADER_CASES))


@scenario
def header_demo_cartridge(t):
    result = t.run(t.reader(), ["0", "4"])
    expect(result.transcript, opening(t.port) + MENU + DEMO + MENU)


@scenario
def title_kept_and_replaced(t):
    # A 35-character title is shown whole and names the files by its first
    # 20; a shorter title later leaves nothing of it.
    long_title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678"
    reader = t.reader("--header", long_title + "\\r\\n1\\r\\n0\\r\\n0\\r\\n",
                      "--header", "Short\\r\\n0\\r\\n0\\r\\n0\\r\\n", "--ram-size", "16")
    result = t.run(reader, ["2", "0", "2", "0", "2", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU + dumping_ram(".sav") + "#"
                     + FINISHED + MENU
                     + header(long_title, "MBC1", "32KByte (no ROM banking)", "None") + MENU
                     + dumping_ram(long_title[:20] + ".sav") + "#" + FINISHED + MENU
                     + header("Short", "ROM ONLY", "32KByte (no ROM banking)", "None") + MENU
                     + dumping_ram("Short.sav") + "#" + FINISHED + MENU)
    expect(result.files(), [".sav", long_title[:20] + ".sav", "Short.sav"], "files written")


@scenario
def header_without_reply_forgets_the_title(t):
    # A reader that answered once, then not (another cartridge, badly seated):
    # its silence is said, and the next dump is not named after the game before.
    rom = rom_image(32768, "GAME A")
    reader = t.reader("--rom", write(t.folder, "a.gb", rom), "--header",
                      "GAME A\\r\\n25\\r\\n0\\r\\n0\\r\\n", "--header", "")
    running = t.start(reader, ["0", "0", "1", "3", "4"])
    write(running.folder, "GAME A.gb", b"the first game's dump")
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU
                     + header("GAME A", "MBC5", "32KByte (no ROM banking)", "None") + MENU
                     + NO_DATA + MENU + dumping_rom(".gb") + "#32K" + FINISHED + MENU
                     + HEADER_FIRST + MENU)
    expect(result.file("GAME A.gb"), b"the first game's dump", "GAME A.gb")
    expect(result.file(".gb"), rom, ".gb")


@scenario
def header_of_a_blank_title(t):
    # Homebrew with a blank title: the report shows every code in its place,
    # the files are named as without a header, and Write RAM knows the size.
    rom = rom_image(32768, "", kind=0x1B, ram_code=2)
    save = bytes(random.Random(40).randrange(256) for _ in range(8192))
    reader = t.reader("--rom", write(t.folder, "blank.gb", rom))
    running = t.start(reader, ["0", "1", "3", "y", "4"])
    write(running.folder, ".sav", save)
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU
                     + header("", "MBC5+RAM+BATTERY", "32KByte (no ROM banking)", "8 KBytes")
                     + MENU + dumping_rom(".gb") + "#32K" + FINISHED + MENU
                     + restore_question(".sav") + writing_ram(".sav") + restore_progress(8192)
                     + FINISHED + MENU)
    expect(result.file(".gb"), rom, ".gb")
    expect(reader.received, b"HEADER\nREADROM\nWRITERAM\n" + save, "bytes the reader received")


@scenario
def header_silent_reader(t):
    reader = t.reader("--silent")
    result = t.run(reader, ["0", "4"])
    expect(result.transcript, opening(t.port) + MENU + NO_DATA + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")
    waited = result.seconds_between(MENU, MENU + NO_DATA)
    check(SILENCE - 0.05 <= waited <= SILENCE + 1.0, "gave up on the reply after %.2f s" % waited)


@scenario
def header_late_reply(t):
    # A reply that starts 2 s after the command is still taken.
    result = t.run(t.reader("--delay", "2000"), ["0", "4"])
    expect(result.transcript, opening(t.port) + MENU + DEMO + MENU)


@scenario
def header_late_tail_dropped(t):
    # The reply comes in two parts; the report takes the first. The late tail
    # must not become the start of the next exchange's bytes.
    rom = rom_image(40000, "TAIL")
    reader = t.reader("--rom", write(t.folder, "tail.gb", rom), "--split", "1500")
    result = t.run(reader, ["0", Pause(2.0), "1", Pause(2.0), "0", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU + header("TAIL") + MENU
           + dumping_rom("TAIL.gb") + marks(len(rom), 32) + FINISHED + MENU
           + header("TAIL") + MENU)
    expect(result.file("TAIL.gb"), rom, "TAIL.gb")


@scenario
def header_reader_gone(t):
    # The reader goes away in the middle of its reply, and is still gone for
    # the next command: each is said, and nothing of the reply is shown.
    reader = t.reader("--header", "GONE\\r\\n1\\r\\n0\\r\\n0\\r\\n", "--hangup-after", "3")
    result = t.run(reader, ["0", "0", "4"])
    expect(result.transcript, opening(t.port) + MENU + CANNOT_READ_PORT + MENU
           + CANNOT_WRITE_PORT + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


HEADER_SPLITS = {"30ms": 30, "200ms": 200}


def header_split(t, gap):
    # A reply in two pieces on a slow line, with the next choices typed at
    # once: the report is whole, and the dump that follows holds the save alone.
    save = bytes(random.Random(gap).randrange(256) for _ in range(2048))
    reader = t.reader("--save", write(t.folder, "r.sav", save), "--baud", "9600",
                      "--header", "SPLIT TITLE\\r\\n3\\r\\n1\\r\\n1\\r\\n",
                      "--ram-size", "2048", "--split", str(gap), "--split-at", "5")
    port = t.use_port()
    result = t.run(reader, [Now("0"), Now("2"), Now("4")], config=config_for(port, 9600))
    expect_collapsed(result.transcript, opening(port, 9600) + MENU
           + header("SPLIT TITLE", "MBC1+RAM+BATTERY", "64KByte (4 banks)", "2 KBytes") + MENU
           + dumping_ram("SPLIT TITLE.sav") + marks(2048, 1) + FINISHED + MENU)
    expect(result.file("SPLIT TITLE.sav"), save, "SPLIT TITLE.sav")


scenario_table("header_split_", HEADER_SPLITS, header_split)


# Dumps ---------------------------------------------------------------------

@scenario
def rom_dump_every_byte_value(t):
    rom = rom_image(4 * 32768, "ALL BYTES", kind=0x1B, rom_code=2, ram_code=3)
    reader = t.reader("--rom", write(t.folder, "all.gb", rom))
    result = t.run(reader, ["0", "1", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU
           + header("ALL BYTES", "MBC5+RAM+BATTERY", "128KByte (8 banks)",
                    "32 KBytes (4 banks of 8Kbytes)") + MENU
           + dumping_rom("ALL BYTES.gb") + "#32K#64K#96K#128K" + FINISHED + MENU)
    expect(result.files(), ["ALL BYTES.gb"], "files written")
    expect(result.file("ALL BYTES.gb"), rom, "ALL BYTES.gb")
    expect(reader.received, b"HEADER\nREADROM\n", "bytes the reader received")


@scenario
def rom_dump_paced_at_1000000_baud(t):
    rom = rom_image(65536, "PACED")
    reader = t.reader("--rom", write(t.folder, "paced.gb", rom), "--baud", "1000000")
    port = t.use_port()
    result = t.run(reader, ["0", "1", "4"], config=config_for(port, 1000000))
    expect_collapsed(result.transcript, opening(port, 1000000) + MENU + header("PACED",
           "MBC5", "32KByte (no ROM banking)", "None") + MENU + dumping_rom("PACED.gb")
           + "#32K#64K" + FINISHED + MENU)
    expect(result.file("PACED.gb"), rom, "PACED.gb")


@scenario
def rom_dump_in_bursts_at_1000000_baud(t):
    # A reader that sends a bank at a time: 8 KiB at the line's pace, then a
    # pause. The program must be reading when each burst comes, not asleep.
    rom = rom_image(256 * 1024, "BURSTS", rom_code=3)
    reader = t.reader("--rom", write(t.folder, "bursts.gb", rom), "--baud", "1000000",
                      "--chunks", "8192", "--gap", "100")
    port = t.use_port()
    result = t.run(reader, ["0", "1", "4"], config=config_for(port, 1000000))
    expect_collapsed(result.transcript, opening(port, 1000000) + MENU + header("BURSTS", "MBC5",
           "256KByte (16 banks)", "None") + MENU + dumping_rom("BURSTS.gb")
           + marks(len(rom), 32) + FINISHED + MENU)
    expect(result.file("BURSTS.gb"), rom, "BURSTS.gb")


@scenario
def rom_dump_in_small_reads(t):
    # One "#" per read: 1024-byte writes far enough apart to be read one by
    # one, from a header that gives no size, so the silence alone ends it.
    rom = rom_image(8 * 1024, "SMALL", rom_code=0x20)
    reader = t.reader("--rom", write(t.folder, "small.gb", rom), "--chunks", "1024",
                      "--gap", "300")
    result = t.run(reader, ["0", "1", "4"])
    expect(result.transcript, opening(t.port) + MENU + header("SMALL", "MBC5",
           "Not found", "None") + MENU + dumping_rom("SMALL.gb") + "#" * 8
           + FINISHED + MENU)
    expect(result.file("SMALL.gb"), rom, "SMALL.gb")


@scenario
def save_dump_marks_every_kib(t):
    save = bytes(random.Random(7).randrange(256) for _ in range(8192))
    reader = t.reader("--save", write(t.folder, "in.sav", save), "--chunks", "512",
                      "--gap", "120", "--header", "SAVE\\r\\n3\\r\\n0\\r\\n2\\r\\n")
    result = t.run(reader, ["0", "2", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU
           + header("SAVE", "MBC1+RAM+BATTERY", "32KByte (no ROM banking)", "8 KBytes") + MENU
           + dumping_ram("SAVE.sav") + marks(8192, 1) + FINISHED + MENU)
    expect(result.file("SAVE.sav"), save, "SAVE.sav")


@scenario
def save_dump_keeps_the_save_it_replaces(t):
    # Save RAM over a TITLE.sav whose bytes differ keeps that one beside it,
    # named with the date and time; the dialogue is as it always was, and a
    # save of the same bytes keeps nothing more.
    folder = t.new_folder()
    last_week = random.Random(8).randbytes(8192)
    this_week = random.Random(9).randbytes(8192)
    said = (opening(t.use_port()) + MENU + DEMO + MENU + dumping_ram("TOLLENBRIX DEMO.sav")
            + FINISHED + MENU)
    for save in (last_week, this_week, this_week):
        reader = t.reader("--save", write(t.folder, "cart-%d.sav" % len(t.readers), save))
        result = t.run(reader, ["0", "2", "4"], folder=folder)
        # The marks depend on how the line hands the bytes over: not compared here.
        expect(re.sub(r"[#0-9K]+(?=\nFinished)", "", result.transcript), said)
        expect(result.file("TOLLENBRIX DEMO.sav"), save, "TOLLENBRIX DEMO.sav")
    kept = [n for n in result.files() if n != "TOLLENBRIX DEMO.sav"]
    check(len(kept) == 1 and re.fullmatch(r"TOLLENBRIX DEMO\.\d{8}-\d{6}\.sav", kept[0]),
          "files left: %r" % result.files())
    expect(result.file(kept[0]), last_week, "the save it replaced")


def save_marks(reads):
    """The progress a save dump shows for reads of these sizes, collapsed."""
    text, total, next_mark = "", 0, 1
    for n in reads:
        total += n
        text += "#"
        if total // 1024 >= next_mark:
            text += "%dK" % (total // 1024)
            next_mark += 1
    return collapse(text)


@scenario
def save_dump_marks_catch_up(t):
    # Writes of 3000, 100 and 100 bytes: read whole, the mark falls behind
    # and catches up (2K, 3K, 3K). A read that wakes on the first bytes may
    # take the 3000 in pieces, which gives other marks by the same rule.
    reader = t.reader("--ram-size", "3200", "--chunks", "3000,100,100", "--gap", "400")
    result = t.run(reader, ["2", "4"])
    first_parts = [[3000]] + [[a, 3000 - a] for a in range(1, 3000)] + [
        [a, b, 3000 - a - b] for a in range(1, 3000, 97) for b in range(1, 3000 - a, 89)]
    possible = {save_marks(parts + [100, 100]) for parts in first_parts}
    text = collapse(result.transcript)
    head, tail = collapse(opening(t.port) + MENU + dumping_ram(".sav")), collapse(FINISHED + MENU)
    check(text.startswith(head) and text.endswith(tail), "transcript:\n" + result.transcript)
    marks_shown = text[len(head):-len(tail)]
    check(marks_shown in possible, "marks %r follow no split of the reads" % marks_shown)
    expect(len(result.file(".sav")), 3200, "size of .sav")


@scenario
def dump_silent_reader(t):
    # Nothing comes: the dumps made before stay as they were.
    reader = t.reader("--silent")
    running = t.start(reader, ["1", "2", "4"])
    write(running.folder, ".gb", b"an earlier ROM dump")
    write(running.folder, ".sav", b"an earlier save")
    result = running.finish()
    expect(result.transcript, opening(t.port) + MENU + dumping_rom(".gb") + NO_DATA + MENU
           + dumping_ram(".sav") + NO_DATA + MENU)
    expect(result.files(), [".gb", ".sav"], "files left")
    expect(result.file(".gb"), b"an earlier ROM dump", ".gb")
    expect(result.file(".sav"), b"an earlier save", ".sav")
    waited = result.seconds_between(dumping_rom(".gb"), dumping_rom(".gb") + NO_DATA)
    check(SILENCE - 0.05 <= waited <= SILENCE + 1.0,
          "the dump gave up after %.2f s of silence" % waited)
    expect(reader.received, b"READROM\nREADRAM\n", "bytes the reader received")


@scenario
def dump_reader_gone(t):
    # The reader goes away in the middle of a dump (a pulled cable), and is
    # still gone for the next one: the good dump from before is kept.
    rom = rom_image(262144, "GONE", rom_code=3)
    reader = t.reader("--rom", write(t.folder, "gone.gb", rom), "--hangup-after", "200000")
    running = t.start(reader, ["0", "1", "1", "2", "4"])
    write(running.folder, "GONE.gb", b"a good dump")
    result = running.finish()
    # What the line still held when it went (up to some 68 KiB in a
    # pseudo-terminal) is lost with it.
    before, _, after = collapse(result.transcript).partition(dumping_rom("GONE.gb"))
    expect(before, collapse(opening(t.port) + MENU
           + header("GONE", "MBC5", "256KByte (16 banks)", "None") + MENU))
    progress, _, rest = after.partition(CANNOT_READ_PORT)
    check(re.fullmatch(r"(#\d+K)*#?", progress) and progress.startswith("#32K#64K#96K")
          and "224K" not in progress, "the progress before the hang-up is %r" % progress)
    expect(rest, MENU + dumping_rom("GONE.gb") + CANNOT_WRITE_PORT + MENU
           + dumping_ram("GONE.sav") + CANNOT_WRITE_PORT + MENU)
    expect(result.files(), ["GONE.gb"], "files left")
    expect(result.file("GONE.gb"), b"a good dump", "GONE.gb")


@scenario
def rom_dump_paced_at_57600_baud(t):
    # A real line's pace: the bytes come in small pieces with short gaps
    # between them, all through the dump.
    rom = rom_image(32768, "SLOW")
    reader = t.reader("--rom", write(t.folder, "slow.gb", rom), "--baud", "57600")
    result = t.run(reader, ["0", "1", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU + header("SLOW", "MBC5",
           "32KByte (no ROM banking)", "None") + MENU + dumping_rom("SLOW.gb") + "#32K"
           + FINISHED + MENU)
    expect(result.file("SLOW.gb"), rom, "SLOW.gb")


@scenario
def dump_short_pause_kept(t):
    rom = rom_image(65536, "PAUSE")
    reader = t.reader("--rom", write(t.folder, "p.gb", rom), "--pause", "40000:1200")
    result = t.run(reader, ["0", "1", "4"])
    expect(result.file("PAUSE.gb"), rom, "PAUSE.gb")
    check(result.transcript.endswith("64K" + FINISHED + MENU), "no 64K mark at the end")


@scenario
def dump_pause_before_the_header_size(t):
    # A worn reader or a USB adapter pauses for 3 s in the middle of the ROM:
    # the header says 64 KiB, so the dump waits for the rest and is whole.
    rom = rom_image(65536, "PAUSE3", rom_code=1)
    reader = t.reader("--rom", write(t.folder, "p.gb", rom), "--pause", "30000:3000")
    result = t.run(reader, ["0", "1", "0", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU
                     + header("PAUSE3", "MBC5", "64KByte (4 banks)", "None") + MENU
                     + dumping_rom("PAUSE3.gb") + "#32K#64K" + FINISHED + MENU
                     + header("PAUSE3", "MBC5", "64KByte (4 banks)", "None") + MENU)
    expect(result.file("PAUSE3.gb"), rom, "PAUSE3.gb")


@scenario
def dump_stalls_before_the_header_size(t):
    # The reader stops for longer than the stall limit before the header's
    # size: the dump is short, said so, and replaces nothing; the header
    # read after the rest has come (and been dropped) is the cartridge's.
    rom = rom_image(65536, "STALL", rom_code=1)
    # The tail is short enough to wait in the line's queue whole.
    reader = t.reader("--rom", write(t.folder, "s.gb", rom), "--pause", "62000:12000")
    running = t.start(reader, ["0", "1", Pause(4.0), "0", "4"])
    write(running.folder, "STALL.gb", b"the dump from before")
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU
                     + header("STALL", "MBC5", "64KByte (4 banks)", "None") + MENU
                     + dumping_rom("STALL.gb") + "#32K#" + short_dump(62000, 65536) + MENU
                     + header("STALL", "MBC5", "64KByte (4 banks)", "None") + MENU)
    expect(result.files(), ["STALL.gb"], "files left")
    expect(result.file("STALL.gb"), b"the dump from before", "STALL.gb")
    last_byte = reader.times("pause")[0]
    ended = result.output.time_of("\nShort dump")
    check(9.95 <= ended - last_byte <= 12.0,
          "the dump ended %.2f s after its last byte" % (ended - last_byte))


@scenario
def dump_long_pause_cuts(t):
    # Past the header's size (here it says 32 KiB of a 64 KiB image), silence
    # longer than the end-of-dump limit ends the dump, 2.45 s after the last
    # byte; what comes later is dropped before the next command, not taken
    # as its reply.
    rom = rom_image(65536, "CUT")
    # The tail is short enough to wait in the line's queue whole.
    reader = t.reader("--rom", write(t.folder, "c.gb", rom), "--pause", "62000:3000")
    result = t.run(reader, ["0", "1", Pause(2.0), "0", "4"])
    expect_collapsed(result.transcript, opening(t.port) + MENU
           + header("CUT", "MBC5", "32KByte (no ROM banking)", "None") + MENU
           + dumping_rom("CUT.gb") + "#32K#" + FINISHED + MENU
           + header("CUT", "MBC5", "32KByte (no ROM banking)", "None") + MENU)
    expect(result.file("CUT.gb"), rom[:62000], "CUT.gb")
    last_byte = reader.times("pause")[0]
    ended = result.output.time_of("\nFinished")
    check(SILENCE - 0.05 <= ended - last_byte <= SILENCE + 0.5,
          "the dump ended %.2f s after its last byte" % (ended - last_byte))


FILE_NAME_CASES = [
    # title, as the report shows it, the dump's file name
    ("ABCDEFGHIJKLMNOPQRSTUVWXY", None, "ABCDEFGHIJKLMNOPQRST.gb"),
    ("../UP/A\\B:C", None, ".._UP_A_B_C.gb"),
    ("C:\\WINDOWS", None, "C__WINDOWS.gb"),
    ("POKEMON/RED:CON", None, "POKEMON_RED_CON.gb"),
    ("NUL", None, "_NUL.gb"),
    ("com1", None, "_com1.gb"),
    ("Lpt9.old", None, "_Lpt9.old.gb"),
    ("COM10", None, "COM10.gb"),
    ("CONSOLE", None, "CONSOLE.gb"),
    ("NUL ", None, "_NUL .gb"),
    ("con  .x", None, "_con  .x.gb"),
    ("CONIN$", None, "_CONIN$.gb"),
    ("WHO?*", None, "WHO__.gb"),
    ("A\x01<B>|\"C\"", "A?<B>|\"C\"", "A__B___C_.gb"),
    # A colour cartridge's flag after a title of 15 is no part of the title.
    ("POKEMON_GLDAAUE\x80", "POKEMON_GLDAAUE", "POKEMON_GLDAAUE.gb"),
    ("POKEMON_SLVAAXE\xc0", "POKEMON_SLVAAXE", "POKEMON_SLVAAXE.gb"),
    ("CAF\xc9", "CAF?", "CAF_.gb"),
]


@scenario
def dump_file_names(t):
    # Titles never lead outside the folder nor name a Windows device, and the
    # message names the file that is written.
    args = []
    for title, _, _ in FILE_NAME_CASES:
        args += ["--header", escape(title.encode("latin-1")) + "\\r\\n"]
    reader = t.reader("--ram-size", "16", *args)
    inputs = []
    expected = opening(t.use_port()) + MENU
    for title, shown, name in FILE_NAME_CASES:
        inputs += ["0", "2"]
        expected += (header(shown or title) + MENU + dumping_ram(name[:-3] + ".sav") + "#"
                     + FINISHED + MENU)
    result = t.run(reader, inputs + ["4"])
    expect_collapsed(result.transcript, expected)
    expect(result.files(), sorted(name[:-3] + ".sav" for _, _, name in FILE_NAME_CASES),
           "files written")


@scenario
def dump_device_name_with_long_title(t):
    # The '_' in front makes the name 25 characters, and the extension stays.
    title = "COM1.ABCDEFGHIJKLMNOPQRS"
    name = "_COM1.ABCDEFGHIJKLMNO.sav"
    save = bytes(range(256)) * 2
    # MBC2+BATTERY: 512 half-bytes of save, whatever the RAM-size code says.
    reader = t.reader("--header", title + "\\r\\n6\\r\\n0\\r\\n0\\r\\n",
                      "--save", write(t.folder, "s.sav", save), "--ram-size", "512")
    result = t.run(reader, ["0", "2", "3", "y", "4"])
    expect(result.transcript, opening(t.port) + MENU
           + header(title, "MBC2+BATTERY", "32KByte (no ROM banking)", "512 bytes (nibbles)")
           + MENU + dumping_ram(name) + "#" + FINISHED + MENU + restore_question(name)
           + writing_ram(name) + restore_progress(512) + FINISHED + MENU)
    expect(result.files(), [name], "files written")
    expect(result.file(name), save, "the dump")
    expect(reader.received, b"HEADER\nREADRAM\nWRITERAM\n" + save, "bytes the reader received")


NOT_A_FILE = {"folder": os.mkdir, "fifo": os.mkfifo}


def dump_cannot_create_file(t, make):
    # A folder or a FIFO where the file should go: nothing is asked of the
    # reader, and it is not replaced.
    if t.wine and make is os.mkfifo:
        raise Skipped("Windows has no FIFOs; Wine takes one for a file")
    reader = t.reader("--header", "BLOCKED\\r\\n")
    running = t.start(reader, ["0", "1", "4"])
    target = os.path.join(running.folder, "BLOCKED.gb")
    make(target)
    result = running.finish()
    expect(result.transcript, opening(t.port) + MENU + header("BLOCKED") + MENU
           + dumping_rom("BLOCKED.gb") + "\nCan not create file BLOCKED.gb\n" + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")
    expect(result.files(), ["BLOCKED.gb"], "files left")
    check(not os.path.isfile(target), "BLOCKED.gb was replaced by a file")


scenario_table("dump_cannot_create_file_", NOT_A_FILE, dump_cannot_create_file)


def file_size_limit(limit, ignore=True):
    """What makes the program's files stop at limit bytes. With the signal
    the limit sends left as the system has it (ignore False), the program
    itself must turn it into a failed write; Python ignores it, and what a
    program is started with keeps an ignored signal ignored."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore else signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


@scenario
def dump_disk_full(t):
    # The disk fills up during a dump: the stream is still read to its end,
    # so the next exchange is clean, and the dump from before is kept.
    rom = rom_image(65536, "FULL")
    reader = t.reader("--rom", write(t.folder, "f.gb", rom))
    # Wine cannot live with the file-size signal; a native program must.
    running = t.start(reader, ["0", "1", "0", "4"],
                      preexec=file_size_limit(20000, ignore=t.wine))
    write(running.folder, "FULL.gb", b"the dump from before")
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU
           + header("FULL", "MBC5", "32KByte (no ROM banking)", "None") + MENU
           + dumping_rom("FULL.gb") + "#32K#64K\nCan not write file FULL.gb\n" + MENU
           + header("FULL", "MBC5", "32KByte (no ROM banking)", "None") + MENU)
    expect(result.files(), ["FULL.gb"], "files left")
    expect(result.file("FULL.gb"), b"the dump from before", "FULL.gb")


LATE_FAILURES = ["flush", "fsync", "fclose", "rename", "replace"]


def dump_fails_late(t, how):
    # Every byte came and went into the file, which then fails as it is made
    # whole or put in place: a dump small enough to sit in the file's buffer
    # until the end (a full disk shows only then), a disk that fails at the
    # sync or the close, a file that may not be replaced. The failure is
    # said all the same, the dump from before stays, and no other file is left.
    save = bytes(range(200)) * 5
    reader = t.reader("--header", "LATE\\r\\n", "--save", write(t.folder, "s.sav", save),
                      "--ram-size", str(len(save)))
    folder = t.new_folder()
    write(folder, "LATE.sav", b"the dump from before")
    options = {}
    if how == "flush":
        options["preexec"] = file_size_limit(500, ignore=t.wine)
    elif how == "rename" and t.wine:
        raise Skipped("Wine replaces even a read-only file, and runs as no other user")
    elif how == "rename":
        options["normal_user"] = True
    elif how == "replace":
        # The save from before differs, so it is moved aside first; the
        # dump then cannot take its place, and it must come back.
        options["env"] = t.faults("rename", "LATE.sav")
    else:
        options["env"] = t.faults(how, ".part")
    running = t.start(reader, ["0", "2", "4"], folder=folder, **options)
    if how == "rename":
        # Sticky, as /tmp is: a normal user may create a file there, but not
        # replace one of another user.
        os.chmod(folder, 0o1777)
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU + header("LATE") + MENU
           + dumping_ram("LATE.sav") + "#\nCan not write file LATE.sav\n" + MENU)
    expect(result.files(), ["LATE.sav"], "files left")
    expect(result.file("LATE.sav"), b"the dump from before", "LATE.sav")


scenario_table("dump_fails_late_", {how: how for how in LATE_FAILURES}, dump_fails_late)


# Restore -------------------------------------------------------------------

# The header of the cartridges the restores write to: MBC5+RAM+BATTERY, 8 KiB of save.
GAME = header("GAME", "MBC5+RAM+BATTERY", "32KByte (no ROM banking)", "8 KBytes")


def restore(t, size, reader_args=(), title="GAME", env=None, codes="27\\r\\n0\\r\\n2",
            ram_size=8192):
    """Restores a save file of size bytes into a cartridge of these header
    codes; returns (file, result, reader)."""
    save = bytes(random.Random(size).randrange(1, 256) for _ in range(size))
    reader = t.reader("--header", title + "\\r\\n" + codes + "\\r\\n", "--ram-size",
                      str(ram_size), *reader_args)
    running = t.start(reader, ["0", "3", "y", "4"], env=env)
    write(running.folder, title + ".sav", save)
    return save, running.finish(), reader


def expect_restore_pace(reader, blocks):
    command = reader.times("command WRITERAM")[0]
    data = reader.times("data")
    if blocks == 0:
        expect(data, [], "data received")
        return
    # The first block waits 500 ms; every block is followed by 5 ms.
    # A reader slow to read the command shortens what it measures; under load
    # that has stayed below 2 ms, so 50 ms is a wide margin.
    check(0.45 <= data[0] - command <= 1.5, "the first block came %.3f s after the command"
          % (data[0] - command))
    if blocks >= 64:
        check(data[-1] - data[0] >= (blocks - 1) * 0.005 * 0.5,
              "%d blocks took only %.3f s" % (blocks, data[-1] - data[0]))
    # Four times the pause, and a second more, leave room for a busy machine.
    check(data[-1] - data[0] <= (blocks - 1) * 0.005 * 4 + 1.0,
          "%d blocks took %.3f s" % (blocks, data[-1] - data[0]))


RESTORE_SIZES = {
    # the file's size, the header's codes, the save RAM's size, what the report says
    "8192": (8192, "27\\r\\n0\\r\\n2", 8192, GAME),
    # An emulator's save with its clock after the RAM: the RAM's part goes.
    "8240": (8240, "27\\r\\n0\\r\\n2", 8192, GAME),
    "mbc2": (512, "6\\r\\n0\\r\\n0", 512,
             header("GAME", "MBC2+BATTERY", "32KByte (no ROM banking)", "512 bytes (nibbles)")),
}


def restore_size(t, case):
    # The reader takes exactly the save RAM's size, at the protocol's pace.
    size, codes, ram, report = case
    save, result, reader = restore(t, size, codes=codes, ram_size=ram)
    expect(result.transcript, opening(t.port) + MENU + report + MENU
           + restore_question("GAME.sav") + writing_ram("GAME.sav") + restore_progress(ram)
           + FINISHED + MENU)
    expect(reader.received, b"HEADER\nWRITERAM\n" + save[:ram], "bytes the reader received")
    expect_restore_pace(reader, ram // 64)
    expect(result.file("GAME.sav"), save, "the save file")


scenario_table("restore_", RESTORE_SIZES, restore_size)


RESTORE_REFUSED = {
    # the file's size, the header's codes, what the menu says after the report
    "smaller": (100, "27\\r\\n0\\r\\n2", restore_question("GAME.sav") + writing_ram("GAME.sav")
                + SAVE_FILE_SMALLER),
    "empty": (0, "27\\r\\n0\\r\\n2", restore_question("GAME.sav") + writing_ram("GAME.sav")
              + SAVE_FILE_SMALLER),
    "no_save_ram": (8192, "27\\r\\n0\\r\\n0", NO_SAVE_RAM),
    "ram_code_unknown": (8192, "27\\r\\n0\\r\\n7", NO_SAVE_RAM),
    "no_ram_line": (8192, "27\\r\\n0", NO_SAVE_RAM),
}


def restore_refused(t, case):
    # Too few bytes would leave the reader taking the next command for the
    # rest of the save: nothing is sent, not even the command.
    size, codes, said = case
    save, result, reader = restore(t, size, codes=codes)
    head, _, rest = result.transcript.partition(MENU + "\nGame title... GAME\n")
    expect(head, opening(t.port), "the start")
    # Without a question, the "y" typed for it lands at the menu.
    typed_at_menu = NOT_RECOGNISED + MENU if said == NO_SAVE_RAM else ""
    expect(rest.split(MENU, 1)[1], said + MENU + typed_at_menu, "what the restore said")
    expect(reader.received, b"HEADER\n", "bytes the reader received")
    expect(result.file("GAME.sav"), save, "the save file")


scenario_table("restore_refused_", RESTORE_REFUSED, restore_refused)


@scenario
def restore_then_dump_round_trip(t):
    save = bytes(random.Random(3).randrange(256) for _ in range(8192))
    reader = t.reader("--header", "ROUND\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--ram-size", "8192",
                      "--save", os.path.join(t.folder, "cart.sav"), "--chunks", "512",
                      "--gap", "120")
    running = t.start(reader, ["0", "3", "y", Pause(0.5), "2", "4"])
    write(running.folder, "ROUND.sav", save)
    result = running.finish()
    expect_collapsed(result.transcript, opening(t.port) + MENU
           + header("ROUND", "MBC5+RAM+BATTERY", "256KByte (16 banks)", "8 KBytes") + MENU
           + restore_question("ROUND.sav") + writing_ram("ROUND.sav") + collapse(restore_progress(8192))
           + FINISHED + MENU + dumping_ram("ROUND.sav") + marks(8192, 1) + FINISHED + MENU)
    expect(result.file("ROUND.sav"), save, "the save dumped back")
    with open(os.path.join(t.folder, "cart.sav"), "rb") as f:
        expect(f.read(), save, "the cartridge's save RAM")


@scenario
def restore_declined(t):
    # Only a lower-case y confirms. Enter alone declines, and is one line:
    # the next line is the next choice at the menu.
    reader = t.reader("--header", "GAME\\r\\n27\\r\\n0\\r\\n2\\r\\n")
    running = t.start(reader, ["0", "3", "Y", "3", "n", "3", "", Now("3"), "no", "4"])
    write(running.folder, "GAME.sav", b"\x55" * 8192)
    result = running.finish()
    declined = restore_question("GAME.sav") + ABORTED + MENU
    expect(result.transcript, opening(t.port) + MENU + GAME + MENU + declined * 4)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


@scenario
def restore_end_of_input_declines(t):
    # Ctrl-D at the question: no answer is no yes, and the save stays.
    reader = t.reader("--header", "GAME\\r\\n27\\r\\n0\\r\\n2\\r\\n")
    running = t.start(reader, ["0", "3"])
    write(running.folder, "GAME.sav", b"\x55" * 8192)
    result = running.finish()
    expect(result.transcript, opening(t.port) + MENU + GAME + MENU
           + restore_question("GAME.sav") + ABORTED + MENU)
    expect_exit(result)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


@scenario
def restore_without_header(t):
    # Only the header tells how many bytes the reader takes: without one,
    # nothing is sent, and the "y" typed for a question lands at the menu.
    reader = t.reader()
    running = t.start(reader, ["3", "y", "4"])
    write(running.folder, ".sav", b"\x01" * 8192)
    result = running.finish()
    expect(result.transcript, opening(t.port) + MENU + HEADER_FIRST + MENU + NOT_RECOGNISED
           + MENU)
    expect(reader.received, b"", "bytes received")


@scenario
def restore_missing_file(t):
    reader = t.reader("--header", "GONE\\r\\n27\\r\\n0\\r\\n2\\r\\n")
    result = t.run(reader, ["0", "3", "y", "4"])
    expect(result.transcript, opening(t.port) + MENU
           + header("GONE", "MBC5+RAM+BATTERY", "32KByte (no ROM banking)", "8 KBytes") + MENU
           + restore_question("GONE.sav") + writing_ram("GONE.sav") + "\nCan not open file GONE.sav\n"
           + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


RESTORE_READ_FAILURES = {"first_block": 0, "after_1k": 1024}


def restore_read_fails(t, after):
    # The save file fails to read, at its start or further on: it is read
    # whole before the reader is told anything, so nothing goes out.
    save, result, reader = restore(t, 8192, env=t.faults("fread", "GAME.sav", after))
    expect(result.transcript, opening(t.port) + MENU + GAME + MENU
           + restore_question("GAME.sav") + writing_ram("GAME.sav")
           + "\nCan not read file GAME.sav\n" + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


scenario_table("restore_read_fails_", RESTORE_READ_FAILURES, restore_read_fails)


def restore_not_a_file(t, make):
    # A folder or a FIFO by the save file's name: the reader is told nothing.
    if t.wine and make is os.mkfifo:
        raise Skipped("Windows has no FIFOs; Wine would wait in the open for a writer")
    reader = t.reader("--header", "ODD\\r\\n27\\r\\n0\\r\\n2\\r\\n")
    running = t.start(reader, ["0", "3", "y", "4"])
    make(os.path.join(running.folder, "ODD.sav"))
    result = running.finish()
    expect(result.transcript, opening(t.port) + MENU
           + header("ODD", "MBC5+RAM+BATTERY", "32KByte (no ROM banking)", "8 KBytes") + MENU
           + restore_question("ODD.sav") + writing_ram("ODD.sav") + "\nCan not open file ODD.sav\n"
           + MENU)
    expect(reader.received, b"HEADER\n", "bytes the reader received")


scenario_table("restore_not_a_file_", NOT_A_FILE, restore_not_a_file)


@scenario
def startup_config_is_a_fifo(t):
    # Read as if it were missing: the first port at 57600 baud, no waiting.
    if t.wine:
        raise Skipped("Windows has no FIFOs; Wine would wait in the open for a writer")
    folder = tempfile.mkdtemp(prefix="run-", dir=t.folder)
    os.mkfifo(os.path.join(folder, "config.ini"))
    started = time.monotonic()
    result = t.run(t.reader(), ["4"], config=None, port=1, folder=folder)
    expect(result.transcript, opening(1, 57600) + MENU)
    check(time.monotonic() - started < 30, "the start took %.0f s" % (time.monotonic() - started))


@scenario
def restore_port_goes_away(t):
    save, result, reader = restore(t, 8192, ["--hangup-after", "1024"])
    text = result.transcript
    before, _, after = text.partition(writing_ram("GAME.sav"))
    expect(before, opening(t.port) + MENU + GAME + MENU + restore_question("GAME.sav"))
    progress, _, rest = after.partition("\nCan not write to comport\n")
    check(rest == MENU, "no \"Can not write to comport\" and menu after the hang-up:\n" + text)
    check(progress.startswith(restore_progress(1024)) and "Finished" not in progress,
          "the progress before the hang-up is wrong: %r" % progress)
    check(progress.count("#") < 64, "every block was reported sent")
    expect(reader.received[:16 + 1024], b"HEADER\nWRITERAM\n" + save[:1024], "bytes received")


@scenario
def restore_reader_stalls(t):
    # The reader stops taking bytes (its firmware hangs): the restore fails
    # once the line has not moved for the stall limit, instead of hanging.
    save, result, reader = restore(t, 128 * 1024, ["--stall-after", "1024"],
                                   codes="27\\r\\n0\\r\\n4", ram_size=128 * 1024)
    text = result.transcript
    before, _, after = text.partition(writing_ram("GAME.sav"))
    report = header("GAME", "MBC5+RAM+BATTERY", "32KByte (no ROM banking)",
                    "128 KBytes (16 banks of 8Kbytes)")
    expect(before, opening(t.port) + MENU + report + MENU + restore_question("GAME.sav"))
    progress, _, rest = after.partition(CANNOT_WRITE_PORT)
    check(rest == MENU, "no \"Can not write to comport\" and menu after the stall:\n" + text)
    check("Finished" not in progress, "the stalled restore finished")
    check(progress.count("#") < 2048, "every block was reported sent")
    last_block = result.output.time_of(writing_ram("GAME.sav") + progress)
    failed = result.output.time_of(writing_ram("GAME.sav") + progress + CANNOT_WRITE_PORT)
    check(9.0 <= failed - last_block <= 20.0,
          "the restore failed %.1f s after its last block went out" % (failed - last_block))


INTERRUPTIONS = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}


def interrupted_dump(t, signal_number):
    # Interrupted in a dump, as a normal user (the exclusive mode binds only
    # those): the port is released, so the next run opens it, and the
    # interrupted dump leaves nothing behind.
    rom = rom_image(65536, "STOP")
    reader = t.reader("--rom", write(t.folder, "stop.gb", rom), "--baud", "57600")
    running = t.start(reader, ["0", "1"], normal_user=True)
    write(running.folder, "STOP.gb", b"the dump from before")
    running.output.wait_for(dumping_rom("STOP.gb") + "#")
    running.process.send_signal(signal_number)
    result = running.finish(stop_reader=False)
    expect(result.status, -signal_number, "exit status")
    expect(result.files(), ["STOP.gb"], "files left")
    expect(result.file("STOP.gb"), b"the dump from before", "STOP.gb")
    again = t.run(reader, ["4"], normal_user=True)
    expect(again.transcript, opening(t.port) + MENU)


scenario_table("interrupted_dump_", INTERRUPTIONS, interrupted_dump)


@scenario
def dump_that_never_ends(t):
    # A port whose device streams without end (not the reader's): the dump
    # stops at twice the largest cartridge, replaces nothing, and the menu
    # goes on.
    reader = t.reader("--endless")
    running = t.start(reader, ["1", "4"])
    write(running.folder, ".gb", b"the dump from before")
    result = running.finish()
    # The read that passes the bound may or may not be the one that reaches it.
    head = opening(t.port) + MENU + dumping_rom(".gb") + marks(16 * 1024 * 1024, 32)
    # What still comes is dropped for the stall limit, and then said.
    tail = ("\nToo much data from the reader: more than 16777216 bytes\n"
            "\nThe reader did not stop sending within 10 s\n" + MENU)
    check(collapse(result.transcript) in (collapse(head + tail), collapse(head + "#" + tail)),
          "transcript:\n" + collapse(result.transcript)[-300:])
    expect(result.files(), [".gb"], "files left")
    expect(result.file(".gb"), b"the dump from before", ".gb")
    took = result.output.time_of("within 10 s") - result.output.time_of("Too much data")
    check(9.9 <= took <= 14.0, "the line was drained for %.1f s" % took)


@scenario
def dump_too_much_then_the_header(t):
    # A reader whose ROM is four times the header's size: once the dump has
    # brought too much, the rest is dropped as it comes, and the next header
    # is the reader's own reply, not the rest of the stream.
    rom = rom_image(131072, "STREAM")
    reader = t.reader("--rom", write(t.folder, "s.gb", rom), "--baud", "115200")
    result = t.run(reader, ["0", "1", "0", "4"])
    said = header("STREAM", "MBC5", "32KByte (no ROM banking)", "None")
    head = opening(t.port) + MENU + said + MENU + dumping_rom("STREAM.gb") + marks(65536, 32)
    tail = "\nToo much data from the reader: more than 65536 bytes\n" + MENU + said + MENU
    check(collapse(result.transcript) in (collapse(head + tail), collapse(head + "#" + tail)),
          "transcript:\n" + collapse(result.transcript)[-400:])
    expect(result.files(), [], "files left")


@scenario
def dump_interrupted_by_a_closed_pipe(t):
    # The menu's output goes into a pipe whose reader goes away in the middle
    # of a dump (tollenbrix | head -c 420): the program ends, and takes its
    # unfinished file with it.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = rom_image(65536, "PIPE")
    reader = t.reader("--rom", write(t.folder, "p.gb", rom), "--baud", "57600")
    running = t.start(reader, ["0", "1"])
    write(running.folder, "PIPE.gb", b"the dump from before")
    running.output.wait_for(dumping_rom("PIPE.gb") + "#")
    # The harness reads the output; shutting its end makes the next write fail.
    os.close(running.process.stdout.fileno())
    result = running.finish(stop_reader=False)
    expect(result.status, -signal.SIGPIPE, "exit status")
    expect(result.files(), ["PIPE.gb"], "files left")
    expect(result.file("PIPE.gb"), b"the dump from before", "PIPE.gb")
    reader.stop()
