"""End-to-end scenarios of the command line's verbs against the virtual reader.

They run the same way against the native program and tollenbrix.exe under
Wine; the harness points the port of the verb (--port) at the scenario's
reader.
"""

import grp
import hashlib
import os
import random
import re
import time
import zlib

from harness import NOBODY, Now, Pause, Skipped, config_for
from scenarios import DEMO, check, expect, scenario, scenario_table, write
from texts import CANNOT_OPEN, MENU, opening

LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E")

STATUS_DONE, STATUS_FAILED, STATUS_USAGE = 0, 1, 2


def cartridge(size, title, kind=0x03, rom_code=None, ram_code=0x02, seed=5):
    """A ROM image with a header a real cartridge would have: the boot logo
    and both checksums right."""
    if rom_code is None:
        rom_code = {32768 << n: n for n in range(9)}[size]
    rom = bytearray(random.Random(seed).randbytes(size))
    rom[0x100:0x104] = b"\x00\xc3\x50\x01"
    rom[0x104:0x134] = LOGO
    rom[0x134:0x144] = title.encode().ljust(16, b"\0")[:16]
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


# dump-rom and dump-save --------------------------------------------------------

def verify_block(name, rom, title, mbc, rom_words, ram_words, verdict="Good dump"):
    """The verify block of a ROM whose header and checksums are right."""
    size_words = "File size... %d bytes, as the header says" % len(rom)
    return [name, "Game title... " + title, "MBC type... " + mbc, "ROM size... " + rom_words,
            "RAM size... " + ram_words, size_words, "Boot logo... OK",
            "Header checksum... OK (0x%02X)" % rom[0x14D],
            "Global checksum... OK (0x%04X)" % (rom[0x14E] << 8 | rom[0x14F]),
            "CRC32... %08X" % zlib.crc32(rom), "SHA-1... " + hashlib.sha1(rom).hexdigest(),
            verdict]


def dump_reader(t, rom, *args):
    return t.reader("--rom", write(t.folder, "cart-%d.gb" % len(t.readers), rom), *args)


@scenario
def verb_dump_rom(t):
    rom = cartridge(65536, "DUMP ME")
    reader = dump_reader(t, rom)
    result = t.command(["dump-rom"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), verify_block("DUMP ME.gb", rom, "DUMP ME", "MBC1+RAM+BATTERY",
                                                 "64KByte (4 banks)", "8 KBytes"),
           "standard output")
    # Not a terminal: no progress line.
    expect(result.stderr, "", "standard error")
    expect(result.files(), ["DUMP ME.gb"], "files left")
    expect(result.file("DUMP ME.gb"), rom, "the dump")
    reader.stop()
    expect(reader.received, b"HEADER\nREADROM\n", "bytes the reader received")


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
    expect(forced.files(), ["KEEP.gb", "other.gb"], "files left")
    expect(forced.file("other.gb"), rom, "other.gb")
    expect(forced.file("KEEP.gb"), b"an earlier dump", "KEEP.gb")
    forced_title = t.command(["dump-rom", "--force"] + args, folder=folder)
    expect_status(forced_title, STATUS_DONE)
    expect(forced_title.file("KEEP.gb"), rom, "KEEP.gb")
    reader.stop()
    # Refused before the dump: the reader was asked for the header only, and
    # with -o not even that.
    expect(reader.received, b"HEADER\n" + b"HEADER\nREADROM\n" * 2, "bytes the reader received")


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
    # A dirty contact: one byte of the header read wrong. The dump is kept,
    # and the exit status says it is bad.
    rom = bytearray(cartridge(32768, "DIRTY", kind=0x00, ram_code=0))
    rom[0x14C] ^= 0x01
    reader = dump_reader(t, bytes(rom))
    result = t.command(["dump-rom"] + t.port_args(reader))
    expect_status(result, STATUS_FAILED)
    check(lines_of(result.stdout)[-1].startswith("Bad dump: "),
          "the verdict is not bad:\n" + result.stdout)
    expect(result.file("DIRTY.gb"), bytes(rom), "the dump")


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
    # The reader sends less than the header says: the file holds what came,
    # and the status says it is not what it should be.
    verb, options, name, sent, said = case
    rom = cartridge(32768, "SHORT", rom_code=1)
    reader = t.reader(*(options + [write(t.folder, "short.gb", rom)]))
    result = t.command([verb] + t.port_args(reader))
    expect_status(result, STATUS_FAILED)
    expect(result.stderr, "tollenbrix: %s holds %d bytes, but the header says %d\n"
           % (name, sent, said), "standard error")
    expect(len(result.file(name)), sent, "size of " + name)


scenario_table("verb_dump_size_differs_", DUMP_SIZE_DIFFERS, dump_size_differs)


@scenario
def verb_dump_save(t):
    save = random.Random(9).randbytes(8192)
    reader = t.reader("--save", write(t.folder, "cart.sav", save))
    result = t.command(["dump-save"] + t.port_args(reader))
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), ["TOLLENBRIX DEMO.sav", "File size... 8192 bytes",
                                     "CRC32... %08X" % zlib.crc32(save),
                                     "SHA-1... " + hashlib.sha1(save).hexdigest(),
                                     "Not checked as a ROM: a save file"], "standard output")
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
    check(result.stdout.endswith("Good dump\n"), "stdout:\n" + result.stdout)
    if t.wine:
        # Wine draws its console on the terminal with escape sequences of its
        # own, moving the cursor over spaces: only the text can be compared.
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stderr).replace(" ", "")
        check("131072/131072bytes100%" in text and "KiB/s" in text, "stderr: %r" % text)
        return
    drawn = result.stderr.split("\r")
    # Redrawn now and then, not after every read: at most five times a second.
    check(3 <= len(drawn) - 1 <= 5 * result.seconds + 2,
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
        done = int(shape.group(1))


# restore ---------------------------------------------------------------------

def cartridge_save(t, title="SAVED", size=8192, seed=1):
    """A reader whose cartridge holds a save of its own; returns the reader,
    the save it holds and the file it keeps it in."""
    before = random.Random(seed).randbytes(size)
    kept = write(t.folder, "cart-%d.sav" % len(t.readers), before)
    reader = t.reader("--header", title + "\\r\\n27\\r\\n3\\r\\n%d\\r\\n" % {8192: 2, 32768: 3}[size],
                      "--save", kept)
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


@scenario
def verb_restore_clock_trailer(t):
    # An emulator's save of an MBC3 with its clock: only the RAM part goes.
    reader, before, kept = cartridge_save(t, title="CLOCK")
    folder = t.new_folder()
    new = random.Random(4).randbytes(8192)
    write(folder, "emu.sav", new + bytes(range(48)))
    result = t.command(["restore", "emu.sav", "--yes", "--no-backup"] + t.port_args(reader),
                       folder=folder)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), [
        "Clock... the last 48 bytes of emu.sav are an emulator's clock: only the first 8192 go "
        "to the cartridge", "Written... 8192 bytes of emu.sav", "Verified"], "standard output")
    reader.stop()
    expect(reader.received.count(b"WRITERAM\n"), 1, "restores")
    after_command = reader.received.split(b"WRITERAM\n", 1)[1]
    expect(after_command[:8192], new, "what the reader was sent")
    check(not after_command[8192:].startswith(bytes(range(48))), "the clock was sent")
    expect(read_file(kept), new, "the cartridge's save afterwards")


RESTORE_REFUSALS = {
    # size of the file, options, the line on stderr (FILE stands for its name)
    "too_small": (4096, [], "tollenbrix: small.sav holds 4096 bytes, but the cartridge's save RAM "
                            "holds 8192: --force writes it all the same\n"),
    "not_a_terminal": (8192, "no --yes", "tollenbrix: restore replaces the save on the cartridge: "
                                         "give --yes, or run it on a terminal to be asked\n"),
}


def restore_refused(t, case):
    size, options, said = case
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "small.sav", bytes(size))
    yes = [] if options == "no --yes" else ["--yes"]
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
    taken = []
    if not reader_options:
        # A backup by the name it would take is there already (the names
        # carry the second they are made in: every second of the next minute).
        now = time.time()
        for second in range(60):
            stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(now + second))
            taken.append(write(folder, "SAVED.%s.sav" % stamp, b"an earlier backup"))
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       timeout=50)
    expect_status(result, STATUS_USAGE if taken else STATUS_FAILED)
    check(result.stderr.endswith(said), "stderr: %r" % result.stderr)
    expect(result.stdout, "", "standard output")
    reader.stop()
    check(b"WRITERAM" not in reader.received, "the reader was told to write")
    expect(read_file(kept)[:4096], before[:4096], "the cartridge's save")
    for path in taken:
        expect(read_file(path), b"an earlier backup", path)
    if not taken:
        # What did come is kept, and named: it is all there is of that save.
        files = result.files()
        check(len(files) == 2 and files[1] == "mine.sav", "files left: %r" % files)
        expect(result.file(files[0]), before[:4096], "the short backup")
        check(files[0] in result.stderr, "the backup is not named: " + result.stderr)


BACKUP_REFUSALS = {
    # the reader's options, the end of the line on stderr
    "exists": ([], " exists already: nothing was written\n"),
    "not_whole": (["--ram-size", "4096"], "holds 4096 bytes, not the 8192 of the cartridge's save "
                                          "RAM: nothing was written\n"),
}

scenario_table("verb_restore_backup_", BACKUP_REFUSALS, backup_refused)


@scenario
def verb_restore_forced_size(t):
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "small.sav", b"\x42" * 100)
    result = t.command(["restore", "small.sav", "--yes", "--force", "--no-backup"]
                       + t.port_args(reader), folder=folder)
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout), ["Written... 100 bytes of small.sav"], "standard output")
    expect(result.stderr, "tollenbrix: not read back: small.sav is shorter than the cartridge's "
           "save RAM, so the reader may still be waiting for the rest of it\n", "standard error")
    # The virtual reader ends a restore after a second without data.
    time.sleep(1.5)
    reader.stop()
    # Whole blocks go out: the rest of the last one is zeros.
    expect(read_file(kept), b"\x42" * 100 + bytes(28) + before[128:], "the cartridge's save")


@scenario
def verb_restore_asks_on_a_terminal(t):
    if t.wine:
        raise Skipped("Wine's console takes no answer typed on a terminal it draws itself on")
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(8192))
    args = ["restore", "mine.sav", "--no-backup"] + t.port_args(reader)
    declined = t.command(args, folder=folder, stdin_text="n\n", terminal=["stdin", "stderr"])
    expect_status(declined, STATUS_FAILED)
    check(declined.stderr.endswith("[y/N] tollenbrix: not confirmed: nothing was written\n"),
          "stderr: %r" % declined.stderr)
    confirmed = t.command(args, folder=folder, stdin_text="y\n", terminal=["stdin", "stderr"])
    expect_status(confirmed, STATUS_DONE)
    expect(confirmed.stdout.splitlines()[-1], "Verified", "the last line")
    reader.stop()
    expect(reader.received.count(b"WRITERAM\n"), 1, "restores")
    expect(read_file(kept), bytes(8192), "the cartridge's save")


# usage and ports ----------------------------------------------------------------

USAGE_ERRORS = {
    "unknown_verb": (["dump-everything"], "dump-everything"),
    "unknown_option": (["header", "--colour"], "--colour"),
    "restore_without_file": (["restore", "--yes"], "FILE"),
    "verify_without_file": (["verify"], "FILE"),
    "two_verbs": (["header", "ports"], "ports"),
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

    def nobody():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    group = grp.getgrgid(5).gr_name
    result = t.command(["header", "--port", reader.path], folder=folder, preexec=nobody)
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
                                                     "Good dump"], "verify --dat")
    # A file that cannot be read is said, and the others are still checked.
    both = t.command(["verify", "missing.gb", "CHECK ME.gb"], folder=dumped.folder)
    expect_status(both, STATUS_USAGE)
    expect(lines_of(both.stdout), block, "verify of two files")
    check(both.stderr.startswith("tollenbrix: cannot read missing.gb: "), both.stderr)
