# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the command line's verbs against the virtual reader.

They run the same way against the native program and tollenbrix.exe under
Wine; the harness points the port of the verb (--port) at the scenario's
reader.
"""

import grp
import hashlib
import io
import json
import os
import random
import re
import signal
import threading
import time
import zipfile
import zlib

from harness import become_nobody, Now, Pause, Skipped, config_for
from scenarios import (DEMO, RATES_WINE_CANNOT_SET, check, expect, file_size_limit, scenario,
                       scenario_table, write)
from texts import CANNOT_OPEN, MENU, header, opening

LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E")

STATUS_DONE, STATUS_FAILED, STATUS_USAGE = 0, 1, 2


def cartridge(size, title, kind=0x03, rom_code=None, ram_code=0x02, seed=5, colour=0):
    """A ROM image with a header a real cartridge would have: the boot logo
    and both checksums right; colour is the flag at 0x143 (0x80, 0xC0)."""
    if rom_code is None:
        rom_code = {32768 << n: n for n in range(9)}[size]
    rom = bytearray(random.Random(seed).randbytes(size))
    rom[0x100:0x104] = b"\x00\xc3\x50\x01"
    rom[0x104:0x134] = LOGO
    rom[0x134:0x144] = title.encode().ljust(16, b"\0")[:16]
    if colour:
        rom[0x143] = colour
    rom[0x144:0x147] = b"\0\0\0"
    rom[0x147], rom[0x148], rom[0x149] = kind, rom_code, ram_code
    rom[0x14A:0x14D] = b"\x01\x33\x00"
    check_sum = 0
    for b in rom[0x134:0x14D]:
        check_sum = (check_sum - b - 1) & 0xFF
    rom[0x14D] = check_sum
    total = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
    rom[0x14E], rom[0x14F] = total >> 8, total & 0xFF
    return bytes(rom)


def expect_status(result, status):
    if result.status != status:
        raise_failure = "exit status %r, not %r; it said on stdout:\n%s\nand on stderr:\n%s" % (
            result.status, status, result.stdout, result.stderr)
        check(False, raise_failure)


def lines_of(text):
    return text.splitlines()


DEMO_LINES = ["Game title... TOLLENBRIX DEMO", "MBC type... MBC1+RAM+BATTERY",
              "ROM size... 64KByte (4 banks)", "RAM size... 8 KBytes"]


# header ----------------------------------------------------------------------

@scenario
def verb_header(t):
    reader = t.reader()
    result = t.command(["header"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), DEMO_LINES, "standard output")
    expect(result.stderr, "", "standard error")
    reader.stop()
    expect(reader.received, b"HEADER\n", "bytes the reader received")
    # Boards that reset when the port opens lose a command sent sooner; the
    # program's own start (Wine's, under load) comes on top of the 2 s.
    waited = reader.times("command HEADER")[0] - result.started
    check(2.0 <= waited <= 8.0, "the command came %.2f s after the start" % waited)


@scenario
def verb_header_from_config(t):
    # Without --port and --baud: config.ini's port and rate, as the menu reads them.
    reader = t.reader("--baud", "115200")
    port = t.use_port()
    t.port_args(reader)  # points the port's Wine slot at the reader
    folder = t.new_folder()
    write(folder, "config.ini", config_for(port, 115200))
    env = {} if t.wine else {"TOLLENBRIX_COM%d" % port: reader.path}
    result = t.command(["header"], folder=folder, env=env)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), DEMO_LINES, "standard output")
    reader.stop()
    expect([e for _, e in reader.events if e.startswith("command")],
           ["command HEADER at 115200 baud"], "what the reader saw")


@scenario
def verb_header_silent_reader(t):
    reader = t.reader("--silent")
    args = t.port_args(reader)
    result = t.command(["header"] + args)
    expect_status(result, STATUS_FAILED)
    expect(result.stdout, "", "standard output")
    expect(result.stderr, "tollenbrix: no reply from the reader on %s\n" % args[1],
           "standard error")


@scenario
def verb_header_says_the_rate_the_driver_runs(t):
    # A pseudo-terminal takes every rate. Under Wine the rates Linux has no
    # constant for go on the line as 38400, which GetCommState reports: the
    # program says so, as it does for a real driver (tests/vm).
    for baud in (57600, 128000):
        reader = t.reader()
        args = t.port_args(reader)
        result = t.command(["header", "--baud", str(baud)] + args)
        expect_status(result, STATUS_DONE)
        expect(lines_of(result.stdout), DEMO_LINES, "standard output")
        runs = 38400 if t.wine and baud in RATES_WINE_CANNOT_SET else baud
        said = "" if runs == baud else "tollenbrix: the driver of %s runs %d baud as %d baud\n" % (
            args[1], baud, runs)
        expect(result.stderr, said, "standard error at %d baud" % baud)
        reader.stop()
        check(reader.times("command HEADER at %d baud" % runs) != [],
              "the reader saw the line at %d baud: %r" % (runs, reader.events))


# dump-rom and dump-save --------------------------------------------------------

def digest_lines(data):
    """The lines of a block that give the four digests of data."""
    return ["CRC32... %08X" % zlib.crc32(data), "MD5... " + hashlib.md5(data).hexdigest(),
            "SHA-1... " + hashlib.sha1(data).hexdigest(),
            "SHA-256... " + hashlib.sha256(data).hexdigest()]


def verify_block(name, rom, title, mbc, rom_words, ram_words, verdict="Good dump"):
    """The verify block of a ROM whose header and checksums are right."""
    size_words = "File size... %d bytes, as the header says" % len(rom)
    return ([name, "Game title... " + title, "MBC type... " + mbc, "ROM size... " + rom_words,
             "RAM size... " + ram_words, size_words, "Boot logo... OK",
             "Header checksum... OK (0x%02X)" % rom[0x14D],
             "Global checksum... OK (0x%04X)" % (rom[0x14E] << 8 | rom[0x14F])]
            + digest_lines(rom) + [verdict])


# The date and time a copy of a file is named with, and its number when taken.
STAMP = r"\d{8}-\d{6}"
DATED = STAMP + r"(-\d+)?"


def dump_reader(t, rom, *args):
    return t.reader("--rom", write(t.folder, "cart-%d.gb" % len(t.readers), rom), *args)


@scenario
def verb_dump_rom(t):
    rom = cartridge(65536, "DUMP ME")
    reader = dump_reader(t, rom)
    result = t.command(["dump-rom"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    # Without a database to confirm it, a ROM is read until two reads agree.
    expect(lines_of(result.stdout), verify_block("DUMP ME.gb", rom, "DUMP ME", "MBC1+RAM+BATTERY",
                                                 "64KByte (4 banks)", "8 KBytes")
           + ["Reads... 2 of 2 reads agree (reads 1 and 2)"], "standard output")
    # Not a terminal: no progress line.
    expect(result.stderr, "", "standard error")
    expect(result.files(), ["DUMP ME.gb"], "files left")
    expect(result.file("DUMP ME.gb"), rom, "the dump")
    reader.stop()
    expect(reader.received, b"HEADER\nREADROM\nREADROM\n", "bytes the reader received")


@scenario
def verb_dump_rom_no_overwrite(t):
    # An existing dump is replaced only with --force; -o names the file.
    rom = cartridge(32768, "KEEP", kind=0x00, ram_code=0)
    reader = dump_reader(t, rom)
    args = t.port_args(reader)
    folder = t.new_folder()
    write(folder, "KEEP.gb", b"an earlier dump")
    write(folder, "other.gb", b"another file")
    refused = t.command(["dump-rom"] + args, folder=folder)
    expect_status(refused, STATUS_USAGE)
    expect(refused.stderr, "tollenbrix: KEEP.gb exists: --force replaces it\n", "standard error")
    refused_o = t.command(["dump-rom", "-o", "other.gb"] + args, folder=folder)
    expect_status(refused_o, STATUS_USAGE)
    expect(refused_o.stderr, "tollenbrix: other.gb exists: --force replaces it\n",
           "standard error")
    expect(refused.file("KEEP.gb"), b"an earlier dump", "KEEP.gb")
    forced = t.command(["dump-rom", "--force", "-o", "other.gb"] + args, folder=folder)
    expect_status(forced, STATUS_DONE)
    files = forced.files()
    check(len(files) == 3 and re.fullmatch(r"other\.%s\.gb" % DATED, files[1]),
          "files left: %r" % files)
    expect(forced.file("other.gb"), rom, "other.gb")
    expect(forced.file(files[1]), b"another file", "the file other.gb was")
    expect(forced.file("KEEP.gb"), b"an earlier dump", "KEEP.gb")
    forced_title = t.command(["dump-rom", "--force"] + args, folder=folder)
    expect_status(forced_title, STATUS_DONE)
    expect(forced_title.file("KEEP.gb"), rom, "KEEP.gb")
    reader.stop()
    # Refused before the dump: the reader was asked for the header only, and
    # with -o not even that.
    expect(reader.received, b"HEADER\n" + b"HEADER\nREADROM\nREADROM\n" * 2,
           "bytes the reader received")


@scenario
def verb_dump_into_a_fifo(t):
    # A FIFO by the dump's name is there, so it is refused without --force,
    # and with it is not a file to replace: neither waits for a writer.
    if t.wine:
        raise Skipped("Windows has no FIFOs")
    reader = dump_reader(t, cartridge(32768, "FIFO", kind=0x00, ram_code=0))
    args = t.port_args(reader)
    folder = t.new_folder()
    os.mkfifo(os.path.join(folder, "out.gb"))
    refused = t.command(["dump-rom", "-o", "out.gb"] + args, folder=folder, timeout=30)
    expect_status(refused, STATUS_USAGE)
    expect(refused.stderr, "tollenbrix: out.gb exists: --force replaces it\n", "standard error")
    forced = t.command(["dump-rom", "--force", "-o", "out.gb"] + args, folder=folder, timeout=30)
    expect_status(forced, STATUS_USAGE)
    expect(forced.stderr, "tollenbrix: cannot create out.gb: not a regular file\n",
           "standard error")
    reader.stop()
    expect(reader.received, b"HEADER\n", "bytes the reader received")


@scenario
def verb_dump_rom_bad(t):
    # A dirty contact: one byte of the header read wrong. The dump is kept
    # beside the good one from before, never in its place (--force or not),
    # and the exit status says it is bad.
    rom = bytearray(cartridge(32768, "DIRTY", kind=0x00, ram_code=0))
    rom[0x14C] ^= 0x01
    reader = dump_reader(t, bytes(rom))
    folder = t.new_folder()
    write(folder, "DIRTY.gb", b"the good dump from before")
    result = t.command(["dump-rom", "--force"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_FAILED)
    out = lines_of(result.stdout)
    check(out[0] == "DIRTY.bad.gb" and out[-2].startswith("Bad dump: ")
          and out[-1] == "Reads... 2 of 2 reads agree (reads 1 and 2)",
          "the block is not the bad dump's:\n" + result.stdout)
    expect(result.stderr, "tollenbrix: a bad dump does not replace a file: kept as "
           "DIRTY.bad.gb\n", "standard error")
    expect(result.file("DIRTY.bad.gb"), bytes(rom), "the dump")
    expect(result.file("DIRTY.gb"), b"the good dump from before", "the good dump")


@scenario
def verb_dump_rom_short(t):
    # The reader stops early: the file holds what came, and the status says so.
    rom = cartridge(65536, "SHORT")
    reader = dump_reader(t, rom, "--hangup-after", "40000")
    result = t.command(["dump-rom"] + t.port_args(reader))
    expect_status(result, STATUS_FAILED)
    check(result.stderr.startswith("tollenbrix: cannot read from "), "stderr: " + result.stderr)
    expect(result.files(), [], "files left")


DUMP_SIZE_DIFFERS = {
    # the verb, the reader's options, the file, the bytes sent, the header's
    "rom": ("dump-rom", ["--rom"], "SHORT.gb", 32768, 65536),
    "save": ("dump-save", ["--ram-size", "4096", "--rom"], "SHORT.sav", 4096, 8192),
}


def dump_size_differs(t, case):
    # The reader sends less than the header says, then nothing: the dump
    # waits the stall limit for the rest, then says it is short, and keeps
    # it beside the name it would have had, as a bad dump.
    verb, options, name, sent, said = case
    rom = cartridge(32768, "SHORT", rom_code=1)
    reader = t.reader(*(options + [write(t.folder, "short.gb", rom)]))
    args = t.port_args(reader)
    result = t.command([verb] + args)
    expect_status(result, STATUS_FAILED)
    bad = name.replace(".", ".bad.")
    expect(result.stderr, "tollenbrix: short dump: %d of the %d bytes the header says came from "
           "%s, then nothing for 10 s: kept as %s\n" % (sent, said, args[1], bad),
           "standard error")
    expect(result.files(), [bad], "files left")
    expect(len(result.file(bad)), sent, "the short dump's size")
    reader.stop()
    # A ROM is read twice (the second read agrees), a save once: each gave
    # up the stall limit after its last byte, and the last one ended the dump.
    sends = [when for when, event in reader.events
             if event.startswith("sent ") and not event.startswith("sent header")]
    expect(len(sends), 2 if verb == "dump-rom" else 1, "the reads")
    waited = result.started + result.seconds - sends[-1]
    check(9.9 <= waited <= 14.0, "the dump ended %.1f s after its last byte" % waited)
    if verb == "dump-rom":
        # The second read waited for the line to fall quiet after the first.
        asked = reader.times("command READROM")
        check(asked[1] - sends[0] >= 10.0 + 2.4, "the second read was asked %.2f s after the "
              "first one's last byte" % (asked[1] - sends[0]))


scenario_table("verb_dump_size_differs_", DUMP_SIZE_DIFFERS, dump_size_differs)


@scenario
def verb_dump_save(t):
    save = random.Random(9).randbytes(8192)
    reader = t.reader("--save", write(t.folder, "cart.sav", save))
    result = t.command(["dump-save"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), ["TOLLENBRIX DEMO.sav", "File size... 8192 bytes"]
           + digest_lines(save) + ["Not checked as a ROM: a save file"], "standard output")
    expect(result.file("TOLLENBRIX DEMO.sav"), save, "the dump")


@scenario
def verb_dump_progress_on_a_terminal(t):
    # On a terminal, standard error shows one line redrawn in place; the
    # results on standard output stay as they are.
    rom = cartridge(131072, "PROGRESS", rom_code=2)
    reader = dump_reader(t, rom, "--baud", "1000000")
    result = t.command(["dump-rom", "--baud", "1000000"] + t.port_args(reader),
                       terminal=["stderr"])
    expect_status(result, STATUS_DONE)
    check(result.stdout.endswith("Good dump\nReads... 2 of 2 reads agree (reads 1 and 2)\n"),
          "stdout:\n" + result.stdout)
    if t.wine:
        # Wine draws its console on the terminal with escape sequences of its
        # own, moving the cursor over spaces: only the text can be compared.
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stderr).replace(" ", "")
        check("131072/131072bytes100%" in text and "KiB/s" in text, "stderr: %r" % text)
        return
    drawn = result.stderr.split("\r")
    # Redrawn now and then, not after every chunk: at most five times a second,
    # and for each of the two reads when it begins, when its bytes are all
    # there and when it ends.
    check(6 <= len(drawn) - 1 <= 5 * result.seconds + 6,
          "the line was drawn %d times in %.1f s: %r" % (len(drawn) - 1, result.seconds,
                                                         result.stderr))
    last = drawn[-1]
    check(last.startswith("131072 / 131072 bytes  100%") and last.endswith("\n")
          and "KiB/s" in last, "the last progress line: %r" % last)
    # Once the bytes are all there, the line says what the silence is.
    expect(drawn[-2].rstrip(), "131072 / 131072 bytes  100%  waiting for the reader to finish",
           "the line during the silence")
    figures = re.compile(r"(\d+) / 131072 bytes  (\d+)%(  \d+\.\d KiB/s  \d+:[0-5]\d left"
                         r"|  waiting for the reader to finish)? *\n?")
    done = 0
    for line in drawn[1:]:
        # Each drawing covers the one before, and its percentage is of the bytes it shows.
        shape = figures.fullmatch(line)
        check(shape is not None and len(line.rstrip("\n")) == 76, "a progress line: %r" % line)
        check(int(shape.group(1)) >= done and int(shape.group(2)) == int(shape.group(1)) * 100
              // 131072, "a progress line: %r" % line)
        # A read's line ends with a line feed; the next read's begins again.
        done = 0 if line.endswith("\n") else int(shape.group(1))
    expect(sum(line.endswith("\n") for line in drawn), 2, "the reads' lines")


# restore ---------------------------------------------------------------------

def cartridge_save(t, title="SAVED", size=8192, seed=1, kind=27):
    """A reader whose cartridge (MBC5+RAM+BATTERY by default) holds a save of
    its own; returns the reader, the save it holds and the file it keeps it in."""
    before = random.Random(seed).randbytes(size)
    kept = write(t.folder, "cart-%d.sav" % len(t.readers), before)
    reader = t.reader("--header", title + "\\r\\n%d\\r\\n3\\r\\n%d\\r\\n"
                      % (kind, {8192: 2, 32768: 3}[size]), "--save", kept, "--ram-size", str(size))
    return reader, before, kept


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


@scenario
def verb_restore(t):
    # The save of the cartridge is backed up beside the file, the file
    # written, and read back.
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    new = random.Random(2).randbytes(8192)
    os.mkdir(os.path.join(folder, "saves"))
    write(folder, "saves/mine.sav", new)
    result = t.command(["restore", "saves/mine.sav", "--yes"] + t.port_args(reader),
                       folder=folder)
    expect_status(result, STATUS_DONE)
    out = lines_of(result.stdout)
    check(len(out) == 3 and out[0].startswith("Backup... saves/SAVED.") and
          out[0].endswith(".sav (8192 bytes)"), "stdout:\n" + result.stdout)
    backup = out[0][len("Backup... saves/"):-len(" (8192 bytes)")]
    check(len(backup) == len("SAVED.20261220-093000.sav") and backup[6:14].isdigit()
          and backup[14] == "-" and backup[15:21].isdigit(), "the backup's name: " + backup)
    expect(out[1:], ["Written... 8192 bytes of saves/mine.sav", "Verified"], "standard output")
    expect(result.files(), ["saves"], "files left")
    expect(sorted(os.listdir(os.path.join(folder, "saves"))), sorted([backup, "mine.sav"]),
           "files left in saves")
    expect(result.file("saves/" + backup), before, "the backup")
    reader.stop()
    expect(read_file(kept), new, "the cartridge's save afterwards")


READ_BACK_DIFFERS = {
    # the bytes the cartridge keeps wrong, what the read-back says
    "one_byte": ("300", "1 byte differs, at 0x012C"),
    "two_bytes": ("300,5000", "2 bytes differ, the first at 0x012C"),
}


def restore_read_back_differs(t, case):
    # The cartridge keeps bytes wrong: the read-back catches them.
    corrupt, said = case
    reader, before, kept = cartridge_save(t)
    reader.stop()
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save", kept,
                      "--corrupt", corrupt)
    folder = t.new_folder()
    new = random.Random(3).randbytes(8192)
    write(folder, "mine.sav", new)
    result = t.command(["restore", "mine.sav", "--yes", "--no-backup"] + t.port_args(reader),
                       folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(lines_of(result.stdout), ["Written... 8192 bytes of mine.sav", said],
           "standard output")
    expect(result.files(), ["mine.sav"], "files left: no backup was asked for")


scenario_table("verb_restore_read_back_differs_", READ_BACK_DIFFERS, restore_read_back_differs)


CLOCK_TRAILERS = {
    # the cartridge type, the bytes after the RAM, options, what stdout says first (None: refused)
    "mbc3_timer_48": (0x10, 48, [], "Clock... the last 48 bytes of emu.sav are an emulator's "
                                    "clock: only the first 8192 go to the cartridge"),
    "mbc3_timer_44": (0x0F, 44, [], "Clock... the last 44 bytes of emu.sav are an emulator's "
                                    "clock: only the first 8192 go to the cartridge"),
    "no_clock_refused": (27, 48, [], None),
    "no_clock_forced": (27, 48, ["--force"], "Left out... the last 48 bytes of emu.sav: the "
                                             "save RAM holds 8192"),
}


def restore_longer_file(t, case):
    # An emulator's save with a clock after the RAM, or any longer file with
    # --force: only the RAM's part goes, whatever follows it, and it is said.
    kind, trailer, options, said = case
    reader, before, kept = cartridge_save(t, title="CLOCK", kind=kind)
    folder = t.new_folder()
    new = random.Random(4).randbytes(8192)
    # What follows the RAM would be taken for commands if it were sent.
    tail = (b"READRAM\nWRITERAM\n" * 4)[:trailer]
    write(folder, "emu.sav", new + tail)
    result = t.command(["restore", "emu.sav", "--yes", "--no-backup"] + options
                       + t.port_args(reader), folder=folder)
    reader.stop()
    if said is None:
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, "tollenbrix: emu.sav holds 8240 bytes, but the cartridge's save "
               "RAM holds 8192: --force writes its first 8192 bytes\n", "standard error")
        check(b"WRITERAM" not in reader.received, "the reader was told to write")
        expect(read_file(kept), before, "the cartridge's save afterwards")
        return
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), [said, "Written... 8192 bytes of emu.sav", "Verified"],
           "standard output")
    expect(reader.received.split(b"WRITERAM\n", 1), [b"HEADER\n", new + b"READRAM\n"],
           "what the reader was sent")
    expect(read_file(kept), new, "the cartridge's save afterwards")


scenario_table("verb_restore_longer_file_", CLOCK_TRAILERS, restore_longer_file)


RESTORE_REFUSALS = {
    # size of the file, options, the line on stderr (FILE stands for its name)
    "too_small": (4096, [], "tollenbrix: small.sav holds 4096 bytes, but the cartridge's save RAM "
                            "holds 8192, and the reader takes exactly that many: nothing was "
                            "written\n"),
    # A shorter file would leave the reader waiting for the rest, and taking
    # the next command for it: not even --force sends one.
    "too_small_forced": (100, ["--force"], "tollenbrix: small.sav holds 100 bytes, but the "
                                           "cartridge's save RAM holds 8192, and the reader takes "
                                           "exactly that many: nothing was written\n"),
    "no_save_ram": (8192, ["--force"], "tollenbrix: this cartridge has no save RAM: nothing was "
                                       "written\n", "NORAM\\r\\n1\\r\\n0\\r\\n0\\r\\n"),
    "not_a_terminal": (8192, "no --yes", "tollenbrix: restore replaces the save on the cartridge: "
                                         "give --yes, or run it on a terminal to be asked\n"),
}


def restore_refused(t, case):
    size, options, said = case[:3]
    reader, before, kept = cartridge_save(t)
    if len(case) > 3:
        # Another cartridge: one whose header gives no save RAM to write.
        reader.stop()
        reader = t.reader("--header", case[3], "--save", kept)
    folder = t.new_folder()
    write(folder, "small.sav", bytes(size))
    yes = [] if options == "no --yes" else ["--yes"] + options
    result = t.command(["restore", "small.sav"] + yes + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, said, "standard error")
    expect(result.stdout, "", "standard output")
    expect(result.files(), ["small.sav"], "files left")
    reader.stop()
    check(b"WRITERAM" not in reader.received, "the reader was told to write")
    expect(read_file(kept), before, "the cartridge's save")


scenario_table("verb_restore_refused_", RESTORE_REFUSALS, restore_refused)


def backup_refused(t, case):
    # Without a whole backup of the save on the cartridge, nothing is written.
    reader_options, said = case
    before = random.Random(6).randbytes(8192)
    kept = write(t.folder, "cart.sav", before)
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save", kept,
                      *reader_options)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       timeout=50)
    expect_status(result, STATUS_FAILED)
    check(result.stderr.endswith(said), "stderr: %r" % result.stderr)
    expect(result.stdout, "", "standard output")
    reader.stop()
    check(b"WRITERAM" not in reader.received, "the reader was told to write")
    expect(read_file(kept)[:4096], before[:4096], "the cartridge's save")
    # What did come is kept, and named: it is all there is of that save.
    files = result.files()
    check(len(files) == 2 and files[1] == "mine.sav", "files left: %r" % files)
    expect(result.file(files[0])[:4096], before[:4096], "the backup")
    check(files[0] in result.stderr, "the backup is not named: " + result.stderr)


BACKUP_REFUSALS = {
    # the reader's options, the end of the line on stderr
    "not_whole": (["--ram-size", "4096"], "holds 4096 bytes, not the 8192 of the cartridge's save "
                                          "RAM: nothing was written\n"),
    "longer": (["--ram-size", "16384"], "holds 16384 bytes, not the 8192 of the cartridge's save "
                                        "RAM: nothing was written\n"),
}

scenario_table("verb_restore_backup_", BACKUP_REFUSALS, backup_refused)


@scenario
def verb_restore_backup_beside_taken_names(t):
    # A backup by the name it would take is there already (the names carry
    # the second they are made in: every second of the next minute): the
    # backup takes the next free name, as every dated copy does, and the
    # earlier ones stay.
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    now = time.time()
    taken = [write(folder, "SAVED.%s.sav" % time.strftime("%Y%m%d-%H%M%S",
                                                          time.localtime(now + second)),
                   b"an earlier backup") for second in range(60)]
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_DONE)
    out = lines_of(result.stdout)
    check(re.fullmatch(r"Backup\.\.\. SAVED\.%s-2\.sav \(8192 bytes\)" % STAMP, out[0]),
          "stdout:\n" + result.stdout)
    expect(read_file(os.path.join(folder, out[0].split()[1])), before, "the backup")
    for path in taken:
        expect(read_file(path), b"an earlier backup", path)


ANSWERS = {
    # what is typed at the question, whether it confirms
    "y": ("y\n", True), "yes": ("yes\n", True), "Y": ("Y\n", True), "n": ("n\n", False),
    "yellow": ("yellow\n", False), "yep": ("yep\n", False), "space_y": (" y\n", False),
    "nothing": ("\n", False),
}


@scenario
def verb_restore_asks_on_a_terminal(t):
    # Only y, yes or Y confirms: an answer that merely starts like one does not.
    if t.wine:
        raise Skipped("Wine's console takes no answer typed on a terminal it draws itself on")
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    args = ["restore", "mine.sav", "--no-backup"] + t.port_args(reader)
    for name, (typed, confirms) in ANSWERS.items():
        result = t.command(args, folder=folder, stdin_text=typed, terminal=["stdin", "stderr"])
        if confirms:
            expect_status(result, STATUS_DONE)
            expect(result.stdout.splitlines()[-1], "Verified", "the last line after " + name)
        else:
            expect_status(result, STATUS_FAILED)
            check(result.stderr.endswith("[y/N] tollenbrix: not confirmed: nothing was written\n"),
                  "after %s, stderr: %r" % (name, result.stderr))
    reader.stop()
    expect(reader.received.count(b"WRITERAM\n"), 3, "restores")
    expect(read_file(kept), bytes(8192), "the cartridge's save")


@scenario
def verb_restore_asks_only_where_it_is_seen(t):
    # The question goes to standard error: when that is a file, nobody would
    # see it, so the restore is refused as without a terminal.
    if t.wine:
        raise Skipped("Wine's console takes no answer typed on a terminal it draws itself on")
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    result = t.command(["restore", "mine.sav"] + t.port_args(reader), folder=folder,
                       stdin_text="y\n", terminal=["stdin"])
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: restore replaces the save on the cartridge: give --yes, "
           "or run it on a terminal to be asked\n", "standard error")
    reader.stop()
    check(b"WRITERAM" not in reader.received, "the reader was told to write")


@scenario
def verb_restore_read_back_cut(t):
    # The reader stops in the middle of the read-back, and the half that did
    # not come is the half of the file that is zeros: a read-back that is
    # not whole proves nothing.
    before = random.Random(6).randbytes(8192)
    kept = write(t.folder, "cart.sav", before)
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save", kept,
                      "--pause", "4096:14000")
    folder = t.new_folder()
    write(folder, "mine.sav", random.Random(7).randbytes(4096) + bytes(4096))
    result = t.command(["restore", "mine.sav", "--yes", "--no-backup"] + t.port_args(reader),
                       folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(lines_of(result.stdout), ["Written... 8192 bytes of mine.sav"], "standard output")
    expect(result.stderr, "tollenbrix: the save could not be read back whole: 4096 of 8192 "
           "bytes\n", "standard error")


@scenario
def verb_restore_backup_fails_to_write(t):
    # The disk fills up while the cartridge's save is backed up: nothing is
    # written to the cartridge, and the transfer failed (status 1).
    if t.wine:
        raise Skipped("a file-size limit binds Wine itself")
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       preexec=file_size_limit(4000, ignore=False))
    expect_status(result, STATUS_FAILED)
    check(result.stderr.endswith(": File too large\ntollenbrix: the save on the cartridge could "
                                 "not be backed up: nothing was written\n"),
          "stderr: %r" % result.stderr)
    expect(result.files(), ["mine.sav"], "files left")
    reader.stop()
    check(b"WRITERAM" not in reader.received, "the reader was told to write")


# usage and ports ----------------------------------------------------------------

USAGE_ERRORS = {
    "unknown_verb": (["dump-everything"], "dump-everything"),
    "unknown_option": (["header", "--colour"], "--colour"),
    "restore_without_file": (["restore", "--yes"], "FILE"),
    "verify_without_file": (["verify"], "FILE"),
    "two_verbs": (["header", "ports"], "ports"),
    "photos_scale_too_large": (["photos", "x.sav", "--scale", "9"], "--scale"),
}


def usage_error(t, case):
    args, named = case
    result = t.command(args)
    expect_status(result, STATUS_USAGE)
    expect(result.stdout, "", "standard output")
    err = result.stderr
    check(err.startswith("tollenbrix: ") and named in err and err.count("\n") == 1,
          "stderr: %r" % err)


scenario_table("verb_usage_", USAGE_ERRORS, usage_error)


@scenario
def verb_help_and_version(t):
    result = t.command(["--help"])
    expect_status(result, STATUS_DONE)
    for verb in ("header", "dump-rom", "dump-save", "restore", "verify", "ports", "config"):
        check(verb in result.stdout, "--help does not list %s:\n%s" % (verb, result.stdout))
    version = t.command(["--version"])
    expect_status(version, STATUS_DONE)
    expect(version.stdout, "tollenbrix 1.7\n", "--version")


@scenario
def verb_port_missing(t):
    port = "COM40" if t.wine else os.path.join(t.folder, "ttyUSB9")
    result = t.command(["header", "--port", port])
    expect_status(result, STATUS_USAGE)
    expect(result.stdout, "", "standard output")
    reason = "no such port" if t.wine else "no such device"
    expect(result.stderr, "tollenbrix: cannot open %s: %s (tollenbrix ports lists the ports "
           "there are)\n" % (port, reason), "standard error")


@scenario
def verb_ports(t):
    # The ports there are, and which of them the menu reaches.
    if t.wine:
        # The test prefix maps COM1 to COM16 (and Wine adds its own for the
        # host's serial ports).
        result = t.command(["ports"])
        expect_status(result, STATUS_DONE)
        listed = [line.split(":")[0] for line in lines_of(result.stdout)]
        for n in range(1, 17):
            check("COM%d" % n in listed, "COM%d is not listed:\n%s" % (n, result.stdout))
        check(result.stdout.startswith("COM1: menu port 1 (config.ini index 0)"),
              "stdout:\n" + result.stdout)
        return
    reader = t.reader()
    empty = t.new_folder()
    # A machine without serial ports: the test's own root has none.
    none = t.command(["ports"], env={"TOLLENBRIX_SYS_ROOT": empty})
    expect_status(none, STATUS_DONE)
    expect(none.stdout, "No serial ports found: is the reader plugged in?\n", "standard output")
    # A device named by a variable is listed with the index it sets.
    named = t.command(["ports"], env={"TOLLENBRIX_SYS_ROOT": empty,
                                      "TOLLENBRIX_COM3": reader.path})
    expect_status(named, STATUS_DONE)
    expect(named.stdout, "%s: menu port 3 (config.ini index 2), set by TOLLENBRIX_COM3\n"
           % reader.path, "standard output")


CONFIG_CASES = {
    # --port, --baud, the file written
    "com1": ("COM1", 57600, b"0\n57600\n"),
    "com10": ("COM10", 57600, b"9\n57600\n"),
    "com11_1000000": ("com11", 1000000, b"101000000\n"),
    "number_16": ("16", 115200, b"15115200\n"),
}


def config_written(t, case):
    # What config writes, the menu reads: it opens that port at that rate.
    name, baud, content = case
    folder = t.new_folder()
    port = int(name.lower().replace("com", ""))
    result = t.command(["config", "--port", name, "--baud", str(baud)], folder=folder)
    expect_status(result, STATUS_DONE)
    with open(os.path.join(folder, "config.ini"), "rb") as f:
        expect(f.read(), content, "config.ini")
    device = "COM%d" % port if t.wine else "/dev/tty%s%d" % (("USB", port - 1) if port <= 8
                                                              else ("ACM", port - 9))
    expect(result.stdout, "config.ini: the menu opens COM PORT %d (%s) at %d baud\n"
           % (port, device, baud), "standard output")
    menu = t.run(t.reader(), ["0", "4"], config=None, port=port, folder=folder)
    expect(menu.transcript, opening(port, baud) + MENU + DEMO + MENU)


scenario_table("verb_config_", CONFIG_CASES, config_written)

CONFIG_REFUSALS = {
    # --port, --baud, the line on stderr, whether config.ini is a folder; natively COM17 is
    # no name of a port, on Windows the other verbs open it
    "com17": ("COM17", 57600, "tollenbrix: COM17: the menu reaches only its sixteen ports (1 to "
                              "16, COM1 to COM16)%s\n", False),
    "baud_1234": ("COM3", 1234, "tollenbrix: 1234 baud: not one of the rates a port can be set "
                                "to (110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                                "115200, 128000, 230400, 256000, 300000, 350000, 400000, 460800, "
                                "500000, 1000000)\n", False),
    "a_folder": ("COM3", 57600, "tollenbrix: cannot write config.ini: not a regular file\n", True),
}


def config_refused(t, case):
    name, baud, said, folder_there = case
    folder = t.new_folder()
    if folder_there:
        os.mkdir(os.path.join(folder, "config.ini"))
    result = t.command(["config", "--port", name, "--baud", str(baud)], folder=folder)
    expect_status(result, STATUS_USAGE)
    if "%s" in said:
        said %= "; the other verbs take --port COM17" if t.wine else ""
    expect(result.stderr, said, "standard error")
    expect(os.listdir(folder), ["config.ini"] if folder_there else [], "files written")
    check(not os.path.isfile(os.path.join(folder, "config.ini")), "config.ini was written")


scenario_table("verb_config_refused_", CONFIG_REFUSALS, config_refused)


# open failures that say why ------------------------------------------------------

@scenario
def open_failure_said_on_a_terminal(t):
    # The menu's transcript stays as it is; a person at a terminal also
    # learns why, on standard error.
    if t.wine:
        raise Skipped("Wine opens a COM port whose device is missing and fails only later")
    missing = os.path.join(t.folder, "ttyACM3")
    env = {"TOLLENBRIX_COM1": missing}
    said = ("tollenbrix: cannot open %s: no such device (tollenbrix ports lists the ports there "
            "are)\n" % missing)
    expected = opening(1) + "unable to open comport\n" + CANNOT_OPEN
    on_terminal = t.command([], env=env, stdin_text="", terminal=["stderr"])
    expect(on_terminal.stdout, expected, "standard output")
    expect(on_terminal.stderr, said, "standard error on a terminal")
    piped = t.command([], env=env, stdin_text="")
    expect(piped.stdout, expected, "standard output")
    expect(piped.stderr, "", "standard error into a pipe")


@scenario
def open_failure_held_by_another_instance(t):
    if t.wine:
        raise Skipped("Wine does not refuse a second opener of a serial device")
    reader = t.reader()
    first = t.start(reader, [Pause(6.0), Now("4")])
    first.output.wait_for_prompt(0)
    result = t.command(["header"] + t.port_args(reader))
    expect_status(result, STATUS_USAGE)
    # The virtual reader keeps its end of the line open too. Each is named by its command line.
    holders = sorted([(reader.process.pid, " ".join(reader.command)),
                      (first.process.pid, t.program)])
    expect(result.stderr, "tollenbrix: cannot open %s: held by another program (%s)\n"
           % (reader.path, ", ".join("%s (pid %d)" % (name, pid) for pid, name in holders)),
           "standard error")
    first.finish()


@scenario
def open_failure_permission_denied(t):
    if t.wine:
        raise Skipped("Wine will not use a prefix that another user owns")
    if os.geteuid() != 0:
        raise Skipped("needs root to run the program as another user")
    reader = t.reader()
    os.chown(reader.path, 0, 5)
    os.chmod(reader.path, 0o660)
    folder = t.new_folder()
    os.chmod(t.folder, 0o755)
    os.chmod(folder, 0o777)

    group = grp.getgrgid(5).gr_name
    result = t.command(["header", "--port", reader.path], folder=folder, preexec=become_nobody)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: cannot open %s: permission denied (the device belongs to "
           "the group %s: sudo usermod -aG %s $USER, then log in again)\n"
           % (reader.path, group, group), "standard error")



# verify ------------------------------------------------------------------------

@scenario
def verify_after_a_menu_dump(t):
    # A dump made through the menu, checked with tollenbrix verify: good,
    # and named by the database when one is given.
    rom = cartridge(131072, "CHECK ME", kind=0x13, rom_code=2, ram_code=3)
    reader = dump_reader(t, rom)
    dumped = t.run(reader, ["0", "1", "4"])
    expect(dumped.file("CHECK ME.gb"), rom, "the dump")
    dat = ('<?xml version="1.0"?>\n<datafile>\n<game name="Check &amp; Me (World)">\n'
           "<rom name='Check Me.gb' size='%d' crc='%08x' sha1='%s' status='verified'/>\n"
           "</game>\n</datafile>\n" % (len(rom), zlib.crc32(rom), hashlib.sha1(rom).hexdigest()))
    write(dumped.folder, "gb.dat", dat.encode())
    block = verify_block("CHECK ME.gb", rom, "CHECK ME", "MBC3+RAM+BATTERY", "128KByte (8 banks)",
                         "32 KBytes (4 banks of 8Kbytes)")
    plain = t.command(["verify", "CHECK ME.gb"], folder=dumped.folder)
    expect_status(plain, STATUS_DONE)
    expect(lines_of(plain.stdout), block, "verify")
    looked_up = t.command(["verify", "CHECK ME.gb", "--dat", "gb.dat"], folder=dumped.folder)
    expect_status(looked_up, STATUS_DONE)
    expect(lines_of(looked_up.stdout), block[:-1] + ["Database... Check & Me (World) [verified]",
                                                     "DAT... gb.dat", "Good dump"], "verify --dat")
    # A file that cannot be read is said, and the others are still checked.
    both = t.command(["verify", "missing.gb", "CHECK ME.gb"], folder=dumped.folder)
    expect_status(both, STATUS_USAGE)
    expect(lines_of(both.stdout), block + ["", "2 files: 1 good, 0 doubtful, 0 bad, 1 unreadable"],
           "verify of two files")
    check(both.stderr.startswith("tollenbrix: cannot read missing.gb: "), both.stderr)


# faults of the verbs ------------------------------------------------------------

@scenario
def verb_dump_that_never_ends(t):
    # A device that streams: the dump stops at twice the header's size (the
    # demo's 64 KiB), replaces nothing, and says why.
    reader = t.reader("--endless")
    args = t.port_args(reader)
    folder = t.new_folder()
    write(folder, "TOLLENBRIX DEMO.gb", b"the dump from before")
    result = t.command(["dump-rom", "--force"] + args, folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(result.stderr, "tollenbrix: more bytes came from %s than any such cartridge holds: "
           "the reader went on sending, as a device that streams does\n" % args[1],
           "standard error")
    expect(result.stdout, "", "standard output")
    expect(result.files(), ["TOLLENBRIX DEMO.gb"], "files left")
    expect(result.file("TOLLENBRIX DEMO.gb"), b"the dump from before", "the file from before")


RESULTS_LOST = {
    # the verb's arguments after the program (PORT: the reader's --port), the files it needs
    "header": (["header", "PORT"], {}),
    "dump_save": (["dump-save", "PORT"], {}),
    "restore": (["restore", "mine.sav", "--yes", "--no-backup", "PORT"],
                {"mine.sav": bytes(8192)}),
    "ports": (["ports"], {}),
    "config": (["config", "--port", "COM2", "--baud", "57600"], {}),
}


def results_lost(t, case):
    # Standard output is a full disk: the results never arrive, and the exit
    # status says so, as a failed write of any file does.
    if t.wine:
        raise Skipped("Wine has no /dev/full")
    args, files = case
    reader = t.reader()
    folder = t.new_folder()
    for name, data in files.items():
        write(folder, name, data)
    if "PORT" in args:
        at = args.index("PORT")
        args = args[:at] + t.port_args(reader) + args[at + 1:]
    result = t.command(args, folder=folder, stdout_to="/dev/full")
    expect_status(result, STATUS_USAGE)
    last = result.stderr.splitlines()[-1] if result.stderr else ""
    check(last.startswith("tollenbrix: cannot write the results to standard output: "),
          "stderr: %r" % result.stderr)


scenario_table("verb_results_lost_", RESULTS_LOST, results_lost)


@scenario
def verb_replacements_keep_the_mode(t):
    # A file that is replaced keeps its mode: a read-only config.ini stays
    # read-only, a private dump stays private.
    if t.wine:
        raise Skipped("Windows files have no such mode")
    reader = dump_reader(t, cartridge(32768, "MODE", kind=0x00, ram_code=0))
    args = t.port_args(reader)
    folder = t.new_folder()
    for name, mode in (("config.ini", 0o444), ("MODE.gb", 0o600)):
        path = write(folder, name, b"before")
        os.chmod(path, mode)
    config = t.command(["config", "--port", "COM2", "--baud", "57600"], folder=folder)
    expect_status(config, STATUS_DONE)
    dump = t.command(["dump-rom", "--force"] + args, folder=folder)
    expect_status(dump, STATUS_DONE)
    for name, mode in (("config.ini", 0o444), ("MODE.gb", 0o600)):
        path = os.path.join(folder, name)
        check(read_file(path) != b"before", "%s was not replaced" % name)
        expect(oct(os.stat(path).st_mode & 0o7777), oct(mode), "the mode of " + name)


@scenario
def verb_port_and_rate_by_number(t):
    # --port takes the menu's number (its device a variable names) and
    # --baud any rate of the table, slower than the default too.
    reader = t.reader("--baud", "9600")
    port = t.use_port()
    if t.wine:
        t.port_args(reader)
        env = {}
    else:
        env = {"TOLLENBRIX_COM%d" % port: reader.path}
    result = t.command(["header", "--port", str(port), "--baud", "9600"], env=env)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), DEMO_LINES, "standard output")
    reader.stop()
    expect([e for _, e in reader.events if e.startswith("command")],
           ["command HEADER at 9600 baud"], "what the reader saw")


@scenario
def verb_dump_dangling_link_is_taken(t):
    # A name that is only a link to nothing is still taken: not replaced
    # without --force, as any file there.
    if t.wine:
        raise Skipped("Windows has no symbolic links of this kind")
    reader = dump_reader(t, cartridge(32768, "LINK", kind=0x00, ram_code=0))
    folder = t.new_folder()
    os.symlink(os.path.join(folder, "nowhere"), os.path.join(folder, "out.gb"))
    result = t.command(["dump-rom", "-o", "out.gb"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: out.gb exists: --force replaces it\n", "standard error")
    check(os.path.islink(os.path.join(folder, "out.gb")), "the link was replaced")


# the DATs kept, a collection, renames and JSON --------------------------------

def dat_text(entries, version="20261201-000000", name="Nintendo - Game Boy"):
    """A DAT in No-Intro's shape: entries are (game, rom name, bytes, status)."""
    games = "".join(
        '\t<game name="%s">\n\t\t<description>%s</description>\n'
        '\t\t<rom name="%s" size="%d" crc="%08x" md5="%s" sha1="%s"%s/>\n\t</game>\n'
        % (game.replace("&", "&amp;"), game.replace("&", "&amp;"), rom_name.replace("&", "&amp;"),
           len(data), zlib.crc32(data), hashlib.md5(data).hexdigest(),
           hashlib.sha1(data).hexdigest(), ' status="%s"' % status if status else "")
        for game, rom_name, data, status in entries)
    return ('<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>%s</name>\n'
            '\t\t<version>%s</version>\n\t</header>\n%s</datafile>\n'
            % (name, version, games)).encode()


def zipped(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def native_path(t, *parts):
    """A path as the program writes it: joined by its platform's separator,
    but by "/" where the folder is written with "/" alone."""
    slashes = "/" in parts[0] and "\\" not in parts[0]
    return ("\\" if t.wine and not slashes else "/").join(parts)


@scenario
def verify_with_the_dats_added(t):
    # A DAT added as the site hands it out (a zip) is used by verify with no --dat.
    rom = cartridge(65536, "KEPT")
    folder = t.new_folder()
    write(folder, "kept.gb", rom)
    dat_name = "Nintendo - Game Boy (20261201-000000).dat"
    write(folder, "gb.zip", zipped([(dat_name, dat_text([("Kept (World)", "Kept (World).gb", rom,
                                                          "verified")]))]))
    data = t.data_folder()
    kept = native_path(t, data, "dats", dat_name)
    empty = t.command(["dat", "list"], folder=folder)
    expect_status(empty, STATUS_DONE)
    expect(empty.stdout, "No DATs in %s: tollenbrix dat add FILE adds one\n"
           % native_path(t, data, "dats"), "dat list before")
    added = t.command(["dat", "add", "gb.zip"], folder=folder)
    expect_status(added, STATUS_DONE)
    expect(added.stdout, "Added... Nintendo - Game Boy (20261201-000000): 1 entry, in %s\n" % kept,
           "dat add")
    with open(os.path.join(data, "dats", dat_name), "rb") as f:
        expect(f.read(), dat_text([("Kept (World)", "Kept (World).gb", rom, "verified")]),
               "the DAT kept")
    listed = t.command(["dat", "list"], folder=folder)
    expect(listed.stdout, "Nintendo - Game Boy (20261201-000000): 1 entry, in %s\n" % kept,
           "dat list")
    block = verify_block("kept.gb", rom, "KEPT", "MBC1+RAM+BATTERY", "64KByte (4 banks)",
                         "8 KBytes")
    used = t.command(["verify", "kept.gb"], folder=folder)
    expect_status(used, STATUS_DONE)
    expect(lines_of(used.stdout), block[:-1] + [
        "Database... Kept (World) [verified]", "DAT... Nintendo - Game Boy (20261201-000000)",
        "Good dump"], "verify with the DAT kept")
    unused = t.command(["verify", "kept.gb", "--no-dat"], folder=folder)
    expect(lines_of(unused.stdout), block, "verify --no-dat")
    removed = t.command(["dat", "remove", "Nintendo - Game Boy"], folder=folder)
    expect_status(removed, STATUS_DONE)
    expect(removed.stdout, "Removed... %s\n" % kept, "dat remove")
    expect(os.listdir(os.path.join(data, "dats")), [], "the DATs left")
    again = t.command(["verify", "kept.gb"], folder=folder)
    expect(lines_of(again.stdout), block, "verify after the DAT went")


@scenario
def verify_dats_newer_wins(t):
    # Two DATs name the same bytes, given in either order: the newer version's entry wins.
    rom = cartridge(32768, "TWICE", kind=0x00, ram_code=0)
    folder = t.new_folder()
    write(folder, "twice.gb", rom)
    write(folder, "old.dat", dat_text([("Old Name (Japan)", "old.gb", rom, None)],
                                      version="20200101-000000"))
    write(folder, "new.zip", zipped([("new.xml", dat_text([("New Name (World)", "new.gb", rom,
                                                           "verified")]))], zipfile.ZIP_STORED))
    for order in (["old.dat", "new.zip"], ["new.zip", "old.dat"]):
        args = ["verify", "twice.gb"]
        for dat in order:
            args += ["--dat", dat]
        result = t.command(args, folder=folder)
        expect_status(result, STATUS_DONE)
        expect(lines_of(result.stdout)[-3:], [
            "Database... New Name (World) [verified]",
            "DAT... Nintendo - Game Boy (20261201-000000)", "Good dump"], "verify " + " ".join(order))


DAT_ZIP_REFUSALS = {
    # the zip's members, the end of the line on stderr
    "no_dat": ([("readme.txt", b"no DAT here")], "the zip holds no DAT (no .dat or .xml file)\n"),
    "two_dats": ([("a.dat", b"<datafile/>"), ("b.dat", b"<datafile/>")],
                 "the zip holds 2 DATs (a.dat, b.dat): unzip it and give them one by one\n"),
    "damaged": (None, "not a zip archive: it has no end record\n"),
    "crc_differs": ("crc", "gb.dat: damaged: its CRC32 differs\n"),
    # Damage that spoils the text says it is damage, not where the text went wrong.
    "damaged_text": ("text", "gb.dat: damaged: its CRC32 differs\n"),
    # None: a line of its own, naming the member and the line of it that is wrong.
    "not_parsed": ([("gb.dat", b"<datafile>\n<game>\n")], None),
}


def dat_zip_refused(t, case):
    members, said = case
    folder = t.new_folder()
    if members is None:
        whole = zipped([("gb.dat", dat_text([]))])
        write(folder, "gb.zip", whole[:len(whole) - 30])
    elif members == "text":
        # Longer than what the reader holds at a time, so that the fault comes first.
        games = [("Game %d" % n, "game %d.gb" % n, b"%d" % n, None) for n in range(4000)]
        whole = bytearray(zipped([("gb.dat", dat_text(games))], zipfile.ZIP_STORED))
        at = whole.index(b"<game name")
        whole[at + 9] = ord("!")
        write(folder, "gb.zip", bytes(whole))
    elif members == "crc":
        # The member inflates whole, but to other bytes than its CRC32 says.
        whole = bytearray(zipped([("gb.dat", dat_text([("A", "a.gb", b"x" * 64, None)]))]))
        central = whole.index(b"PK\x01\x02")
        for at in (14, central + 16):
            whole[at] ^= 0x01
        write(folder, "gb.zip", bytes(whole))
    else:
        write(folder, "gb.zip", zipped(members))
    if said is None:
        said = "gb.zip, gb.dat: line 2: <game> without a name\n"
    else:
        said = "cannot read gb.zip: " + said
    for args in (["dat", "add", "gb.zip"], ["verify", "x.gb", "--dat", "gb.zip"]):
        result = t.command(args, folder=folder)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, "tollenbrix: " + said, "standard error of " + " ".join(args))
        expect(result.stdout, "", "standard output of " + " ".join(args))
    check(not os.path.exists(os.path.join(t.data_folder(), "dats", "gb.dat")), "a DAT was kept")


scenario_table("verify_dat_zip_refused_", DAT_ZIP_REFUSALS, dat_zip_refused)


def collection(folder):
    """A folder of dumps of every kind; returns what the checks should say of each."""
    good = cartridge(65536, "GOOD")
    doubtful = bytearray(cartridge(32768, "DOUBT", kind=0x00, ram_code=0))
    doubtful[0x14F] ^= 0x01
    bad = bytearray(cartridge(32768, "BAD", kind=0x00, ram_code=0))
    bad[0x110] ^= 0x80
    os.makedirs(os.path.join(folder, "roms", "sub"))
    write(folder, "roms/good.gb", good)
    write(folder, "roms/sub/doubt.gbc", bytes(doubtful))
    write(folder, "roms/bad.GB", bytes(bad))
    write(folder, "roms/empty.gb", b"")
    write(folder, "roms/good.sav", b"\x01" * 8192)
    write(folder, "roms/notes.txt", b"not looked at")
    return good


@scenario
def verify_a_collection(t):
    folder = t.new_folder()
    collection(folder)
    result = t.command(["verify", "roms", "missing.gb"], folder=folder)
    expect_status(result, STATUS_USAGE)
    blocks = result.stdout.split("\n\n")
    heads = [(b.splitlines()[0], b.splitlines()[-1].split(":")[0]) for b in blocks[:-1]]
    sep = "\\" if t.wine else "/"
    expect(heads, [("roms" + sep + "bad.GB", "Bad dump"), ("roms" + sep + "empty.gb", "Bad dump"),
                   ("roms" + sep + "good.gb", "Good dump"),
                   ("roms" + sep + "good.sav", "Not checked as a ROM"),
                   ("roms" + sep + "sub" + sep + "doubt.gbc", "Doubtful dump")], "the blocks")
    expect(blocks[-1], "6 files: 1 good, 1 doubtful, 2 bad, 1 unreadable, 1 not checked as ROMs\n",
           "the summary line")
    check(result.stderr.startswith("tollenbrix: cannot read missing.gb: ")
          and result.stderr.count("\n") == 1, "stderr: %r" % result.stderr)
    # The statuses: the worst of the files.
    for paths, status in ((["roms/good.gb", "roms/good.sav"], STATUS_DONE),
                          (["roms/good.gb", "roms/sub"], STATUS_FAILED),
                          (["roms/empty.gb"], STATUS_FAILED)):
        expect_status(t.command(["verify"] + paths, folder=folder), status)


@scenario
def verify_a_collection_progress(t):
    # On a terminal, standard error counts the files; standard output holds the blocks alone.
    folder = t.new_folder()
    collection(folder)
    result = t.command(["verify", "roms", "--no-dat"], folder=folder, terminal=["stderr"])
    expect_status(result, STATUS_FAILED)
    check(result.stdout.endswith("5 files: 1 good, 1 doubtful, 2 bad, 0 unreadable, 1 not "
                                 "checked as ROMs\n"), "stdout: " + result.stdout)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stderr)
    check("5 / 5 files checked" in text.replace("  ", " ") or "5/5fileschecked" in
          text.replace(" ", ""), "stderr: %r" % result.stderr)


# The first lines of a backup's report.
REPORT = b"Program: tollenbrix 1.7\nDate: 2027-01-03T12:00:00\nPort: /dev/ttyUSB0\n"


@scenario
def verify_rename(t):
    rom = cartridge(65536, "RENAME")
    other = cartridge(32768, "TAKEN", kind=0x00, ram_code=0)
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    write(folder, "roms/dump 1.gb", rom)
    write(folder, "roms/dump 1.sav", b"\x02" * 8192)
    write(folder, "roms/dump 1.txt", REPORT)
    write(folder, "roms/taken.gb", other)
    write(folder, "roms/Taken (World).gb", b"someone else's file")
    write(folder, "gb.dat", dat_text([("Rename & Co (World)", "Rename & Co (World).gb", rom,
                                       "verified"),
                                      ("Taken (World)", "Taken (World).gb", other, None)]))
    sep = "\\" if t.wine else "/"
    before = sorted(os.listdir(os.path.join(folder, "roms")))
    dry = t.command(["verify", "roms", "--dat", "gb.dat", "--rename", "--dry-run"], folder=folder)
    expect_status(dry, STATUS_USAGE)
    said = [line for line in lines_of(dry.stdout) if re.match("(Would rename|Renamed|Not renamed)"
                                                              r"\.\.\. ", line)]
    expect(said, ["Would rename... roms%sdump 1.gb -> roms%sRename & Co (World).gb" % (sep, sep),
                  "Would rename... roms%sdump 1.sav -> roms%sRename & Co (World).sav" % (sep, sep),
                  "Would rename... roms%sdump 1.txt -> roms%sRename & Co (World).txt" % (sep, sep),
                  "Not renamed... roms%staken.gb -> roms%sTaken (World).gb: a file by that name "
                  "exists" % (sep, sep)], "the dry run")
    expect(sorted(os.listdir(os.path.join(folder, "roms"))), before, "files after the dry run")
    done = t.command(["verify", "roms", "--dat", "gb.dat", "--rename"], folder=folder)
    expect_status(done, STATUS_USAGE)
    said = [line for line in lines_of(done.stdout) if re.match("(Would rename|Renamed|Not renamed)"
                                                               r"\.\.\. ", line)]
    expect(said, [s.replace("Would rename", "Renamed") for s in
                  ["Would rename... roms%sdump 1.gb -> roms%sRename & Co (World).gb" % (sep, sep),
                   "Would rename... roms%sdump 1.sav -> roms%sRename & Co (World).sav" % (sep, sep),
                   "Would rename... roms%sdump 1.txt -> roms%sRename & Co (World).txt" % (sep, sep),
                   "Not renamed... roms%staken.gb -> roms%sTaken (World).gb: a file by that name "
                   "exists" % (sep, sep)]], "the renames")
    expect(sorted(os.listdir(os.path.join(folder, "roms"))),
           sorted(["Rename & Co (World).gb", "Rename & Co (World).sav", "Rename & Co (World).txt",
                   "taken.gb", "Taken (World).gb"]), "files after the renames")
    # The report keeps the text the backup wrote.
    expect(read_file(os.path.join(folder, "roms", "Rename & Co (World).txt")), REPORT,
           "the report")
    expect(read_file(os.path.join(folder, "roms", "Rename & Co (World).gb")), rom, "the dump")
    expect(read_file(os.path.join(folder, "roms", "Taken (World).gb")), b"someone else's file",
           "the file that was there")
    # The save was checked under its new name, not lost from the list.
    check("roms%sRename & Co (World).sav\nFile size... 8192 bytes" % sep in done.stdout,
          "stdout: " + done.stdout)
    # Named as the DAT says: nothing to do, and the status is the check's.
    again = t.command(["verify", "roms/Rename & Co (World).gb", "--dat", "gb.dat", "--rename"],
                      folder=folder)
    expect_status(again, STATUS_DONE)
    check("renamed..." not in again.stdout.lower(), "stdout: " + again.stdout)


def json_of(result):
    try:
        return json.loads(result.stdout)
    except ValueError as e:
        raise AssertionError("not JSON (%s):\n%s" % (e, result.stdout))


@scenario
def verify_json(t):
    folder = t.new_folder()
    good = collection(folder)
    write(folder, "gb.dat", dat_text([("Good (World)", "Good (World).gb", good, "verified")]))
    result = t.command(["verify", "roms", "missing.gb", "--dat", "gb.dat", "--json"],
                       folder=folder)
    expect_status(result, STATUS_USAGE)
    document = json_of(result)
    sep = "\\" if t.wine else "/"
    files = {f["file"].replace(sep, "/"): f for f in document["files"]}
    expect(sorted(files), ["missing.gb", "roms/bad.GB", "roms/empty.gb", "roms/good.gb",
                           "roms/good.sav", "roms/sub/doubt.gbc"], "the files")
    for name, f in files.items():
        if name == "missing.gb":
            continue
        with open(os.path.join(folder, name), "rb") as data_file:
            data = data_file.read()
        expect((f["size"], f["crc32"], f["md5"], f["sha1"], f["sha256"]),
               (len(data), "%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest(),
                hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest()), name)
    expect([(n, files[n]["kind"], files[n]["verdict"]) for n in sorted(files)], [
        ("missing.gb", None, "unreadable"), ("roms/bad.GB", "rom", "bad"),
        ("roms/empty.gb", "rom", "bad"), ("roms/good.gb", "rom", "good"),
        ("roms/good.sav", "save", None), ("roms/sub/doubt.gbc", "rom", "doubtful")], "verdicts")
    g = files["roms/good.gb"]
    expect(g["header"], {"title": "GOOD", "type": 3, "type_name": "MBC1+RAM+BATTERY",
                         "rom_code": 1, "rom_size": 65536, "rom_size_name": "64KByte (4 banks)",
                         "ram_code": 2, "ram_size": 8192, "ram_size_name": "8 KBytes",
                         "colour_flag": 0}, "header")
    expect(g["checks"], {"size": "as_header", "header_size": 65536, "loop": None,
                         "boot_logo": "ok", "boot_logo_bytes": LOGO.hex(),
                         "header_checksum": {"outcome": "ok", "computed": good[0x14D],
                                             "stored": good[0x14D]},
                         "global_checksum": {"outcome": "ok",
                                             "computed": good[0x14E] << 8 | good[0x14F],
                                             "stored": good[0x14E] << 8 | good[0x14F]}}, "checks")
    expect(g["database"], {"outcome": "found", "differs": [], "game": "Good (World)",
                           "rom": "Good (World).gb", "status": "verified", "good": True,
                           "dat": {"name": "Nintendo - Game Boy", "version": "20261201-000000",
                                   "file": "gb.dat"}}, "database")
    expect(files["roms/bad.GB"]["reasons"], ["boot logo differs", "global checksum differs (the "
                                             "console never checks it)", "not in the database"],
           "reasons of bad.GB")
    expect(files["roms/empty.gb"]["checks"], {"size": "shorter_than_header"}, "checks of empty.gb")
    expect(files["roms/sub/doubt.gbc"]["reasons"],
           ["global checksum differs (the console never checks it)", "not in the database"],
           "reasons of doubt.gbc")
    check(files["missing.gb"]["error"] != "", "no error for missing.gb")
    expect(document["summary"], {"files": 6, "good": 1, "doubtful": 1, "bad": 2, "unreadable": 1,
                                 "not_checked": 1}, "summary")
    expect(document["dats"], [{"name": "Nintendo - Game Boy", "version": "20261201-000000",
                               "entries": 1, "file": "gb.dat"}], "dats")
    check(result.stderr.startswith("tollenbrix: cannot read missing.gb: "),
          "stderr: " + result.stderr)


def pool_collection(t, folder):
    """The collection above, with a 4 MiB dump first (which the others
    overtake on a pool), two dozen dumps the DAT names, half with a save,
    a name taken and a save's name taken, a file that is no regular file,
    and the DAT."""
    collection(folder)
    big = cartridge(4 << 20, "BIG")
    write(folder, "roms/a big.gb", big)
    entries = [("Big (World)", "Big (World).gb", big, "verified")]
    for i in range(24):
        rom = cartridge(32768, "GAME %02d" % i, kind=0x00, ram_code=0, seed=10 + i)
        write(folder, "roms/dump %02d.gb" % i, rom)
        if i % 2 == 0:
            write(folder, "roms/dump %02d.sav" % i, bytes([i]) * 8192)
        entries.append(("Game %02d (World)" % i, "Game %02d (World).gb" % i, rom, "verified"))
    write(folder, "roms/Game 07 (World).gb", b"someone else's dump")
    write(folder, "roms/Game 04 (World).sav", b"someone else's save")
    if not t.wine:
        os.mkfifo(os.path.join(folder, "roms", "fifo.gb"))
    write(folder, "gb.dat", dat_text(entries))


# After the folder: a dump given again (renamed by then), a name a rename
# puts in place, and one that never is.
POOL_NAMED = ["roms", "roms/dump 03.gb", "roms/Game 05 (World).gb", "roms/Game 06 (World).sav",
              "missing.gb", "--dat", "gb.dat"]
POOL_RUNS = {
    "text": POOL_NAMED,
    "json": POOL_NAMED + ["--json"],
    "rename": POOL_NAMED + ["--rename"],
    "rename_json": POOL_NAMED + ["--rename", "--json"],
    "dry_run": POOL_NAMED + ["--rename", "--dry-run"],
}


def files_in(folder):
    """Each file under folder, by its path there, with its SHA-1."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if os.path.isfile(path):
                found[os.path.relpath(path, folder)] = hashlib.sha1(read_file(path)).hexdigest()
    return found


def pool_agrees(t, args):
    # The files are read on a pool of threads, and what verify prints, its
    # status and the renames it makes are those of one thread, byte for byte.
    runs = {}
    for threads in (["--threads", "1"], ["--threads", "8"], []):
        folder = t.new_folder()
        pool_collection(t, folder)
        result = t.command(["verify"] + args + threads, folder=folder)
        runs[" ".join(threads) or "the default"] = (result.stdout, result.stderr, result.status,
                                                   files_in(folder))
    one = runs.pop("--threads 1")
    check(one[2] == STATUS_USAGE and "Game 12 (World)" in one[0], "one thread: %r" % (one[:3],))
    for name, run in runs.items():
        for what, a, b in zip(("stdout", "stderr", "status", "files after"), one, run):
            expect(b, a, "%s with %s against one thread" % (what, name))


scenario_table("verify_pool_agrees_", POOL_RUNS, pool_agrees)


@scenario
def verb_header_json(t):
    reader = t.reader()
    result = t.command(["header", "--json"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(json_of(result), {"title": "TOLLENBRIX DEMO", "lines": 4, "type": 3,
                             "type_name": "MBC1+RAM+BATTERY", "rom_code": 1, "rom_size": 65536,
                             "rom_size_name": "64KByte (4 banks)", "ram_code": 2,
                             "ram_size": 8192, "ram_size_name": "8 KBytes"}, "header --json")
    silent = t.command(["header", "--json"] + t.port_args(t.reader("--silent")))
    expect_status(silent, STATUS_FAILED)
    expect(silent.stdout, "", "standard output without a reply")


@scenario
def verb_ports_json(t):
    if t.wine:
        result = t.command(["ports", "--json"])
        expect_status(result, STATUS_DONE)
        ports = json_of(result)["ports"]
        com1 = [p for p in ports if p["name"] == "COM1"]
        check(len(com1) == 1 and com1[0]["menu_port"] == 1 and com1[0]["config_index"] == 0,
              "COM1: %r" % com1)
        return
    reader = t.reader()
    empty = t.new_folder()
    none = t.command(["ports", "--json"], env={"TOLLENBRIX_SYS_ROOT": empty})
    expect(json_of(none), {"ports": [], "config": {"port": None, "baud": None}}, "no ports")
    named = t.command(["ports", "--json"], env={"TOLLENBRIX_SYS_ROOT": empty,
                                                "TOLLENBRIX_COM3": reader.path})
    expect_status(named, STATUS_DONE)
    expect(json_of(named), {"ports": [{
        "name": reader.path, "menu_port": 3, "config_index": 2, "set_by": "TOLLENBRIX_COM3",
        "kind": None, "description": None, "usb_id": None, "maker": None, "product": None,
        "driver": None, "stable": None, "group": json_of(named)["ports"][0]["group"],
        "present": True, "accessible": True}], "config": {"port": None, "baud": None}},
        "ports --json")
    # config.ini's port, when the list has it, is named with its rate.
    configured = t.new_folder()
    write(configured, "config.ini", config_for(3, 115200))
    marked = t.command(["ports", "--json"], folder=configured,
                       env={"TOLLENBRIX_SYS_ROOT": empty, "TOLLENBRIX_COM3": reader.path})
    expect(json_of(marked)["config"], {"port": reader.path, "baud": 115200}, "config.ini's port")


@scenario
def verb_dat_list_json(t):
    folder = t.new_folder()
    rom = cartridge(32768, "LISTED", kind=0x00, ram_code=0)
    write(folder, "a.dat", dat_text([("A", "a.gb", rom, None), ("B", "b.gb", rom[:16384], None)],
                                    name="Nintendo - Game Boy Color", version="20261202"))
    write(folder, "b.xml", dat_text([], name="", version=""))
    added = t.command(["dat", "add", "a.dat", "b.xml", "--force"], folder=folder)
    expect_status(added, STATUS_DONE)
    result = t.command(["dat", "list", "--json"], folder=folder)
    expect_status(result, STATUS_DONE)
    dats = native_path(t, t.data_folder(), "dats")
    expect(json_of(result), {"folder": dats, "dats": [
        {"name": "Nintendo - Game Boy Color", "version": "20261202", "entries": 2,
         "file": native_path(t, dats, "a.dat")},
        {"name": None, "version": None, "entries": 0, "file": native_path(t, dats, "b.xml")}]},
        "dat list --json")
    ambiguous = t.command(["dat", "remove", "nothing"], folder=folder)
    expect_status(ambiguous, STATUS_USAGE)
    check(ambiguous.stderr.startswith("tollenbrix: no DAT in "), ambiguous.stderr)


def save_check(name, save):
    """The check of a save file, as --json gives it."""
    return {"file": name, "kind": "save", "size": len(save), "crc32": "%08x" % zlib.crc32(save),
            "md5": hashlib.md5(save).hexdigest(), "sha1": hashlib.sha1(save).hexdigest(),
            "sha256": hashlib.sha256(save).hexdigest(), "database": None, "verdict": None,
            "reasons": [], "renames": []}


NOTHING_ELSE = {"failure": None, "earlier": None, "uniform": None}

DUMP_JSON = {
    # the verb and its options, the reader's options ("DAT": a DAT that has
    # the ROM), the status, the files, the dump's values (its check: "rom",
    # "save", "uniform" or None)
    "rom_clean": (["dump-rom"], [], STATUS_DONE, ["JSON.gb"],
                  dict(NOTHING_ELSE, reads=2, results=["whole"] * 2, agreed=True, kept_read=2,
                       agrees_with=1, good_read=False,
                       differences={"count": 0, "offsets": [], "bank_size": 16384, "banks": []},
                       files=["JSON.gb"], bad=False, check="rom")),
    "rom_wrong_once": (["dump-rom", "--passes", "3"], ["--flaky-rom", "0x4010@1"], STATUS_DONE,
                       ["JSON.gb"],
                       dict(NOTHING_ELSE, reads=3, results=["whole"] * 3, agreed=True,
                            kept_read=3, agrees_with=2, good_read=False,
                            differences={"count": 1, "offsets": [0x4010], "bank_size": 16384,
                                         "banks": [{"bank": 1, "count": 1, "first": 0x4010}]},
                            files=["JSON.gb"],
                            bad=False, check="rom")),
    # The database has the second read: it ends the reading.
    "rom_known_wrong_once": (["dump-rom", "--passes", "3"], ["--flaky-rom", "0x4010@1", "DAT"],
                             STATUS_DONE, ["JSON.gb"],
                             dict(NOTHING_ELSE, reads=2, results=["whole"] * 2, agreed=True,
                                  kept_read=2, agrees_with=None, good_read=True,
                                  differences={"count": 1, "offsets": [0x4010], "bank_size": 16384,
                                               "banks": [{"bank": 1, "count": 1,
                                                          "first": 0x4010}]},
                                  files=["JSON.gb"], bad=False, check="rom")),
    # An entry without a SHA-1 names the game, but proves no read alone.
    "rom_known_without_sha1": (["dump-rom"], ["DAT without SHA-1"], STATUS_DONE, ["JSON.gb"],
                               dict(NOTHING_ELSE, reads=2, results=["whole"] * 2, agreed=True,
                                    kept_read=2, agrees_with=1, good_read=False,
                                    differences={"count": 0, "offsets": [], "bank_size": 16384, "banks": []},
                                    files=["JSON.gb"],
                                    bad=False, check="rom")),
    "save_wrong_once": (["dump-save", "--passes", "3"], ["--flaky-ram", "0x100@1"], STATUS_DONE,
                        ["JSON.sav"],
                        dict(NOTHING_ELSE, reads=3, results=["whole"] * 3, agreed=True,
                             kept_read=3, agrees_with=2, good_read=False,
                             differences={"count": 1, "offsets": [0x100], "bank_size": 8192,
                                          "banks": [{"bank": 0, "count": 1, "first": 0x100}]},
                             files=["JSON.sav"],
                             bad=False, check="save")),
    "save_never_agrees": (["dump-save", "--passes", "2"], ["--flaky-ram", "0x10@1,0x20@2"],
                          STATUS_FAILED, ["JSON.read1.sav", "JSON.read2.sav"],
                          dict(NOTHING_ELSE, reads=2, results=["whole"] * 2, agreed=False,
                               kept_read=None, agrees_with=None, good_read=False,
                               differences={"count": 2, "offsets": [0x10, 0x20], "bank_size": 8192,
                                            "banks": [{"bank": 0, "count": 2, "first": 0x10}]},
                               files=["JSON.read1.sav", "JSON.read2.sav"], bad=False,
                               check=None)),
    "save_one_value": (["dump-save"], ["--ram-reads-as", "255"], STATUS_DONE, ["JSON.sav"],
                       dict(NOTHING_ELSE, reads=1, results=["whole"], agreed=True, kept_read=1,
                            agrees_with=None, good_read=False,
                            differences={"count": 0, "offsets": [], "bank_size": 8192, "banks": []},
                            files=["JSON.sav"],
                            bad=False, uniform=255, check="uniform")),
}


def dump_json(t, case):
    # Each dump's document holds what the reads gave, checked against what
    # the cartridge holds.
    args, options, status, files, dump = case
    rom = cartridge(65536, "JSON")
    save = random.Random(30).randbytes(8192)
    folder = t.new_folder()
    dats = [o for o in options if o.startswith("DAT")]
    if dats:
        options = [o for o in options if not o.startswith("DAT")]
        text = dat_text([("Json (World)", "Json (World).gb", rom, "verified")])
        if dats[0] == "DAT without SHA-1":
            text = re.sub(rb' sha1="[0-9a-f]*"', b"", text)
        write(folder, "gb.dat", text)
        args = args + ["--dat", "gb.dat"]
        files = sorted(files + ["gb.dat"])
    reader, _ = backup_reader(t, rom, save, *options)
    result = t.command(args + ["--json"] + t.port_args(reader), folder=folder)
    expect_status(result, status)
    expect(result.files(), files, "files written")
    document = json_of(result)
    check(document.pop("port") == reader.path or t.wine, "the port: %r" % result.stdout)
    expect(document.pop("rate"), 57600, "the rate")
    expect(document.pop("header")["title"], "JSON", "the header's title")
    got = document.pop("dump")
    expect(document, {}, "the document's other members")
    kept = got.pop("check")
    want = dict(dump)
    kind = want.pop("check")
    expect(got, want, "the dump")
    if kind in ("save", "uniform"):
        expect(kept, save_check("JSON.sav", save if kind == "save" else b"\xff" * 8192),
               "the save's check")
    elif kind == "rom":
        expect((kept["file"], kept["size"], kept["sha1"], kept["verdict"]),
               ("JSON.gb", len(rom), hashlib.sha1(rom).hexdigest(), "good"), "the ROM's check")
    else:
        expect(kept, None, "the check of no read")
    if kind == "uniform":
        expect(result.stderr, "tollenbrix: every byte of the save reads 0xFF: RAM that is not "
               "enabled or a dead battery, or an empty save\n", "standard error")


scenario_table("verb_dump_json_", DUMP_JSON, dump_json)


@scenario
def verb_restore_json(t):
    # An emulator's save with a clock: the RAM's part is written and read
    # back, the cartridge's save backed up first, and the document says so.
    reader, before, kept = cartridge_save(t, title="CLOCK", kind=0x10)
    folder = t.new_folder()
    new = random.Random(31).randbytes(8192)
    write(folder, "emu.sav", new + bytes(48))
    result = t.command(["restore", "emu.sav", "--yes", "--json"] + t.port_args(reader),
                       folder=folder)
    reader.stop()
    expect_status(result, STATUS_DONE)
    document = json_of(result)
    backup = document.pop("backup")
    check(re.fullmatch(r"CLOCK\.\d{8}-\d{6}\.sav", backup or ""), "the backup: %r" % backup)
    expect(read_file(os.path.join(folder, backup)), before, "the backup's bytes")
    expect(document, {"file": "emu.sav", "written": 8192, "whole": True, "left_out": 48,
                      "clock": True, "verified": True, "differences": {"count": 0, "first": None}},
           "restore --json")
    expect(read_file(kept), new, "the cartridge's save afterwards")


VERIFY_USAGE = {
    "dry_run_alone": (["verify", "x.gb", "--dry-run"], "--rename"),
    "dat_and_no_dat": (["verify", "x.gb", "--dat", "a.dat", "--no-dat"], "--no-dat"),
    "dat_without_verb": (["dat"], "subcommand"),
}

scenario_table("verb_usage_", VERIFY_USAGE, usage_error)


@scenario
def verb_dump_rom_with_the_dats_kept(t):
    # dump-rom looks its dump up in the DATs kept, as verify does.
    rom = cartridge(32768, "DUMPED", kind=0x00, ram_code=0)
    folder = t.new_folder()
    write(folder, "gb.dat", dat_text([("Dumped (World)", "Dumped (World).gb", rom, "verified")]))
    expect_status(t.command(["dat", "add", "gb.dat"], folder=folder), STATUS_DONE)
    reader = dump_reader(t, rom)
    result = t.command(["dump-rom"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_DONE)
    # The database has the first read: no second is needed.
    expect(lines_of(result.stdout)[-4:], ["Database... Dumped (World) [verified]",
                                          "DAT... Nintendo - Game Boy (20261201-000000)",
                                          "Good dump", "Reads... 1 read: the database has these "
                                          "bytes"], "the end of the block")
    reader.stop()
    expect(commands_seen(reader), ["command HEADER", "command READROM"], "what the reader was asked")


# the whole cartridge, and headers that cannot be a cartridge's ----------------

IMPLAUSIBLE_HEADERS = {
    # the reader's options, what the line says
    "no_cartridge": (["--no-cartridge"], "the header is blank: is a cartridge in the slot? Reseat "
                                         "it and try again"),
    "unknown_ram_code": (["--header", "ODD\\r\\n27\\r\\n0\\r\\n7\\r\\n"],
                         "the header makes no sense (RAM-size code 7 is no cartridge's): reseat "
                         "the cartridge and try again"),
    "three_lines": (["--header", "ODD\\r\\n27\\r\\n0\\r\\n"],
                    "the header makes no sense (the reader's reply has 3 of its four lines): "
                    "reseat the cartridge and try again"),
    "garbled_title": (["--header", "\\x01\\x02GAME\\r\\n27\\r\\n0\\r\\n2\\r\\n"],
                      "the header makes no sense (its title is no text): reseat the cartridge and "
                      "try again"),
}


def implausible_header(t, case):
    # An empty slot, or a reply no cartridge gives: every verb that reads
    # the header stops there, before anything is dumped or written.
    options, said = case
    reader = t.reader(*options)
    args = t.port_args(reader)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    for verb in (["header"], ["dump-rom"], ["dump-save"], ["restore", "mine.sav", "--yes"],
                 ["backup"]):
        result = t.command(verb + args, folder=folder)
        expect_status(result, STATUS_FAILED)
        expect(result.stderr, "tollenbrix: %s\n" % said, "standard error of " + verb[0])
        expect(result.stdout, "", "standard output of " + verb[0])
    expect(sorted(os.listdir(folder)), ["mine.sav"], "files left")
    reader.stop()
    expect(reader.received, b"HEADER\n" * 5, "bytes the reader received")


scenario_table("verb_implausible_header_", IMPLAUSIBLE_HEADERS, implausible_header)


# backup -------------------------------------------------------------------------

def backup_reader(t, rom, save, *options):
    """A reader of the cartridge rom with save in its RAM; returns it and the
    file it keeps its save in."""
    kept = write(t.folder, "cart-%d.sav" % len(t.readers), save)
    return dump_reader(t, rom, "--save", kept, *options), kept


def report_of(result, name):
    """The report's "Key: value" lines, as a dict of lists."""
    keys = {}
    for line in result.file(name).decode().splitlines():
        key, _, value = line.partition(": ")
        keys.setdefault(key, []).append(value)
    return keys


def commands_seen(reader):
    return [e.split(" at ")[0] for _, e in reader.events if e.startswith("command")]


@scenario
def verb_backup_clean(t):
    # A clean connector: the ROM is good on its first read, the save is read
    # twice and both agree; the files, the blocks and the report say so.
    rom = cartridge(65536, "BACKUP ME")
    save = random.Random(21).randbytes(8192)
    reader, _ = backup_reader(t, rom, save)
    result = t.command(["backup"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(result.files(), ["BACKUP ME.gb", "BACKUP ME.sav", "BACKUP ME.txt"], "files written")
    expect(result.file("BACKUP ME.gb"), rom, "the ROM")
    expect(result.file("BACKUP ME.sav"), save, "the save")
    out = lines_of(result.stdout)
    block = verify_block("BACKUP ME.gb", rom, "BACKUP ME", "MBC1+RAM+BATTERY",
                         "64KByte (4 banks)", "8 KBytes")
    expect(out[:len(block)], block, "the ROM's block")
    expect(out[len(block):], ["ROM reads... 2 of 2 reads agree (reads 1 and 2)", "",
                              "BACKUP ME.sav", "File size... 8192 bytes"] + digest_lines(save) + [
                              "Not checked as a ROM: a save file",
                              "Save reads... 2 of 2 reads agree (reads 1 and 2)", "",
                              "Report... BACKUP ME.txt"], "the save's block and the report")
    expect(result.stderr, "", "standard error")
    report = report_of(result, "BACKUP ME.txt")
    # A save is read twice at least, whatever --passes says.
    again = t.command(["backup", "--passes", "1", "--force"] + t.port_args(reader),
                      folder=result.folder)
    expect_status(again, STATUS_DONE)
    check("Save reads... 2 of 2 reads agree (reads 1 and 2)" in lines_of(again.stdout),
          "stdout:\n" + again.stdout)
    reader.stop()
    expect(commands_seen(reader), ["command HEADER", "command READROM", "command READROM",
                                   "command READRAM", "command READRAM"] * 2,
           "what the reader was asked")
    for key, value in (("Program", "tollenbrix 1.7"), ("Rate", "57600 baud"),
                       ("Title", "BACKUP ME"), ("Cartridge type", "MBC1+RAM+BATTERY (3)"),
                       ("ROM file", "BACKUP ME.gb"), ("ROM size", "65536 bytes"),
                       ("ROM CRC32", "%08x" % zlib.crc32(rom)),
                       ("ROM MD5", hashlib.md5(rom).hexdigest()),
                       ("ROM SHA-1", hashlib.sha1(rom).hexdigest()),
                       ("ROM SHA-256", hashlib.sha256(rom).hexdigest()),
                       ("Save SHA-256", hashlib.sha256(save).hexdigest()),
                       ("ROM reads", "2 made; 2 of 2 reads agree (reads 1 and 2)"),
                       ("ROM verdict", "good"), ("Save file", "BACKUP ME.sav"),
                       ("Save reads", "2 made; 2 of 2 reads agree (reads 1 and 2)"),
                       ("Files written", "BACKUP ME.gb, BACKUP ME.sav, BACKUP ME.txt")):
        expect(report.get(key), [value], "the report's " + key)
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", report["Date"][0]),
          "the report's date: %r" % report["Date"])
    check(re.fullmatch(r"\d+\.\d KiB/s", report["ROM rate"][0]), "ROM rate: %r" % report["ROM rate"])


WORN_CONNECTORS = {
    # the reader's options, the reads asked for, what the part's reads line says, the file
    "rom_wrong_once": (["--flaky-rom", "0x4010@1"], ["READROM"] * 3 + ["READRAM"] * 2,
                       "ROM reads... 2 of 3 reads agree (reads 2 and 3); they differ at 0x04010 "
                       "(bank 1, 0x4010)", "WORN.gb"),
    "save_wrong_once": (["--flaky-ram", "0x100@1"], ["READROM"] * 2 + ["READRAM"] * 3,
                        "Save reads... 2 of 3 reads agree (reads 2 and 3); they differ at 0x0100",
                        "WORN.sav"),
}


def worn_connector(t, case):
    # A read that comes back wrong is read again, and the reads that agree
    # (or the good one) are kept, byte for byte the cartridge's.
    options, asked, said, name = case
    rom = cartridge(65536, "WORN")
    save = random.Random(22).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, *options)
    result = t.command(["backup"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    check(said in lines_of(result.stdout), "no %r in:\n%s" % (said, result.stdout))
    expect(result.file("WORN.gb"), rom, "the ROM")
    expect(result.file("WORN.sav"), save, "the save")
    reader.stop()
    expect([c.split()[1] for c in commands_seen(reader)[1:]], asked, "what the reader was asked")


scenario_table("verb_backup_", WORN_CONNECTORS, worn_connector)


@scenario
def verb_backup_reads_that_never_agree(t):
    # A save that never reads the same twice: every read is kept, the save
    # from before stays as it was, and the status says the connection fails.
    rom = cartridge(65536, "FLAKY")
    save = random.Random(23).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, "--flaky-ram", "0x10@1,0x20@2,0x30@3")
    folder = t.new_folder()
    write(folder, "FLAKY.sav", b"the save from before")
    # A read kept from an earlier try keeps its name: the new ones take the next.
    write(folder, "FLAKY.read1.sav", b"a read from before")
    result = t.command(["backup", "--force"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), ["FLAKY.gb", "FLAKY.read1.sav", "FLAKY.read2.sav", "FLAKY.read3.sav",
                            "FLAKY.read4.sav", "FLAKY.sav", "FLAKY.txt"], "files left")
    expect(result.file("FLAKY.sav"), b"the save from before", "the save from before")
    expect(result.file("FLAKY.read1.sav"), b"a read from before", "the read from before")
    for n, at in ((2, 0x10), (3, 0x20), (4, 0x30)):
        wrong = bytearray(save)
        wrong[at] ^= 1
        expect(result.file("FLAKY.read%d.sav" % n), bytes(wrong), "read %d" % n)
    check("Save reads... no two of 3 reads agree; they differ at 0x0010, 0x0020, 0x0030"
          in lines_of(result.stdout), "stdout:\n" + result.stdout)
    expect(result.stderr, "tollenbrix: no two of the 3 reads of the save agree: the connection to "
           "the cartridge is unreliable; clean its contacts, reseat it and try again (every read "
           "is kept)\n", "standard error")


@scenario
def verb_backup_named_by_the_dat(t):
    # A ROM the DAT knows names the files after its entry's rom name, the
    # extension included: a .gbc there, though the cartridge runs on both.
    rom = cartridge(65536, "SHORTNAME", colour=0x80)
    save = random.Random(24).randbytes(8192)
    reader, _ = backup_reader(t, rom, save)
    folder = t.new_folder()
    write(folder, "gb.dat", dat_text([("Named Game: Colour (World) (Rev 1)",
                                       "Named Game: Colour (World) (Rev 1).gbc", rom, "verified")]))
    expect_status(t.command(["dat", "add", "gb.dat"], folder=folder), STATUS_DONE)
    os.remove(os.path.join(folder, "gb.dat"))
    result = t.command(["backup", "--json"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_DONE)
    stem = "Named Game_ Colour (World) (Rev 1)"
    expect(result.files(), [stem + ".gbc", stem + ".sav", stem + ".txt"], "files written")
    doc = json.loads(result.stdout)
    expect(doc["rom"]["files"], [stem + ".gbc"], "the ROM's files")
    expect(doc["rom"]["check"]["database"]["game"], "Named Game: Colour (World) (Rev 1)", "game")
    expect(doc["save"]["reads"], 2, "the save's reads")
    expect(doc["save"]["agreed"], True, "the save's reads agree")
    expect(doc["files"], [stem + ".gbc", stem + ".sav", stem + ".txt"], "the files written")
    expect(doc["header"]["title"], "SHORTNAME", "the header's title")


@scenario
def verb_backup_without_save_ram(t):
    # A cartridge without save RAM: the ROM alone, and the reader is never
    # asked for a save.
    rom = cartridge(32768, "NOSAVE", kind=0x00, ram_code=0)
    reader = dump_reader(t, rom)
    result = t.command(["backup"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(result.files(), ["NOSAVE.gb", "NOSAVE.txt"], "files written")
    check("Save... none: this cartridge has no save RAM" in lines_of(result.stdout),
          "stdout:\n" + result.stdout)
    saved = t.command(["dump-save"] + t.port_args(reader))
    expect_status(saved, STATUS_FAILED)
    expect(saved.stderr, "tollenbrix: this cartridge has no save RAM: there is nothing to dump\n",
           "standard error of dump-save")
    reader.stop()
    expect(commands_seen(reader), ["command HEADER", "command READROM", "command READROM",
                                   "command HEADER"], "what the reader was asked")


@scenario
def verb_backup_never_over_files(t):
    # Files of the backup's names are not replaced without --force, and
    # nothing is read when they are there.
    rom = cartridge(32768, "TAKEN", kind=0x00, ram_code=0)
    reader = dump_reader(t, rom)
    folder = t.new_folder()
    write(folder, "TAKEN.txt", b"an earlier report")
    result = t.command(["backup"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: TAKEN.txt exists: --force replaces it\n", "standard error")
    expect(result.file("TAKEN.txt"), b"an earlier report", "the earlier report")
    # Nor is a folder by one of the names, --force or not.
    os.mkdir(os.path.join(folder, "TAKEN.gb"))
    irregular = t.command(["backup", "--force"] + t.port_args(reader), folder=folder)
    expect_status(irregular, STATUS_USAGE)
    expect(irregular.stderr, "tollenbrix: cannot create TAKEN.gb: not a regular file\n",
           "standard error")
    expect(sorted(os.listdir(folder)), ["TAKEN.gb", "TAKEN.txt"], "the folder's files")
    check(os.path.isdir(os.path.join(folder, "TAKEN.gb")), "TAKEN.gb is no folder now")
    missing = t.command(["backup", "--dir", "nowhere"] + t.port_args(reader), folder=folder)
    expect_status(missing, STATUS_USAGE)
    expect(missing.stderr, "tollenbrix: nowhere: no such folder\n", "standard error")
    reader.stop()
    expect(commands_seen(reader), ["command HEADER"] * 2, "what the reader was asked")


# dumps read more than once, and dumps never worse than the file they replace

@scenario
def verb_dump_passes(t):
    # --passes: a ROM read wrong once is read again until a read is good, a
    # save until two reads agree; with none agreeing every read is kept.
    rom = cartridge(65536, "PASSES")
    save = random.Random(25).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, "--flaky-rom", "0x4010@1", "--flaky-ram",
                              "0x10@1,0x20@2")
    args = t.port_args(reader)
    folder = t.new_folder()
    dumped = t.command(["dump-rom", "--passes", "3"] + args, folder=folder)
    expect_status(dumped, STATUS_DONE)
    expect(lines_of(dumped.stdout)[-1], "Reads... 2 of 3 reads agree (reads 2 and 3); they "
           "differ at 0x04010 (bank 1, 0x4010)", "the last line")
    expect(dumped.file("PASSES.gb"), rom, "the ROM")
    saved = t.command(["dump-save", "--passes", "2"] + args, folder=folder)
    expect_status(saved, STATUS_FAILED)
    expect(saved.files(), ["PASSES.gb", "PASSES.read1.sav", "PASSES.read2.sav"], "files left")
    expect(lines_of(saved.stdout), ["Reads... no two of 2 reads agree; they differ at 0x0010, "
                                    "0x0020", "Kept... PASSES.read1.sav",
                                    "Kept... PASSES.read2.sav"], "standard output")


@scenario
def verb_dump_cut_beside_a_good_file(t):
    # --force over a good dump with a dump that is cut short (the reader
    # stops for longer than the stall limit): the good file stays, and the
    # short one is kept beside it as a bad dump.
    rom = cartridge(65536, "CUT")
    reader = dump_reader(t, rom, "--pause", "40000:12000")
    folder = t.new_folder()
    write(folder, "CUT.gb", rom)
    result = t.command(["dump-rom", "--force"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), ["CUT.bad.gb", "CUT.gb"], "files left")
    expect(result.file("CUT.gb"), rom, "the good dump")
    expect(result.file("CUT.bad.gb"), rom[:40000], "the cut dump")


@scenario
def verb_dump_ends_at_the_header_size(t):
    # Once the header's size has come, 100 ms of quiet ends the dump, not
    # the 2.45 s of silence; a pause within it is waited out, and bytes past
    # it make an overdump, read by the silence and said.
    rom = cartridge(65536, "EARLY")
    reader = dump_reader(t, rom, "--baud", "57600", "--pause", "30000:3000")
    result = t.command(["dump-rom"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(result.file("EARLY.gb"), rom, "the dump")
    reader.stop()
    # Each of the two reads ends so: the second is asked for, and the block
    # printed, soon after the last byte of each.
    sends = [when for when, event in reader.events
             if event.startswith("sent ") and not event.startswith("sent header")]
    ends = [reader.times("command READROM")[1], result.output.arrivals[0][0]]
    for last_byte, ended in zip(sends, ends):
        check(0.05 <= ended - last_byte <= 1.5,
              "a read ended %.2f s after its last byte" % (ended - last_byte))
    over = dump_reader(t, rom + bytes(1000))
    longer = t.command(["dump-rom", "-o", "over.gb"] + t.port_args(over))
    expect_status(longer, STATUS_FAILED)
    expect(longer.stderr, "tollenbrix: over.gb holds 66536 bytes, but the header says 65536\n",
           "standard error")
    expect(longer.file("over.gb"), rom + bytes(1000), "the overdump")


EMPTY_VALUES = {
    # the arguments, a word the line must hold
    "port": (["header", "--port", ""], "--port"),
    "baud_0": (["header", "--baud", "0"], "--baud"),
    "dat": (["verify", "x.gb", "--dat", ""], "--dat"),
    "output": (["dump-rom", "-o", ""], "--output"),
    "dir": (["backup", "--dir", ""], "--dir"),
}


def empty_value(t, case):
    # A script's unset variable must not stand for the default: an empty
    # value, or a rate of 0, is refused before anything is opened.
    args, named = case
    result = t.command(args)
    expect_status(result, STATUS_USAGE)
    err = result.stderr
    check(err.startswith("tollenbrix: ") and named in err and err.count("\n") == 1,
          "stderr: %r" % err)
    expect(result.stdout, "", "standard output")


scenario_table("verb_empty_value_", EMPTY_VALUES, empty_value)


@scenario
def verb_dump_rom_judges_a_rom_by_its_bytes(t):
    # dump-rom -o NAME.sav still checks a ROM: a broken logo is a bad dump,
    # kept beside the name asked for.
    rom = bytearray(cartridge(32768, "LOGO", kind=0x00, ram_code=0))
    rom[0x110] ^= 0xFF
    reader = dump_reader(t, bytes(rom))
    result = t.command(["dump-rom", "-o", "game.sav"] + t.port_args(reader))
    expect_status(result, STATUS_FAILED)
    out = lines_of(result.stdout)
    check(out[0] == "game.bad.sav" and "Boot logo... differs from the one the console checks" in out
          and out[-2].startswith("Bad dump: "), "stdout:\n" + result.stdout)
    expect(result.files(), ["game.bad.sav"], "files left")


@scenario
def verify_a_file_named_only_by_its_extension(t):
    # ".sav" is a save's name too, and is not checked as a ROM.
    folder = t.new_folder()
    write(folder, ".sav", cartridge(32768, "NOTAROM", kind=0x00, ram_code=0))
    result = t.command(["verify", ".sav"], folder=folder)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout)[-1], "Not checked as a ROM: a save file", "the verdict")


RESTORE_BACKUP_PLACES = {"data_folder": True, "nowhere": False}


def restore_backup_place(t, data_writable):
    # The save file's folder may not be written (as a normal user): the
    # backup goes into the program's data folder and the line says where;
    # with no place at all the restore stops before writing.
    if t.wine:
        raise Skipped("Wine will not use a prefix that another user owns")
    if os.geteuid() != 0:
        raise Skipped("needs root to run the program as another user")
    reader, before, kept = cartridge_save(t)
    os.chmod(reader.path, 0o666)
    os.chmod(t.folder, 0o755)
    folder = t.new_folder()
    write(folder, "mine.sav", random.Random(26).randbytes(8192))
    os.chmod(folder, 0o555)
    data = os.path.join(t.folder, "nobody-data")
    os.mkdir(data, 0o777 if data_writable else 0o555)
    os.chmod(data, 0o777 if data_writable else 0o555)

    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       preexec=become_nobody, env={"TOLLENBRIX_DATA": data})
    reader.stop()
    err = result.stderr.splitlines()
    check(err and err[0] == "tollenbrix: cannot back the save up beside mine.sav: Permission "
          "denied", "stderr: %r" % result.stderr)
    if not data_writable:
        expect_status(result, STATUS_FAILED)
        expect(err[1:], ["tollenbrix: there is no place to back the save up either: nothing was "
                         "written (--no-backup writes without a backup)"], "the rest of stderr")
        check(b"WRITERAM" not in reader.received, "the reader was told to write")
        expect(read_file(kept), before, "the cartridge's save")
        return
    expect_status(result, STATUS_DONE)
    out = lines_of(result.stdout)
    backups = os.path.join(data, "backups")
    check(out[0].startswith("Backup... " + os.path.join(backups, "SAVED.")), "stdout:\n"
          + result.stdout)
    expect(out[1:], ["Written... 8192 bytes of mine.sav", "Verified"], "standard output")
    (name,) = os.listdir(backups)
    expect(read_file(os.path.join(backups, name)), before, "the backup")


scenario_table("verb_restore_backup_into_", RESTORE_BACKUP_PLACES, restore_backup_place)


@scenario
def verb_restore_backup_on_a_full_disk(t):
    # The disk beside the save file fails the backup's write (as a full one
    # does at its sync): the backup goes into the data folder, and the line
    # says why; the cartridge gets the file.
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    mine = random.Random(27).randbytes(8192)
    write(folder, "mine.sav", mine)
    data = t.new_folder()
    beside = os.path.basename(folder) + "/SAVED.*.sav"
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       env=dict(t.faults("fsync", beside), TOLLENBRIX_DATA=data))
    expect_status(result, STATUS_DONE)
    expect(result.stderr, "tollenbrix: cannot back the save up beside mine.sav: Input/output "
           "error\n", "standard error")
    expect(result.files(), ["mine.sav"], "files beside the save")
    (name,) = os.listdir(os.path.join(data, "backups"))
    expect(lines_of(result.stdout), ["Backup... %s (8192 bytes)" % os.path.join(data, "backups",
                                                                                name),
                                     "Written... 8192 bytes of mine.sav", "Verified"],
           "standard output")
    expect(read_file(os.path.join(data, "backups", name)), before, "the backup")
    reader.stop()
    expect(read_file(kept), mine, "the cartridge's save")


# a backup that never loses what it had -------------------------------------------

def signal_at(reader, event, signals, count=1, gap=0.1):
    """What, given to t.command as on_start, sends the program each of
    signals (gap seconds apart) once the reader has logged event count times.
    With gap 0 the program is stopped while they are sent, so that every one
    of them is pending when it goes on, however busy the machine is."""
    def start(process):
        def watch():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and process.returncode is None:
                with open(reader.log_file) as f:
                    seen = sum(1 for line in f if line.split(" ", 1)[-1].startswith(event))
                if seen >= count:
                    if gap == 0 and process.returncode is None:
                        os.kill(process.pid, signal.SIGSTOP)
                    for number in signals:
                        if process.returncode is None:
                            os.kill(process.pid, number)
                        time.sleep(gap)
                    if gap == 0 and process.returncode is None:
                        os.kill(process.pid, signal.SIGCONT)
                    return
                time.sleep(0.02)
        threading.Thread(target=watch, daemon=True).start()
    return start


def wait_until_idle(reader, timeout=30):
    """Waits until the reader has sent, or given up sending, every dump it
    began: a program that ended in the middle of one leaves it sending."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(reader.log_file) as f:
            events = [line.split(" ", 1)[-1] for line in f.read().splitlines()]
        began = sum(e.startswith("send ") for e in events)
        if began == sum(e.startswith(("sent ", "abandoned")) and not e.startswith("sent header")
                        for e in events):
            return
        time.sleep(0.05)
    raise AssertionError("the reader is still sending")


def flips_that_keep_the_checksum(rom):
    """Two offsets in bank 1 whose bytes differ in their lowest bit: flipping
    that bit in both leaves the global checksum as it was."""
    for at in range(0x4001, 0x8000):
        if rom[at] & 1 != rom[0x4000] & 1:
            return 0x4000, at
    raise AssertionError("no two such bytes")


@scenario
def verb_one_read_is_no_proof(t):
    # A worn data line flips two bits the global checksum cannot see: the
    # first read passes every check, so a ROM is read until two reads agree
    # (or the database has one), in backup and dump-rom alike.
    rom = cartridge(65536, "TWOFLIPS")
    save = random.Random(40).randbytes(8192)
    a, b = flips_that_keep_the_checksum(rom)
    flips = ["--flaky-rom", "0x%X@1,0x%X@1" % (a, b)]
    first = bytearray(rom)
    first[a] ^= 1
    first[b] ^= 1
    folder = t.new_folder()
    write(folder, "first.gb", bytes(first))
    alone = t.command(["verify", "first.gb"], folder=folder)
    expect_status(alone, STATUS_DONE)
    where = "0x%05X (bank 1, 0x%04X), 0x%05X (bank 1, 0x%04X)" % (a, a, b, b)

    reader, _ = backup_reader(t, rom, save, *flips)
    backed_up = t.command(["backup"] + t.port_args(reader))
    expect_status(backed_up, STATUS_DONE)
    check("ROM reads... 2 of 3 reads agree (reads 2 and 3); they differ at " + where
          in lines_of(backed_up.stdout), "stdout:\n" + backed_up.stdout)
    expect(backed_up.file("TWOFLIPS.gb"), rom, "the ROM kept")
    reader.stop()
    expect(commands_seen(reader)[1:], ["command READROM"] * 3 + ["command READRAM"] * 2,
           "what the reader was asked")

    # --passes 1 reads twice all the same: two reads that disagree keep both.
    reader, _ = backup_reader(t, rom, save, *flips)
    once = t.command(["dump-rom", "--passes", "1"] + t.port_args(reader))
    expect_status(once, STATUS_FAILED)
    expect(once.files(), ["TWOFLIPS.read1.gb", "TWOFLIPS.read2.gb"], "files of dump-rom")
    expect(lines_of(once.stdout)[0], "Reads... no two of 2 reads agree; they differ at " + where,
           "dump-rom --passes 1")
    reader, _ = backup_reader(t, rom, save, *flips)
    three = t.command(["dump-rom", "--passes", "3"] + t.port_args(reader))
    expect_status(three, STATUS_DONE)
    expect(three.file("TWOFLIPS.gb"), rom, "the ROM of dump-rom --passes 3")


WORSE_OVER_BETTER = {
    # the verb, the reader's options ("flips": two bits that the checksums
    # cannot see, flipped in every read), what is there before ("good" ROM,
    # "doubtful", "another good"), the status, what stays at the name
    # ("there" or "read"), what goes beside it (None; "read": WORSE.bad.gb;
    # "there": a copy named with the date and time), the line on stderr,
    # the line (a pattern) on stdout after the block
    "backup_stuck_bit": (["backup", "--force"], ["--flaky-rom", "0x4010@1-9"], "good",
                         STATUS_FAILED, "there", "read",
                         "tollenbrix: WORSE.gb is a good dump, and this read is a doubtful dump: "
                         "it is kept as WORSE.bad.gb, and WORSE.gb stays as it was\n", None),
    "dump_rom_banks_repeat": (["dump-rom", "--force", "--passes", "3"], ["--bank-stuck-at", "1"],
                              "good", STATUS_FAILED, "there", "read",
                              "tollenbrix: WORSE.gb is a good dump, and this read is a doubtful "
                              "dump: it is kept as WORSE.bad.gb, and WORSE.gb stays as it was\n",
                              None),
    "dump_rom_better_replaces": (["dump-rom", "--force"], [], "doubtful", STATUS_DONE, "read",
                                 "there", "", r"Earlier\.\.\. WORSE\.gb \(a doubtful dump\) "
                                 r"differed: kept as WORSE\.%s\.gb" % DATED),
    # Another good dump (another revision) is no better: --force replaces it,
    # and the one it replaces is kept.
    "dump_rom_equal_replaces": (["dump-rom", "--force"], [], "another good", STATUS_DONE, "read",
                                "there", "", r"Earlier\.\.\. WORSE\.gb \(a good dump\) "
                                r"differed: kept as WORSE\.%s\.gb" % DATED),
    # Reads that agree and pass every check may still differ from the dump
    # there: no byte a collector had is dropped.
    "backup_flips_beside_a_good_dump": (["backup", "--force", "--json"], ["flips"], "good",
                                        STATUS_DONE, "read", "there", "", None),
    "backup_the_same": (["backup", "--force"], [], "good", STATUS_DONE, "read", None, "",
                        r"Replaced\.\.\. WORSE\.gb \(the same bytes\)"),
    # The DAT's dump is better than a good one it lacks, whatever its checksums say.
    "backup_dat_dump_stays": (["backup", "--force", "--dat", "gb.dat"], ["flips"], "good",
                              STATUS_FAILED, "there", "read",
                              "tollenbrix: WORSE.gb is a good dump the database has, and this "
                              "read is a good dump: it is kept as WORSE.bad.gb, and WORSE.gb "
                              "stays as it was\n", None),
    "dump_rom_dat_dump_stays": (["dump-rom", "--force", "--dat", "gb.dat"], ["flips"], "good",
                                STATUS_FAILED, "there", "read",
                                "tollenbrix: WORSE.gb is a good dump the database has, and this "
                                "read is a good dump: it is kept as WORSE.bad.gb, and WORSE.gb "
                                "stays as it was\n", None),
}


def worse_over_better(t, case):
    # Before a ROM is replaced, the file there is judged by the same check:
    # a read that is worse goes beside it, --force or not; one that is not
    # takes its place, and the file there is kept under a dated name.
    args, options, before, status, stays, beside, said, replaced = case
    rom = cartridge(65536, "WORSE")
    save = random.Random(41).randbytes(8192)
    there = bytearray(rom)
    if before == "doubtful":
        there[0x5000] ^= 0x20
    if before == "another good":
        there = bytearray(cartridge(65536, "WORSE", seed=6))
    read = bytearray(rom)
    if options == ["flips"]:
        flips = flips_that_keep_the_checksum(rom)
        options = ["--flaky-rom", ",".join("0x%X@1-9" % at for at in flips)]
        for at in flips:
            read[at] ^= 1
    elif "--flaky-rom" in options:
        read[0x4010] ^= 1
    if "--bank-stuck-at" in options:
        read[0x8000:0xC000] = rom[0x4000:0x8000]
        read[0xC000:0x10000] = rom[0x4000:0x8000]
    reader, _ = backup_reader(t, rom, save, *options)
    folder = t.new_folder()
    write(folder, "WORSE.gb", bytes(there))
    write(folder, "gb.dat", dat_text([("Worse (World)", "WORSE.gb", rom, "verified")]))
    result = t.command(args + t.port_args(reader), folder=folder)
    expect_status(result, status)
    expect(result.stderr, said, "standard error")
    expect(result.file("WORSE.gb"), bytes(there) if stays == "there" else bytes(read), "WORSE.gb")
    check(stays == "there" or beside is None or bytes(there) != bytes(read),
          "the file there is the read already")
    dated = [f for f in result.files() if re.fullmatch(r"WORSE\.%s\.gb" % DATED, f)]
    expect(len(dated), 1 if beside == "there" else 0, "copies of the earlier file: %r" % dated)
    if beside == "there":
        expect(result.file(dated[0]), bytes(there), dated[0])
    if beside == "read":
        expect(result.file("WORSE.bad.gb"), bytes(read), "WORSE.bad.gb")
    else:
        check("WORSE.bad.gb" not in result.files(), "files: %r" % result.files())
    if replaced is not None:
        check(any(re.fullmatch(replaced, line) for line in lines_of(result.stdout)),
              "no %r in stdout:\n%s" % (replaced, result.stdout))
    if "--json" in args:
        earlier = json_of(result)["rom"]["earlier"]
        expect((earlier["outcome"], earlier["verdict"], earlier["moved_to"]),
               ("moved", "good", dated[0]), "the JSON's earlier ROM")


scenario_table("verb_never_worse_over_better_", WORSE_OVER_BETTER, worse_over_better)


@scenario
def verb_backup_save_that_reads_one_value(t):
    # RAM that never enabled reads as 0xFF twice alike: it takes the save's
    # name, and last week's save is kept beside it, named with the date and
    # time; both the lines and the report say so.
    rom = cartridge(65536, "ONEVALUE")
    last_week = random.Random(42).randbytes(8192)
    reader, _ = backup_reader(t, rom, random.Random(43).randbytes(8192), "--ram-reads-as", "255")
    folder = t.new_folder()
    write(folder, "ONEVALUE.sav", last_week)
    result = t.command(["backup", "--force"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_DONE)
    files = result.files()
    kept = [n for n in files if re.fullmatch(r"ONEVALUE\.\d{8}-\d{6}\.sav", n)]
    check(len(kept) == 1 and sorted(kept + ["ONEVALUE.gb", "ONEVALUE.sav", "ONEVALUE.txt"])
          == files, "files: %r" % files)
    expect(result.file(kept[0]), last_week, "last week's save")
    expect(result.file("ONEVALUE.sav"), b"\xff" * 8192, "the save read")
    check("Earlier... ONEVALUE.sav differed: kept as %s" % kept[0] in lines_of(result.stdout),
          "stdout:\n" + result.stdout)
    one_value = ("every byte of the save reads 0xFF: RAM that is not enabled or a dead battery, "
                 "or an empty save")
    expect(result.stderr, "tollenbrix: %s\n" % one_value, "standard error")
    report = report_of(result, "ONEVALUE.txt")
    expect(report.get("Save earlier"), ["ONEVALUE.sav differed: kept as " + kept[0]],
           "the report's Save earlier")
    expect(report.get("Save note"), [one_value], "the report's Save note")
    # The same bytes again: nothing more is kept beside.
    again = t.command(["backup", "--force"] + t.port_args(reader), folder=folder)
    expect_status(again, STATUS_DONE)
    expect(again.files(), files, "files after the second backup")
    check("Replaced... ONEVALUE.sav (the same bytes)" in lines_of(again.stdout),
          "stdout:\n" + again.stdout)
    # dump-save --force keeps the save it replaces too.
    write(folder, "other.sav", last_week)
    dumped = t.command(["dump-save", "--force", "-o", "other.sav"] + t.port_args(reader),
                       folder=folder)
    expect_status(dumped, STATUS_DONE)
    moved = [n for n in dumped.files() if re.fullmatch(r"other\.\d{8}-\d{6}\.sav", n)]
    check(len(moved) == 1, "files: %r" % dumped.files())
    expect(dumped.file(moved[0]), last_week, "the save dump-save replaced")


@scenario
def verb_bad_dumps_take_the_next_number(t):
    # A second bad dump never replaces the first: it takes the next number,
    # in dump-rom and dump-save.
    rom = cartridge(65536, "CUT")
    folder = t.new_folder()
    for at, name in ((40000, "CUT.bad.gb"), (20000, "CUT.bad2.gb")):
        reader = dump_reader(t, rom, "--pause", "%d:12000" % at)
        result = t.command(["dump-rom"] + t.port_args(reader), folder=folder, timeout=120)
        expect_status(result, STATUS_FAILED)
        check(result.stderr.endswith("kept as %s\n" % name), "stderr: %r" % result.stderr)
    expect(result.files(), ["CUT.bad.gb", "CUT.bad2.gb"], "files of dump-rom")
    expect(result.file("CUT.bad.gb"), rom[:40000], "the first bad dump")
    expect(result.file("CUT.bad2.gb"), rom[:20000], "the second")
    short = write(t.folder, "short.gb", cartridge(32768, "CUT", rom_code=1))
    for name in ("CUT.bad.sav", "CUT.bad2.sav"):
        reader = t.reader("--ram-size", "4096", "--rom", short)
        result = t.command(["dump-save"] + t.port_args(reader), folder=folder)
        expect_status(result, STATUS_FAILED)
        check(result.stderr.endswith("kept as %s\n" % name), "stderr: %r" % result.stderr)


@scenario
def verb_backup_reader_pauses_past_the_stall_limit(t):
    # The reader falls silent for longer than the stall limit in every ROM
    # read, then sends the rest: the rest is dropped before the next read,
    # so no read begins with the bytes of the one before; the save is read
    # all the same, and the report and the JSON say what became of each.
    rom = cartridge(65536, "PAUSED")
    save = random.Random(44).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, "--pause", "30000:11000")
    args = t.port_args(reader)
    result = t.command(["backup", "--json"] + args, timeout=120)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), ["PAUSED.bad.gb", "PAUSED.sav", "PAUSED.txt"], "files written")
    expect(result.file("PAUSED.bad.gb"), rom[:30000], "the ROM kept as bad")
    expect(result.file("PAUSED.sav"), save, "the save")
    expect(result.stderr, "tollenbrix: short dump: 30000 of the 65536 bytes the header says came "
           "from %s, then nothing for 10 s: kept as PAUSED.bad.gb\n" % args[1], "standard error")
    doc = json_of(result)
    expect((doc["rom"]["reads"], doc["rom"]["results"], doc["rom"]["agreed"], doc["rom"]["bad"]),
           (2, ["short", "short"], True, True), "the ROM's reads")
    expect((doc["save"]["reads"], doc["save"]["results"], doc["save"]["files"],
            doc["save"]["failure"]), (2, ["whole", "whole"], ["PAUSED.sav"], None), "the save's")
    report = report_of(result, "PAUSED.txt")
    check(report["ROM verdict"][0].startswith("bad: "), "ROM verdict: %r" % report["ROM verdict"])
    expect(report["Save file"], ["PAUSED.sav"], "the report's Save file")
    reader.stop()
    expect(commands_seen(reader)[1:], ["command READROM"] * 2 + ["command READRAM"] * 2,
           "what the reader was asked")
    # Each read was asked for only once the rest of the one before had come
    # (11 s after its first 30000 bytes) and the line had been quiet.
    asked = reader.times("command READ")
    paused = reader.times("pause")
    for before, after in zip(paused, asked[1:]):
        check(after - before >= 11.0 + 2.4, "a read was asked %.1f s after the pause before"
              % (after - before))


@scenario
def verb_backup_rom_reads_that_never_agree(t):
    # No two ROM reads agree: every read is kept, the save is read all the
    # same, and the report has its ROM verdict line.
    rom = cartridge(65536, "NEVER")
    save = random.Random(45).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, "--flaky-rom", "0x4010@1,0x4020@2,0x4030@3")
    # With --force, the dump there stays, and is said to.
    folder = t.new_folder()
    write(folder, "NEVER.gb", rom)
    result = t.command(["backup", "--force"] + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), ["NEVER.gb", "NEVER.read1.gb", "NEVER.read2.gb", "NEVER.read3.gb",
                            "NEVER.sav", "NEVER.txt"], "files written")
    expect((result.file("NEVER.sav"), result.file("NEVER.gb")), (save, rom), "the save and ROM")
    report = report_of(result, "NEVER.txt")
    expect((report["ROM verdict"], report["ROM earlier"]),
           (["none: no two of its reads agree"], ["NEVER.gb (a good dump) stays as it was"]),
           "the report's ROM verdict and earlier file")
    check("Earlier... NEVER.gb (a good dump) stays as it was" in lines_of(result.stdout),
          "stdout:\n" + result.stdout)
    expect(result.stderr.splitlines()[-1], "tollenbrix: the ROM's reads disagree, so the "
           "connection is poor: the save was read all the same, and its reads are checked on "
           "their own", "the last line on standard error")


@scenario
def verb_backup_save_read_fails(t):
    # The reader hangs up in the save's first read: the ROM is kept, and the
    # save's failure is in its block, the report, the JSON and the status.
    rom = cartridge(32768, "BIGSAVE", kind=0x1B, ram_code=4)
    save = random.Random(46).randbytes(131072)
    gone = "cannot read from %s: the device is gone or in error"
    reader, _ = backup_reader(t, rom, save, "--hangup-after", "40000")
    args = t.port_args(reader)
    result = t.command(["backup"] + args)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), ["BIGSAVE.gb", "BIGSAVE.txt"], "files written")
    expect(result.file("BIGSAVE.gb"), rom, "the ROM")
    expect(result.stderr, "tollenbrix: %s\n" % (gone % args[1]), "standard error")
    check("Save... failed: " + gone % args[1] in lines_of(result.stdout),
          "stdout:\n" + result.stdout)
    report = report_of(result, "BIGSAVE.txt")
    expect((report["Save file"], report["Save failure"]), (["none written"], [gone % args[1]]),
           "the report's save")
    reader, _ = backup_reader(t, rom, save, "--hangup-after", "40000")
    args = t.port_args(reader)
    as_json = t.command(["backup", "--json"] + args)
    expect_status(as_json, STATUS_FAILED)
    doc = json_of(as_json)
    expect((doc["save"]["reads"], doc["save"]["files"], doc["save"]["failure"]),
           (0, [], {"reason": "port_read", "message": gone % args[1]}), "the save's JSON")
    expect(doc["files"], ["BIGSAVE.gb", "BIGSAVE.txt"], "the files' JSON")


LINE_FAILS_BETWEEN_READS = {
    # the verb, the reader's options, the files left, the lines on standard
    # output (GONE: the line of the failure)
    "dump_rom": (["dump-rom", "--passes", "3"], ["--flaky-rom", "0x4010@1", "--hangup-on", "2"],
                 ["CUT.read1.gb"], ["Reads... 1 read, and no other to compare it with",
                                    "Kept... CUT.read1.gb", "Dump... failed: GONE"]),
    "backup_in_the_rom": (["backup"], ["--flaky-rom", "0x4010@1", "--hangup-on", "2"],
                          ["CUT.read1.gb", "CUT.txt"],
                          ["ROM reads... 1 read, and no other to compare it with",
                           "Kept... CUT.read1.gb", "ROM... failed: GONE", "",
                           "Save... not read: the line to the reader failed in the ROM's reads",
                           "", "Report... CUT.txt"]),
    "backup_in_the_save": (["backup"], ["--hangup-on", "3"], ["CUT.gb", "CUT.txt"], None),
}


def line_fails_between_reads(t, case):
    # The reader is unplugged after a read has come: the failure is said as
    # the line's, not as reads that disagree, then what was kept.
    args, options, files, out = case
    rom = cartridge(65536, "CUT")
    save = random.Random(33).randbytes(8192)
    reader, _ = backup_reader(t, rom, save, *options)
    port = t.port_args(reader)
    result = t.command(args + port)
    expect_status(result, STATUS_FAILED)
    expect(result.files(), files, "files left")
    gone = "cannot read from %s: the device is gone or in error" % port[1]
    expect(result.stderr, "tollenbrix: %s\n" % gone, "standard error")
    first = bytearray(rom)
    first[0x4010] ^= 1
    if "CUT.read1.gb" in files:
        expect(result.file("CUT.read1.gb"), bytes(first), "the first read")
    if out is not None:
        expect(lines_of(result.stdout), [line.replace("GONE", gone) for line in out],
               "standard output")
    else:
        expect(result.file("CUT.gb"), rom, "the ROM")
        check("Save... failed: " + gone in lines_of(result.stdout), "stdout:\n" + result.stdout)


scenario_table("verb_line_fails_between_reads_", LINE_FAILS_BETWEEN_READS,
               line_fails_between_reads)


def restore_stopped(result, folder, port, before, stopped):
    """Checks what a restore whose write stopped part-way said and left:
    the backup, and the command that puts it back. stopped is the first line
    on standard error. Returns the backup's name and the bytes that went out."""
    size = len(before)
    out = lines_of(result.stdout)
    check(len(out) == 2 and re.fullmatch(r"Backup\.\.\. SAVED\.\d{8}-\d{6}\.sav \(%d bytes\)"
                                         % size, out[0]), "stdout:\n" + result.stdout)
    backup = out[0][len("Backup... "):-len(" (%d bytes)" % size)]
    shape = re.fullmatch(r"Written\.\.\. (\d+) of %d bytes of mine\.sav: the write stopped"
                         % size, out[1])
    check(shape is not None, "stdout:\n" + result.stdout)
    went = int(shape.group(1))
    check(went % 64 == 0 and went < size, "went out: %d" % went)
    expect(result.stderr.splitlines(), [
        stopped.replace("N", str(went)),
        "tollenbrix: the write stopped after %d of %d bytes went out: the cartridge's save is "
        "now mixed, its first bytes from mine.sav and the rest its own; the backup %s holds the "
        "save it had: tollenbrix restore \"%s\" --port %s --baud 57600 --yes puts it back"
        % (went, size, backup, backup, port)], "standard error")
    expect(read_file(os.path.join(folder, backup)), before, "the backup")
    return backup, went


# MBC5+RAM+BATTERY, 128 KiB of save RAM: more than a pseudo-terminal holds.
BIG_SAVE = ["--header", "SAVED\\r\\n27\\r\\n3\\r\\n4\\r\\n", "--ram-size", "131072"]


@scenario
def verb_restore_write_stops_part_way(t):
    # The reader stops taking bytes after 1024: the lines say how far the
    # write got, that the cartridge's save is mixed, where the backup is and
    # the command that puts it back, which does.
    before = random.Random(46).randbytes(131072)
    kept = write(t.folder, "cart.sav", before)
    reader = t.reader(*BIG_SAVE, "--save", kept, "--stall-after", "1024")
    folder = t.new_folder()
    new = random.Random(47).randbytes(131072)
    write(folder, "mine.sav", new)
    port = t.port_args(reader)
    result = t.command(["restore", "mine.sav", "--yes"] + port, folder=folder)
    expect_status(result, STATUS_FAILED)
    backup, went = restore_stopped(result, folder, port[1], before,
                                   "tollenbrix: cannot write to %s: the reader takes no data"
                                   % port[1])
    check(went >= 1024, "went out: %d" % went)
    reader.stop()
    mixed = read_file(kept)
    expect((mixed[:1024], mixed[1024:]), (new[:1024], before[1024:]),
           "the cartridge's save: the file's first 1024 bytes, then its own")
    # The command it gave puts the save back, on a reader that takes it all.
    reader = t.reader(*BIG_SAVE, "--save", kept)
    back = t.command(["restore", backup, "--baud", "57600", "--yes"] + t.port_args(reader),
                     folder=folder)
    expect_status(back, STATUS_DONE)
    reader.stop()
    expect(read_file(kept), before, "the cartridge's save put back")
    # The JSON says how many bytes went out, and where the backup is.
    reader = t.reader(*BIG_SAVE, "--save", kept, "--stall-after", "1024")
    as_json = t.command(["restore", "mine.sav", "--yes", "--json"] + t.port_args(reader),
                        folder=folder)
    expect_status(as_json, STATUS_FAILED)
    doc = json_of(as_json)
    check(re.fullmatch(r"SAVED\.\d{8}-\d{6}(-\d+)?\.sav", doc.pop("backup") or ""),
          "the backup: %r" % as_json.stdout)
    written = doc.pop("written")
    check(isinstance(written, int) and 1024 <= written < 131072, "written: %r" % written)
    expect(doc, {"file": "mine.sav", "whole": False, "left_out": 0, "clock": False,
                 "verified": False, "differences": None}, "restore --json")


@scenario
def verb_restore_interrupted_in_the_write(t):
    # Ctrl-C while the save goes in: the write stops at the next block, the
    # lines say the same as for a reader that stops taking bytes, and the
    # program ends by the signal.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    reader, before, kept = cartridge_save(t, size=32768)
    reader.stop()
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n3\\r\\n", "--save", kept,
                      "--ram-size", "32768", "--baud", "57600")
    folder = t.new_folder()
    write(folder, "mine.sav", random.Random(49).randbytes(32768))
    port = t.port_args(reader)
    result = t.command(["restore", "mine.sav", "--yes"] + port, folder=folder,
                       on_start=signal_at(reader, "data", [signal.SIGINT]))
    expect(result.status, -signal.SIGINT, "exit status")
    restore_stopped(result, folder, port[1], before, "tollenbrix: stopped as asked, after N bytes")
    wait_until_idle(reader)
    expect_status(t.command(["header"] + port), STATUS_DONE)


INTERRUPTIONS = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}


def backup_interrupted_in_the_save(t, signal_number):
    # Interrupted while the save is read: the ROM, read whole and agreed,
    # is kept in its place, the save is said to be stopped, and the program
    # ends by the signal; the port is free again.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = cartridge(32768, "STOPPED", kind=0x1B, ram_code=3)
    save = random.Random(50).randbytes(32768)
    reader, _ = backup_reader(t, rom, save, "--baud", "57600")
    port = t.port_args(reader)
    result = t.command(["backup"] + port,
                       on_start=signal_at(reader, "command READRAM", [signal_number]))
    expect(result.status, -signal_number, "exit status")
    expect(result.files(), ["STOPPED.gb", "STOPPED.txt"], "files left")
    expect(result.file("STOPPED.gb"), rom, "the ROM")
    # A busy machine may take the signal before the save's first byte came.
    check(re.fullmatch(r"tollenbrix: stopped as asked(, after \d+ bytes)?\n", result.stderr),
          "stderr: %r" % result.stderr)
    stopped = result.stderr[len("tollenbrix: "):-1]
    check("Save... failed: " + stopped in lines_of(result.stdout), "stdout:\n" + result.stdout)
    expect(report_of(result, "STOPPED.txt")["Save failure"], [stopped], "the report's save")
    wait_until_idle(reader)
    expect_status(t.command(["header"] + port), STATUS_DONE)


scenario_table("verb_backup_interrupted_in_the_save_", INTERRUPTIONS,
               backup_interrupted_in_the_save)


@scenario
def verb_backup_interrupted_twice(t):
    # A second interruption ends the program at once, in the save's read:
    # nothing is kept or said (the ROM read was still in memory), and the
    # port is released.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = cartridge(32768, "TWICE", kind=0x1B, ram_code=3)
    reader, _ = backup_reader(t, rom, random.Random(51).randbytes(32768), "--baud", "57600")
    port = t.port_args(reader)
    # The second comes before the job has acted on the first; another signal,
    # since a second SIGINT still pending would be the same one.
    result = t.command(["backup"] + port, on_start=signal_at(reader, "command READRAM",
                                                             [signal.SIGINT, signal.SIGTERM], gap=0))
    expect(result.status, -signal.SIGTERM, "exit status")
    expect(result.files(), [], "files left")
    expect((result.stdout, result.stderr), ("", ""), "what it said")
    wait_until_idle(reader)
    expect_status(t.command(["header"] + port), STATUS_DONE)


# a rename that is interrupted -----------------------------------------------

RENAMED_DUMPS = 40
# Each move of a file waits this long (the fault injector's slow share), so
# that a signal lands between a dump's move and its save's.
MOVE_MS = 40


def renamed_collection(t):
    """A folder roms of dumps, each with its save and its backup's report,
    and a DAT that names each dump as good under another name. Returns the
    folder and, for each dump, its stem before and after and its three
    files' bytes by extension."""
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    dumps, entries = [], []
    for k in range(RENAMED_DUMPS):
        before, after = "dump %03d" % k, "Game %03d (World)" % k
        data = {".gb": random.Random(700 + k).randbytes(512),
                ".sav": random.Random(800 + k).randbytes(64), ".txt": REPORT}
        for ext, content in data.items():
            write(folder, "roms/" + before + ext, content)
        entries.append((after, after + ".gb", data[".gb"], "verified"))
        dumps.append((before, after, data))
    write(folder, "gb.dat", dat_text(entries))
    return folder, dumps


def renamed_pairs(folder, dumps):
    """Returns how many dumps moved with their save and report, after
    checking that every dump's three files are all under one name, with
    their bytes, and that nothing else is in the folder."""
    stems = [after if os.path.exists(os.path.join(folder, "roms", after + ".gb")) else before
             for before, after, _ in dumps]
    expect(sorted(os.listdir(os.path.join(folder, "roms"))),
           sorted(stem + ext for stem in stems for ext in (".gb", ".sav", ".txt")),
           "the files: each dump's save and report where the dump is")
    for stem, (_, _, data) in zip(stems, dumps):
        for ext, content in data.items():
            expect(read_file(os.path.join(folder, "roms", stem + ext)), content, stem + ext)
    return sum(stem == after for stem, (_, after, _) in zip(stems, dumps))


def interrupt_renames(t, extra, signals, gap):
    """Runs verify --rename on a renamed_collection, sending signals once the
    third dump has moved. Returns the run, the collection, the dumps that had
    moved at the signal and the seconds from the signal to the program's end."""
    folder, dumps = renamed_collection(t)
    sent = {}
    third = os.path.join(folder, "roms", dumps[2][1] + ".gb")

    def start(process):
        def watch():
            deadline = time.monotonic() + 60
            while not os.path.exists(third) and time.monotonic() < deadline:
                time.sleep(0.005)
            if gap == 0:
                os.kill(process.pid, signal.SIGSTOP)
            sent["moved"] = sum(os.path.exists(os.path.join(folder, "roms", after + ".gb"))
                                for _, after, _ in dumps)
            sent["at"] = time.monotonic()
            for number in signals:
                os.kill(process.pid, number)
                time.sleep(gap)
            if gap == 0:
                os.kill(process.pid, signal.SIGCONT)
        threading.Thread(target=watch, daemon=True).start()
    result = t.command(["verify", "roms", "--dat", "gb.dat", "--rename", "--threads", "2"] + extra,
                       folder=folder, env=t.faults("slow", "roms/*", after=MOVE_MS),
                       on_start=start)
    check("at" in sent, "no dump was renamed: %r" % result.stderr)
    ended = result.started + result.seconds - sent["at"]
    return result, folder, dumps, sent["moved"], ended


@scenario
def verify_rename_interrupted(t):
    # The first Ctrl-C stops the renames between two files: the dump under
    # way moves with its save and report, what was checked is printed whole,
    # and the program ends by the signal. The moves are slowed, so that the
    # signal lands inside a dump's three.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    files = 2 * RENAMED_DUMPS
    for extra in ([], ["--json"]):
        result, folder, dumps, moved_then, ended = interrupt_renames(t, extra, [signal.SIGINT],
                                                                     0.1)
        what = "verify --rename %s" % " ".join(extra)
        moved = renamed_pairs(folder, dumps)
        expect(result.status, -signal.SIGINT, what + ": exit status")
        said = re.fullmatch(r"tollenbrix: stopped as asked, after (\d+) of %d files\n" % files,
                            result.stderr)
        check(said, what + ": stderr: %r" % result.stderr)
        checked = int(said.group(1))
        # Each dump is followed by its save in the list: the stop comes
        # after one or the other.
        check(checked in (2 * moved - 1, 2 * moved), what + ": %d checked, %d moved"
              % (checked, moved))
        # At most the dump under way, and those that moved while the
        # signal was sent, follow the signal; the rest stay.
        check(moved_then <= moved <= moved_then + 10 and moved < RENAMED_DUMPS,
              what + ": %d moved at the signal, %d in the end" % (moved_then, moved))
        check(0 <= ended <= 10 * (3 * MOVE_MS / 1000.0) + 3.0,
              what + ": ended %.2f s after the signal" % ended)
        if extra:
            document = json_of(result)
            expect(len(document["files"]), checked, what + ": the files in the document")
            renames = [r for f in document["files"] for r in f["renames"] if r["done"]]
            expect(len(renames), 3 * moved, what + ": the renames in the document")
        else:
            renames = [line for line in lines_of(result.stdout) if line.startswith("Renamed... ")]
            expect(len(renames), 3 * moved, what + ": the Renamed lines")
            check(re.search(r"\n\n%d files: [^\n]*\n$" % checked, result.stdout),
                  what + ": the summary: %r" % result.stdout[-200:])
    # A second signal ends the program at once, even inside a dump's moves,
    # by the signal that came second to whichever thread took it: nothing
    # is said.
    result, folder, dumps, moved_then, ended = interrupt_renames(
        t, [], [signal.SIGINT, signal.SIGTERM], 0)
    check(result.status in (-signal.SIGINT, -signal.SIGTERM), "twice: exit status %r"
          % result.status)
    expect(result.stderr, "", "twice: standard error")
    check(ended <= 3.0, "twice: ended %.2f s after the signals" % ended)
    moved = sum(os.path.exists(os.path.join(folder, "roms", after + ".gb")) for _, after, _ in dumps)
    check(moved_then <= moved <= moved_then + 1, "twice: %d moved at the signals, %d in the end"
          % (moved_then, moved))


@scenario
def verb_files_that_cannot_be_made(t):
    # A folder no file can be made in is found before the reader is asked
    # for anything (status 2); a file that cannot be written in the end is
    # named nowhere as written.
    if t.wine:
        raise Skipped("the folder's rights and the fault injector are Linux's")
    reader, _ = backup_reader(t, cartridge(65536, "NOWHERE"), random.Random(52).randbytes(8192))
    folder = t.new_folder()
    os.chmod(folder, 0o555)
    os.chmod(t.folder, 0o755)
    os.chmod(reader.path, 0o666)
    for args, where in ((["backup", "--dir", folder], folder),
                        (["dump-rom", "-o", os.path.join(folder, "x.gb")], folder + "/"),
                        (["dump-save"], ".")):
        result = t.command(args + t.port_args(reader), folder=folder, preexec=become_nobody)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, "tollenbrix: cannot create files in %s: Permission denied\n"
               % where, "standard error of " + args[0])
    os.chmod(folder, 0o755)
    failed = t.command(["backup", "--json"] + t.port_args(reader),
                       env=t.faults("fsync", "NOWHERE.sav"))
    expect_status(failed, STATUS_FAILED)
    expect(failed.files(), ["NOWHERE.gb", "NOWHERE.txt"], "files written")
    doc = json_of(failed)
    expect((doc["files"], doc["save"]["files"], doc["save"]["check"]["file"]),
           (["NOWHERE.gb", "NOWHERE.txt"], [], None), "the files in the JSON")
    reader.stop()
    expect(commands_seen(reader), ["command HEADER", "command READROM", "command READROM",
                                   "command READRAM", "command READRAM"],
           "what the reader was asked")
    # The report that cannot be written is in the status too, and an
    # earlier backup's report left at its name is said to be that.
    reader, _ = backup_reader(t, cartridge(65536, "NOREPORT"), random.Random(53).randbytes(8192))
    for earlier in (None, b"an earlier report"):
        folder = t.new_folder()
        if earlier is not None:
            write(folder, "NOREPORT.txt", earlier)
        unreported = t.command(["backup", "--json", "--force"] + t.port_args(reader),
                               folder=folder, env=t.faults("fsync", "NOREPORT.txt"))
        expect_status(unreported, STATUS_FAILED)
        expect(json_of(unreported)["report"], None, "the report in the JSON")
        expect(unreported.stderr, "tollenbrix: cannot write NOREPORT.txt: Input/output error\n"
               + ("tollenbrix: NOREPORT.txt is an earlier backup's report, not this one's\n"
                  if earlier else ""), "standard error")
        expect(unreported.files(), ["NOREPORT.gb", "NOREPORT.sav"] + (["NOREPORT.txt"] if earlier
                                                                      else []), "files written")
        if earlier:
            expect(unreported.file("NOREPORT.txt"), earlier, "the earlier report")
    # A file there that cannot be moved aside stays, and the read is not
    # written over it.
    rom = cartridge(65536, "UNMOVED")
    reader, _ = backup_reader(t, rom, random.Random(58).randbytes(8192))
    for verb, name, before in (("dump-save", "UNMOVED.sav", b"the save from before"),
                               ("dump-rom", "UNMOVED.gb", cartridge(65536, "UNMOVED", seed=6))):
        folder = t.new_folder()
        write(folder, name, before)
        unmoved = t.command([verb, "--force", "--json"] + t.port_args(reader), folder=folder,
                            env=t.faults("move", name))
        expect_status(unmoved, STATUS_FAILED)
        expect(unmoved.stderr, "tollenbrix: cannot write %s: Input/output error\n" % name,
               "standard error of " + verb)
        expect(unmoved.files(), [name], "files left by " + verb)
        expect(unmoved.file(name), before, "the file from before")
        expect(json_of(unmoved)["dump"]["earlier"]["outcome"], "kept", "the JSON of " + verb)
    # A save moved aside for the new one goes back to its name when the new
    # one cannot take it.
    reader, _ = backup_reader(t, cartridge(65536, "PUTBACK"), random.Random(56).randbytes(8192))
    folder = t.new_folder()
    write(folder, "PUTBACK.sav", b"the save from before")
    unmoved = t.command(["dump-save", "--force"] + t.port_args(reader), folder=folder,
                        env=t.faults("rename", "PUTBACK.sav"))
    expect_status(unmoved, STATUS_FAILED)
    expect(unmoved.files(), ["PUTBACK.sav"], "files left")
    expect(unmoved.file("PUTBACK.sav"), b"the save from before", "the save from before")


def without_catalogue(stderr):
    """Standard error without the line that says the collection's catalogue
    was not updated: the limit that stops a file stops its writes too."""
    lines = stderr.splitlines(True)
    kept = [line for line in lines if " was not updated: " not in line]
    check(len(lines) - len(kept) <= 1 and all(
        line.startswith("tollenbrix: the collection's catalogue ") for line in lines
        if line not in kept), "stderr: %r" % stderr)
    return "".join(kept)


@scenario
def verb_rom_that_cannot_be_written_stays(t):
    # A good read that the disk will not take (the file-size limit stops at
    # 40000 bytes: the save and the report fit, the ROM does not): the bad
    # dump at its name stays, and the line, the report and the JSON say so,
    # dump-rom's JSON too; nothing says it was replaced.
    rom = cartridge(65536, "SAID")
    bad = bytearray(rom)
    bad[0x14C] ^= 0x01
    reader, _ = backup_reader(t, rom, random.Random(57).randbytes(8192))
    folder = t.new_folder()
    write(folder, "SAID.gb", bytes(bad))
    limit = file_size_limit(40000, ignore=t.wine)
    result = t.command(["backup", "--force"] + t.port_args(reader), folder=folder, preexec=limit)
    expect_status(result, STATUS_FAILED)
    # The reason is the system's: "File too large", or Wine's own words.
    said = without_catalogue(result.stderr)
    check(re.fullmatch(r"tollenbrix: cannot write SAID\.gb: [^\n]+\n", said), "stderr: %r" % said)
    expect(result.file("SAID.gb"), bytes(bad), "the bad dump there")
    expect(result.files(), ["SAID.gb", "SAID.sav", "SAID.txt"], "files left")
    out = lines_of(result.stdout)
    check("Earlier... SAID.gb (a bad dump) stays as it was" in out and
          not any(line.startswith("Replaced") for line in out), "stdout:\n" + result.stdout)
    report = report_of(result, "SAID.txt")
    expect((report["ROM file"], report["ROM earlier"], report["ROM failure"]),
           (["none written"], ["SAID.gb (a bad dump) stays as it was"], [said[12:-1]]),
           "the report's ROM")
    for args, part in ((["backup", "--force", "--json"], "rom"),
                       (["dump-rom", "--force", "--json"], "dump")):
        again = t.command(args + t.port_args(reader), folder=folder, preexec=limit)
        expect_status(again, STATUS_FAILED)
        expect(without_catalogue(again.stderr), said, "standard error of " + args[0])
        doc = json_of(again)[part]
        expect((doc["files"], doc["earlier"]["outcome"], doc["earlier"]["verdict"],
                doc["check"]["file"]), ([], "kept", "bad", None), "the JSON of " + args[0])
        expect(again.file("SAID.gb"), bytes(bad), "the bad dump there after " + args[0])


@scenario
def verb_backup_names_known_before_the_reads(t):
    # A second backup into a folder where the first one's files have the
    # DAT's names stops before the ROM is read; a DAT's name that only the
    # read can tell is checked once it has; --force leaves the title's
    # files of an earlier backup as they were, and says so.
    rom = cartridge(65536, "NAMED")
    save = random.Random(54).randbytes(8192)
    dat = dat_text([("Named (World)", "Named (World).gb", rom, "verified")])
    reader, _ = backup_reader(t, rom, save)
    port = t.port_args(reader)
    titled_folder = t.new_folder()
    write(titled_folder, "gb.dat", dat)
    titled = t.command(["backup", "--no-dat"] + port, folder=titled_folder)
    expect_status(titled, STATUS_DONE)
    forced = t.command(["backup", "--force", "--dat", "gb.dat"] + port, folder=titled_folder)
    expect_status(forced, STATUS_DONE)
    expect(forced.stderr, "tollenbrix: the files are named after the DAT's game; those named "
           "after the title stay as they were: NAMED.gb, NAMED.sav, NAMED.txt\n",
           "standard error")
    expect(forced.file("NAMED.txt"), titled.file("NAMED.txt"), "the earlier report")
    folder = t.new_folder()
    write(folder, "gb.dat", dat)
    first = t.command(["backup", "--dat", "gb.dat"] + port, folder=folder)
    expect_status(first, STATUS_DONE)
    again = t.command(["backup", "--dat", "gb.dat"] + port, folder=folder)
    expect_status(again, STATUS_USAGE)
    expect(again.stderr, "tollenbrix: Named (World).gb exists, a dump with this cartridge's "
           "header: --force replaces it\n", "standard error")
    os.remove(os.path.join(folder, "Named (World).gb"))
    os.remove(os.path.join(folder, "Named (World).txt"))
    after = t.command(["backup", "--dat", "gb.dat"] + port, folder=folder)
    expect_status(after, STATUS_USAGE)
    expect(after.stderr, "tollenbrix: Named (World).sav exists: --force replaces it\n",
           "standard error")
    expect(after.file("Named (World).sav"), save, "the save there")
    reader.stop()
    asked = commands_seen(reader)
    expect(asked[-3:], ["command HEADER", "command HEADER", "command READROM"],
           "what the last two backups asked")


@scenario
def verb_bad_dump_where_no_file_was(t):
    # A bad dump with no file at its name says only that it is kept beside it.
    rom = bytearray(cartridge(32768, "OVER", kind=0x00, ram_code=0))
    rom[0x14C] ^= 0x01
    reader = dump_reader(t, bytes(rom))
    result = t.command(["dump-rom", "-o", "over.gb"] + t.port_args(reader))
    expect_status(result, STATUS_FAILED)
    expect(result.stderr, "tollenbrix: a bad dump: kept as over.bad.gb\n", "standard error")
    expect(result.files(), ["over.bad.gb"], "files left")


@scenario
def verb_backup_dual_mode_is_a_gb(t):
    # A cartridge both consoles run (colour flag 0x80) is a .gb; only one
    # that needs the colour console (0xC0) is a .gbc.
    for flag, name in ((0x80, "DUAL.gb"), (0xC0, "DUAL.gbc")):
        rom = cartridge(32768, "DUAL", kind=0x00, ram_code=0, colour=flag)
        reader = dump_reader(t, rom)
        result = t.command(["backup"] + t.port_args(reader))
        expect_status(result, STATUS_DONE)
        expect(result.files(), [name, "DUAL.txt"], "files of flag 0x%02X" % flag)


# gaps the mutation run left -------------------------------------------------------

RENAME_REFUSALS = {
    # the DAT's rom name, its status, its SHA-1 ("other": not the dump's),
    # the options, the rename line (None: none, the dump not being good)
    "slash": ("sub/Game (World).gb", "verified", None, [],
              "Not renamed... roms/dump.gb -> roms/sub/Game (World).gb: the DAT's name is not a "
              "file name"),
    "dot_dot": ("..", "verified", None, [],
                "Not renamed... roms/dump.gb -> roms/..: the DAT's name is not a file name"),
    "bad_dump": ("Game (World).gb", "baddump", None, [], None),
    "sha1_differs": ("Game (World).gb", "verified", "other", [], None),
    "dry_run_save_taken": ("Game (World).gb", "verified", None, ["--dry-run"],
                           "Not renamed... roms/dump.gb -> roms/Game (World).gb: a file by its "
                           "save's name (roms/Game (World).sav) exists"),
    # The save cannot be moved (the fault injector): the dump goes back to
    # its name, so that the pair stays together.
    "save_cannot_follow": ("Game (World).gb", "verified", None, ["save stuck"],
                           ["Not renamed... roms/dump.gb -> roms/Game (World).gb: its save could "
                            "not follow", "Not renamed... roms/dump.sav -> roms/Game (World).sav: "
                            "Input/output error"]),
}


def rename_refused(t, case):
    # --rename moves only a dump the DAT names as good, only within its
    # folder, and a dry run says what a real one would refuse.
    rom_name, status, sha1, options, said = case
    env = None
    if options == ["save stuck"]:
        options, env = [], t.faults("move", "roms/dump.sav")
    rom = cartridge(65536, "RENAMED")
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    write(folder, "roms/dump.gb", rom)
    write(folder, "roms/dump.sav", b"\x03" * 8192)
    write(folder, "roms/Game (World).sav", b"someone else's save")
    if not options:
        os.remove(os.path.join(folder, "roms/Game (World).sav"))
    text = dat_text([("Game (World)", rom_name, rom, status)])
    if sha1 == "other":
        text = text.replace(hashlib.sha1(rom).hexdigest().encode(), b"0" * 40)
    write(folder, "gb.dat", text)
    before = sorted(os.listdir(os.path.join(folder, "roms")))
    result = t.command(["verify", "roms", "--dat", "gb.dat", "--rename"] + options, folder=folder,
                       env=env)
    sep = "\\" if t.wine else "/"
    lines = [line for line in lines_of(result.stdout)
             if re.match(r"(Would rename|Renamed|Not renamed)\.\.\. ", line)]
    said = [said] if isinstance(said, str) else said or []
    expect(lines, [line.replace("roms/", "roms" + sep) for line in said], "the rename lines")
    expect_status(result, STATUS_USAGE if said else STATUS_FAILED)
    expect(sorted(os.listdir(os.path.join(folder, "roms"))), before, "files after")
    check(not os.path.exists(os.path.join(folder, "Game (World).gb")), "a dump left its folder")


scenario_table("verify_rename_refused_", RENAME_REFUSALS, rename_refused)

RENAME_BESIDE = {
    # the .txt beside the dump, whether a file has the report's new name ("stuck": the report
    # cannot move), the rename lines, the files after
    "notes_stay": (b"my own notes\n", False,
                   ["Renamed... roms/dump.gb -> roms/Game (World).gb"],
                   ["Game (World).gb", "dump.txt"]),
    "report_taken": (REPORT, True,
                     ["Not renamed... roms/dump.gb -> roms/Game (World).gb: a file by its "
                      "report's name (roms/Game (World).txt) exists"],
                     ["Game (World).txt", "dump.gb", "dump.txt"]),
    "report_cannot_follow": (REPORT, "stuck",
                             ["Not renamed... roms/dump.gb -> roms/Game (World).gb: its report "
                              "could not follow", "Not renamed... roms/dump.txt -> roms/Game "
                              "(World).txt: Input/output error"],
                             ["dump.gb", "dump.txt"]),
}


def rename_beside(t, case):
    # Only a backup's report follows its dump, and never over a file.
    text, taken, said, after = case
    env = t.faults("move", "roms/dump.txt") if taken == "stuck" else None
    rom = cartridge(32768, "BESIDE", kind=0x00, ram_code=0)
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    write(folder, "roms/dump.gb", rom)
    write(folder, "roms/dump.txt", text)
    if taken is True:
        write(folder, "roms/Game (World).txt", b"someone else's file")
    write(folder, "gb.dat", dat_text([("Game (World)", "Game (World).gb", rom, "verified")]))
    result = t.command(["verify", "roms", "--dat", "gb.dat", "--rename", "--json"], folder=folder,
                       env=env)
    expect_status(result, STATUS_USAGE if taken else STATUS_DONE)
    sep = "\\" if t.wine else "/"
    renames = json.loads(result.stdout)["files"][0]["renames"]
    lines = [("Renamed... " if r["done"] else "Not renamed... ") + r["from"] + " -> " + r["to"]
             + (": " + r["error"] if r["error"] else "") for r in renames]
    expect(lines, [line.replace("roms/", "roms" + sep) for line in said], "the renames")
    expect(sorted(os.listdir(os.path.join(folder, "roms"))), after, "files after")
    expect(read_file(os.path.join(folder, "roms", "dump.txt")), text, "the .txt")


scenario_table("verify_rename_beside_", RENAME_BESIDE, rename_beside)


@scenario
def verify_a_collection_nested_deep(t):
    # Every level of subfolders is walked, not only the first.
    folder = t.new_folder()
    os.makedirs(os.path.join(folder, "roms", "a", "b", "c"))
    write(folder, "roms/a/b/c/deep.gb", cartridge(32768, "DEEP", kind=0x00, ram_code=0))
    write(folder, "roms/top.gb", cartridge(32768, "TOP", kind=0x00, ram_code=0))
    result = t.command(["verify", "roms"], folder=folder)
    expect_status(result, STATUS_DONE)
    sep = "\\" if t.wine else "/"
    heads = [block.splitlines()[0] for block in result.stdout.split("\n\n")[:-1]]
    expect(heads, [sep.join(["roms", "a", "b", "c", "deep.gb"]), sep.join(["roms", "top.gb"])],
           "the files checked")


@scenario
def verify_dats_kept_that_fail(t):
    # A DAT added without an extension is kept as one that is used; a kept
    # DAT that no longer parses stops the check, naming it; a name several
    # DATs share removes none of them.
    rom = cartridge(32768, "KEPT", kind=0x00, ram_code=0)
    folder = t.new_folder()
    write(folder, "kept.gb", rom)
    write(folder, "gb", dat_text([("Kept (World)", "Kept (World).gb", rom, "verified")]))
    expect_status(t.command(["dat", "add", "gb"], folder=folder), STATUS_DONE)
    used = t.command(["verify", "kept.gb"], folder=folder)
    expect_status(used, STATUS_DONE)
    check("Database... Kept (World) [verified]" in lines_of(used.stdout),
          "stdout:\n" + used.stdout)
    write(folder, "old.dat", dat_text([], version="20200101"))
    write(folder, "new.dat", dat_text([], version="20260101"))
    # DATs with no entries are kept only when asked.
    expect_status(t.command(["dat", "add", "--force", "old.dat", "new.dat"], folder=folder),
                  STATUS_DONE)
    dats = os.path.join(t.data_folder(), "dats")
    ambiguous = t.command(["dat", "remove", "Nintendo - Game Boy"], folder=folder)
    expect_status(ambiguous, STATUS_USAGE)
    check("names 3 DATs" in ambiguous.stderr, "stderr: %r" % ambiguous.stderr)
    expect(sorted(os.listdir(dats)), ["gb.dat", "new.dat", "old.dat"], "the DATs kept")
    # Two are as many as three: by its file's name, one goes.
    expect_status(t.command(["dat", "remove", "new.dat"], folder=folder), STATUS_DONE)
    two = t.command(["dat", "remove", "Nintendo - Game Boy"], folder=folder)
    expect_status(two, STATUS_USAGE)
    check("names 2 DATs" in two.stderr, "stderr: %r" % two.stderr)
    expect(sorted(os.listdir(dats)), ["gb.dat", "old.dat"], "the DATs kept")
    write(dats, "broken.dat", b"<datafile>\n<game>\n")
    broken = t.command(["verify", "kept.gb"], folder=folder)
    expect_status(broken, STATUS_USAGE)
    expect(broken.stdout, "", "standard output with a broken DAT")
    check(broken.stderr.startswith("tollenbrix: ") and "broken.dat" in broken.stderr,
          "stderr: %r" % broken.stderr)


@scenario
def verb_restore_json_read_back_differs(t):
    # A read-back that differs is not verified, in the JSON too.
    reader, before, kept = cartridge_save(t)
    reader.stop()
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save", kept,
                      "--corrupt", "300")
    folder = t.new_folder()
    write(folder, "mine.sav", random.Random(55).randbytes(8192))
    result = t.command(["restore", "mine.sav", "--yes", "--no-backup", "--json"]
                       + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(json_of(result), {"file": "mine.sav", "backup": None, "written": 8192, "whole": True,
                             "left_out": 0, "clock": False, "verified": False,
                             "differences": {"count": 1, "first": 300}}, "restore --json")


# the DATs the world has: clrmamepro text, refusals, every digest ---------------

def clrmamepro_text(entries, version="20261201-000000", name="Nintendo - Game Boy",
                    digests=("md5", "sha1")):
    """A DAT in clrmamepro's text, as the libretro database writes it:
    entries are (game, rom name, bytes, flags)."""
    def rom(rom_name, data, flags):
        values = {"md5": hashlib.md5(data).hexdigest(), "sha1": hashlib.sha1(data).hexdigest(),
                  "sha256": hashlib.sha256(data).hexdigest()}
        text = 'rom ( name "%s" size %d crc %08X' % (rom_name, len(data), zlib.crc32(data))
        text += "".join(" %s %s" % (d, values[d].upper()) for d in digests)
        return text + (" flags %s )" % flags if flags else " )")
    games = "".join('game (\n\tname "%s"\n\tdescription "%s"\n\tserial "DMG-XXX"\n\t%s\n)\n\n'
                    % (game, game, rom(rom_name, data, flags))
                    for game, rom_name, data, flags in entries)
    return ('clrmamepro (\n\tname "%s"\n\tdescription "%s"\n\tversion %s\n)\n\n%s'
            % (name, name, version, games)).encode()


DAT_VALUE_OPTIONS = {
    # the DAT options, the files checked after them
    "dat_then_files": (["--dat", "gb.dat"], ["a.gb", "b.gb"]),
    "dat_equals_then_files": (["--dat=gb.dat"], ["a.gb", "b.gb"]),
    "two_dats_between_files": (["--dat", "gb.dat", "--dat", "empty.dat"], ["a.gb", "b.gb"]),
}


def dat_value_options(t, case):
    # --dat takes one file; the arguments after it are the files to check,
    # as verify --dat gb.dat *.gb types them.
    dats, files = case
    folder = t.new_folder()
    a, b = cartridge(32768, "AAA", kind=0x00, ram_code=0), cartridge(32768, "BBB", kind=0x00,
                                                                     ram_code=0, seed=6)
    write(folder, "a.gb", a)
    write(folder, "b.gb", b)
    write(folder, "gb.dat", clrmamepro_text([("A (World)", "A (World).gb", a, None),
                                             ("B (World)", "B (World).gb", b, None)]))
    write(folder, "empty.dat", dat_text([]))
    result = t.command(["verify"] + dats + files, folder=folder)
    expect_status(result, STATUS_DONE)
    expect([line for line in lines_of(result.stdout) if line.startswith("Database... ")],
           ["Database... A (World)", "Database... B (World)"], "the entries found")
    expect(lines_of(result.stdout)[-1], "2 files: 2 good, 0 doubtful, 0 bad, 0 unreadable",
           "the summary")


scenario_table("verb_dat_value_", DAT_VALUE_OPTIONS, dat_value_options)

ONE_VALUE_EACH = {
    "dump_rom_dat": (["dump-rom", "--dat", "a.dat", "b.dat"], "b.dat"),
    "backup_dat": (["backup", "--dat", "a.dat", "b.dat"], "b.dat"),
    "backup_dir": (["backup", "--dir", "a", "b"], "b"),
}

scenario_table("verb_usage_one_value_", ONE_VALUE_EACH, usage_error)


@scenario
def verify_with_clrmamepro_dats(t):
    # A clrmamepro DAT, bare, zipped or kept by dat add, matches, names and
    # counts as the XML one does; its faults are said with their lines.
    rom = cartridge(65536, "TEXTDAT")
    folder = t.new_folder()
    write(folder, "dump.gb", rom)
    text = clrmamepro_text([("Other (Japan)", "Other (Japan).gb", rom[:32768], None),
                            ("Text Dat (World)", "Text Dat (World).gb", rom, "verified")],
                           digests=("md5", "sha1", "sha256"))
    write(folder, "gb.dat", text)
    write(folder, "gb.zip", zipped([("Nintendo - Game Boy (libretro).dat", text)]))
    block = verify_block("dump.gb", rom, "TEXTDAT", "MBC1+RAM+BATTERY", "64KByte (4 banks)",
                         "8 KBytes")
    found = block[:-1] + ["Database... Text Dat (World) [verified]",
                          "DAT... Nintendo - Game Boy (20261201-000000)", "Good dump"]
    for dat in ("gb.dat", "gb.zip"):
        result = t.command(["verify", "dump.gb", "--dat", dat], folder=folder)
        expect_status(result, STATUS_DONE)
        expect(lines_of(result.stdout), found, "verify --dat " + dat)
    added = t.command(["dat", "add", "gb.zip"], folder=folder)
    expect_status(added, STATUS_DONE)
    kept = native_path(t, t.data_folder(), "dats", "Nintendo - Game Boy (libretro).dat")
    expect(added.stdout, "Added... Nintendo - Game Boy (20261201-000000): 2 entries, in %s\n"
           % kept, "dat add")
    expect(read_file(os.path.join(t.data_folder(), "dats", "Nintendo - Game Boy (libretro).dat")),
           text, "the DAT kept")
    renamed = t.command(["verify", "dump.gb", "--rename", "--json"], folder=folder)
    expect_status(renamed, STATUS_DONE)
    document = json_of(renamed)
    expect(document["files"][0]["renames"], [{"from": "dump.gb", "to": "Text Dat (World).gb",
                                              "done": True, "error": None}], "the rename")
    expect(document["dats"][0]["entries"], 2, "the entries counted")
    broken = text.replace(b"size 65536", b"size 64K")
    write(folder, "broken.dat", broken)
    write(folder, "broken.zip", zipped([("gb.dat", broken)]))
    for dat, where in (("broken.dat", "broken.dat"), ("broken.zip", "broken.zip, gb.dat")):
        result = t.command(["verify", "dump.gb", "--dat", dat], folder=folder)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, 'tollenbrix: %s: line 18: size "64K" is not a number\n' % where,
               "standard error of --dat " + dat)
        expect(result.stdout, "", "standard output of --dat " + dat)


DAT_REFUSALS = {
    # the file's bytes, the line on standard error after the file's name
    "empty": (b"", "line 1: an empty file"),
    "utf16": ('<?xml version="1.0" encoding="UTF-16"?>\n<datafile/>\n'.encode("utf-16"),
              "line 1: UTF-16 text: save it as UTF-8"),
    "tab_separated": (b"name\tsize\tcrc\nTetris (World)\t32768\t46df91ad\n",
                      "line 1: a tab-separated list, not a DAT (Logiqx XML or clrmamepro text)"),
    "software_list": (b'<?xml version="1.0"?>\n<!DOCTYPE softwarelist SYSTEM '
                      b'"softwarelist.dtd">\n<softwarelist name="gameboy">\n\t<software '
                      b'name="tetris">\n\t</software>\n</softwarelist>\n',
                      "line 3: a MAME software list, not a DAT of dumps"),
}


def dat_refused(t, case):
    # A file that is no DAT is refused with what it is, wherever a DAT is read.
    data, said = case
    folder = t.new_folder()
    write(folder, "list.dat", data)
    for args in (["verify", "x.gb", "--dat", "list.dat"], ["dat", "add", "list.dat"]):
        result = t.command(args, folder=folder)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, "tollenbrix: list.dat: %s\n" % said,
               "standard error of " + " ".join(args))
        expect(result.stdout, "", "standard output of " + " ".join(args))
    check(not os.path.exists(os.path.join(t.data_folder(), "dats", "list.dat")), "a DAT was kept")


scenario_table("verify_dat_refused_", DAT_REFUSALS, dat_refused)


@scenario
def dat_add_without_game_boy_entries(t):
    # A DAT with no entries, or none of a Game Boy ROM, is kept only when asked.
    folder = t.new_folder()
    write(folder, "empty.dat", dat_text([]))
    write(folder, "nes.dat", dat_text([("Duck Hunt (World)", "Duck Hunt (World).nes", b"x" * 40,
                                        None), ("Tetris", "Tetris.zip", b"y" * 40, None)]))
    refusals = {"empty.dat": "empty.dat: the DAT has no entries: not kept (--force keeps it)",
                "nes.dat": "nes.dat: none of its 2 entries is a Game Boy ROM (no name ends in "
                           ".gb, .gbc, .cgb or .sgb): not kept (--force keeps it)"}
    for name, said in refusals.items():
        result = t.command(["dat", "add", name], folder=folder)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, "tollenbrix: %s\n" % said, "standard error of dat add " + name)
        expect(result.stdout, "", "standard output of dat add " + name)
    check(os.listdir(os.path.join(t.data_folder(), "dats")) == [], "a DAT was kept")
    forced = t.command(["dat", "add", "nes.dat", "--force"], folder=folder)
    expect_status(forced, STATUS_DONE)
    expect(sorted(os.listdir(os.path.join(t.data_folder(), "dats"))), ["nes.dat"], "the DATs kept")


@scenario
def verify_with_a_broken_dat_kept(t):
    # A DAT of the data folder that no longer parses names itself and the way out.
    rom = cartridge(32768, "KEPTBAD", kind=0x00, ram_code=0)
    folder = t.new_folder()
    write(folder, "dump.gb", rom)
    dats = os.path.join(t.data_folder(), "dats")
    os.makedirs(dats)
    write(dats, "gb.dat", dat_text([("Kept Bad (World)", "Kept Bad (World).gb", rom, None)])[:-20])
    kept = native_path(t, t.data_folder(), "dats", "gb.dat")
    said = ("tollenbrix: %s: line 10: the file ends inside <game> (a DAT kept in the data folder: "
            'tollenbrix dat remove "gb.dat" removes it, --no-dat checks without DATs)\n' % kept)
    for verb in (["verify", "dump.gb"], ["dump-rom"]):
        result = t.command(verb, folder=folder)
        expect_status(result, STATUS_USAGE)
        expect(result.stderr, said, "standard error of " + verb[0])
    without = t.command(["verify", "dump.gb", "--no-dat"], folder=folder)
    expect_status(without, STATUS_DONE)
    removed = t.command(["dat", "remove", "gb.dat"], folder=folder)
    expect_status(removed, STATUS_DONE)
    again = t.command(["verify", "dump.gb"], folder=folder)
    expect_status(again, STATUS_DONE)
    expect(lines_of(again.stdout)[-1], "Good dump", "verify once it is removed")


@scenario
def verify_every_digest_of_the_dat(t):
    # The DAT's MD5 and SHA-256 are matched as its SHA-1 is; a ROM no DAT
    # lists whose checksums hold is homebrew, and good; a digest that is no
    # digest is a fault of the DAT, with its line.
    good = cartridge(32768, "FOUR", kind=0x00, ram_code=0)
    other_md5 = cartridge(32768, "OTHER MD5", kind=0x00, ram_code=0, seed=7)
    homebrew = cartridge(32768, "HOMEBREW", kind=0x00, ram_code=0, seed=8)
    folder = t.new_folder()
    for name, data in (("good.gb", good), ("md5.gb", other_md5), ("homebrew.gb", homebrew)):
        write(folder, name, data)
    text = dat_text([("Four (World)", "Four (World).gb", good, "verified"),
                     ("Other (World)", "Other (World).gb", other_md5, None)])
    text = text.replace(hashlib.md5(other_md5).hexdigest().encode(), b"0" * 32)
    text = text.replace(b'"/>\n\t</game>', b'" sha256="%s"/>\n\t</game>'
                        % hashlib.sha256(good).hexdigest().encode(), 1)
    write(folder, "gb.dat", text)
    result = t.command(["verify", "good.gb", "md5.gb", "homebrew.gb", "--dat", "gb.dat"],
                       folder=folder)
    expect_status(result, STATUS_FAILED)
    blocks = [lines_of(b) for b in result.stdout.split("\n\n")]
    expect(blocks[0][-3:], ["Database... Four (World) [verified]",
                            "DAT... Nintendo - Game Boy (20261201-000000)", "Good dump"],
           "the file all four digests confirm")
    expect(blocks[1][-3:], ["Database... Other (World) has this size and CRC32, but another MD5",
                            "DAT... Nintendo - Game Boy (20261201-000000)",
                            "Doubtful dump: MD5 differs from the database's"], "another MD5")
    expect(blocks[2][-2:], ["Database... not found: no entry has this size and CRC32",
                            "Good checksums; not in the database"], "homebrew")
    expect(blocks[3], ["3 files: 2 good, 1 doubtful, 0 bad, 0 unreadable"], "the summary")
    alone = t.command(["verify", "homebrew.gb", "--dat", "gb.dat", "--json"], folder=folder)
    expect_status(alone, STATUS_DONE)
    (checked,) = json_of(alone)["files"]
    expect((checked["verdict"], checked["reasons"], checked["database"]),
           ("good", [], {"outcome": "not_found"}), "homebrew's document")
    differs = json_of(t.command(["verify", "md5.gb", "--dat", "gb.dat", "--json"],
                                folder=folder))["files"][0]["database"]
    expect((differs["outcome"], differs["differs"]), ("md5_differs", ["md5"]), "another MD5's")
    write(folder, "bad.dat", text.replace(b'sha256="', b'sha256="x', 1))
    bad = t.command(["verify", "good.gb", "--dat", "bad.dat"], folder=folder)
    expect_status(bad, STATUS_USAGE)
    check(bad.stderr.startswith('tollenbrix: bad.dat: line 9: sha256 "x')
          and bad.stderr.endswith('" is not 64 hex digits\n'), "stderr: %r" % bad.stderr)


@scenario
def verify_rename_that_only_changes_the_extension(t):
    # The DAT's name differs only by its extension: the dump takes it, and
    # its save, whose name is the new name's save already, stays.
    rom = cartridge(65536, "EXTONLY")
    folder = t.new_folder()
    write(folder, "Ext Only (World).gb", rom)
    write(folder, "Ext Only (World).sav", b"\x03" * 8192)
    write(folder, "gb.dat", dat_text([("Ext Only (World)", "Ext Only (World).gbc", rom,
                                       "verified")]))
    result = t.command(["verify", "Ext Only (World).gb", "--dat", "gb.dat", "--rename"],
                       folder=folder)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout)[-1], "Renamed... Ext Only (World).gb -> Ext Only (World).gbc",
           "the rename")
    expect(sorted(os.listdir(folder)), ["Ext Only (World).gbc", "Ext Only (World).sav", "gb.dat"],
           "the files after")


# blank titles, and types without save RAM -----------------------------------------

@scenario
def verb_header_of_a_blank_title(t):
    # Homebrew leaves the title as sixteen NUL bytes: the reply's first line
    # is empty, and the header is read as it is.
    reader = t.reader("--header", "\\r\\n1\\r\\n0\\r\\n0\\r\\n")
    result = t.command(["header"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), ["Game title... ", "MBC type... MBC1",
                                     "ROM size... 32KByte (no ROM banking)", "RAM size... None"],
           "the header")
    document = json_of(t.command(["header", "--json"] + t.port_args(reader)))
    expect((document["title"], document["lines"], document["type"]), ("", 4, 1), "its document")


@scenario
def verb_backup_of_a_blank_title(t):
    # A blank title names the backup after the DAT's entry, or else
    # "Untitled" and the ROM's CRC32.
    rom = cartridge(65536, "")
    save = random.Random(27).randbytes(8192)
    reader, _ = backup_reader(t, rom, save)
    stem = "Untitled %08X" % zlib.crc32(rom)
    result = t.command(["backup"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(result.files(), [stem + ".gb", stem + ".sav", stem + ".txt"], "files written")
    expect(result.file(stem + ".gb"), rom, "the ROM")
    expect(result.file(stem + ".sav"), save, "the save")
    expect(lines_of(result.stdout)[1], "Game title... ", "the block's title")
    folder = t.new_folder()
    write(folder, "gb.dat", dat_text([("Homebrew Demo (World) (Aftermarket)",
                                       "Homebrew Demo (World) (Aftermarket).gb", rom, None)]))
    named = t.command(["backup", "--dat", "gb.dat"] + t.port_args(reader), folder=folder)
    expect_status(named, STATUS_DONE)
    stem = "Homebrew Demo (World) (Aftermarket)"
    expect(named.files(), [stem + ".gb", stem + ".sav", stem + ".txt", "gb.dat"],
           "files named by the DAT")


@scenario
def verb_backup_follows_the_type_not_the_ram_code(t):
    # Type 0x01 (MBC1, no RAM) with RAM code 2: no save is read, and that is
    # said; dump-save still reads one when asked.
    rom = cartridge(32768, "TOBU", kind=0x01, rom_code=0, ram_code=0x02)
    noise = random.Random(28).randbytes(8192)
    reader, _ = backup_reader(t, rom, noise)
    result = t.command(["backup"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(result.files(), ["TOBU.gb", "TOBU.txt"], "files written")
    expect(result.stderr, "tollenbrix: the cartridge type MBC1 has no save RAM, though its "
           "RAM-size code says 8 KBytes: no save is read (tollenbrix dump-save reads one all "
           "the same)\n", "standard error")
    check("Save... none: this cartridge has no save RAM" in lines_of(result.stdout),
          "stdout:\n" + result.stdout)
    asked = t.command(["dump-save"] + t.port_args(reader), folder=result.folder)
    expect_status(asked, STATUS_DONE)
    expect(asked.file("TOBU.sav"), noise, "the save asked for")
    reader.stop()
    expect(commands_seen(reader), ["command HEADER", "command READROM", "command READROM",
                                   "command HEADER",
                                   "command READRAM"], "what the reader was asked")


# a read after a stopped one ------------------------------------------------

STOPPED_READ_WAIT = ("tollenbrix: the reader is still sending a stopped read, whose size is not "
                     "known here: waiting for its end, at most 25 min\n")


def stop_in_the_rom(t, reader, port):
    """Runs a backup and interrupts it once the reader has sent about 2 s of
    its ROM: the reader sends the rest on, as the protocol cannot stop it.
    Returns the time of the interruption on the reader's clock."""
    def start(process):
        def watch():
            wait_logged_verb(reader, "send rom ")
            time.sleep(2.0)
            if process.returncode is None:
                os.kill(process.pid, signal.SIGINT)
        threading.Thread(target=watch, daemon=True).start()
    stopped = t.command(["backup"] + port, on_start=start)
    expect(stopped.status, -signal.SIGINT, "the stopped backup's exit status")
    check("stopped as asked" in stopped.stderr, "the stopped backup: %r" % stopped.stderr)


def wait_logged_verb(reader, event, timeout=60):
    """Waits until the reader's log has a line that begins with event."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(reader.log_file) as f:
            if any(line.split(" ", 1)[-1].startswith(event) for line in f):
                return
        time.sleep(0.02)
    raise AssertionError("the reader never logged %r" % event)


def quiet_before_the_next_command(reader):
    """Checks that the command after the stopped read came only after all of
    it was sent, and at least the silence that ends a dump after."""
    events = [line.split(" ", 1) for line in open(reader.log_file).read().splitlines()]
    sent = [float(at) for at, what in events if what == "sent 65536"]
    asked = [float(at) for at, what in events if what.startswith("command ")]
    check(len(sent) >= 1, "the reader sent the stopped read whole: %r" % events)
    after = [at for at in asked if at > sent[0]]
    check(after and 2.3 <= after[0] - sent[0] <= 6.0,
          "the next command %.2f s after the stopped read's end" % (after[0] - sent[0])
          if after else "no command after the stopped read: %r" % events)


@scenario
def verb_header_after_a_stopped_read(t):
    # A backup stopped in its ROM leaves the reader sending the rest: the
    # header right after waits it out, says why, and is the cartridge's.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = cartridge(65536, "STOPPED", kind=0x1B, ram_code=3)
    reader, _ = backup_reader(t, rom, bytes(32768), "--baud", "57600")
    port = t.port_args(reader)
    stop_in_the_rom(t, reader, port)
    header = t.command(["header"] + port)
    expect_status(header, STATUS_DONE)
    expect(header.stderr, STOPPED_READ_WAIT, "standard error")
    expect(header.stdout, "Game title... STOPPED\nMBC type... MBC5+RAM+BATTERY\n"
           "ROM size... 64KByte (4 banks)\nRAM size... 32 KBytes (4 banks of 8Kbytes)\n",
           "standard output")
    quiet_before_the_next_command(reader)
    # On a quiet line nothing is waited for, and nothing said.
    again = t.command(["header", "--json"] + port)
    expect_status(again, STATUS_DONE)
    expect(again.stderr, "", "standard error on a quiet line")


@scenario
def verb_backup_after_a_stopped_read(t):
    # A backup right after a stopped one is the cartridge's, byte for byte.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = cartridge(65536, "STOPPED", kind=0x1B, ram_code=3)
    save = random.Random(52).randbytes(32768)
    reader, _ = backup_reader(t, rom, save, "--baud", "57600")
    port = t.port_args(reader)
    stop_in_the_rom(t, reader, port)
    result = t.command(["backup"] + port)
    expect_status(result, STATUS_DONE)
    expect(result.stderr, STOPPED_READ_WAIT, "standard error")
    expect(result.file("STOPPED.gb"), rom, "the ROM")
    expect(result.file("STOPPED.sav"), save, "the save")
    quiet_before_the_next_command(reader)


@scenario
def menu_header_after_a_stopped_read(t):
    # The menu started right after a stopped backup waits the rest out
    # before its first command, and its dialogue is as on a quiet line.
    if t.wine:
        raise Skipped("Wine ends the program without its handler on a signal")
    rom = cartridge(65536, "STOPPED", kind=0x1B, ram_code=3)
    reader, _ = backup_reader(t, rom, bytes(32768), "--baud", "57600")
    stop_in_the_rom(t, reader, t.port_args(reader))
    result = t.run(reader, ["0", "4"])
    expect(result.transcript, opening(t.port) + MENU
           + header("STOPPED", "MBC5+RAM+BATTERY", "64KByte (4 banks)",
                    "32 KBytes (4 banks of 8Kbytes)") + MENU)
    quiet_before_the_next_command(reader)
