# SPDX-License-Identifier: MIT
"""What the program says, built up for expected transcripts."""

import re

MENU = ("\nSelect an option below\n0. Read Header\n1. Dump ROM\n2. Save RAM\n"
        "3. Write RAM\n4. Exit\n>")
NOT_RECOGNISED = "\nOption not recognised, please try again.\n"
FINISHED = "\nFinished\n"
ABORTED = "\nAborted\n"
CANNOT_OPEN = "Can not open comport\n"


def opening(port=1, baud=57600):
    return ("Tollenbrix v1.7 by Morvaquintelo\n" + "#" * 32 + "\n\n"
            "Opening COM PORT %d at %d baud...\n\n" % (port, baud))


def header(title, mbc=None, rom=None, ram=None):
    text = "\nGame title... %s\n" % title
    for label, value in (("MBC type", mbc), ("ROM size", rom), ("RAM size", ram)):
        if value is not None:
            text += "%s... %s\n" % (label, value)
    return text


def dumping_rom(name):
    """The message before a ROM dump into the file name."""
    return "\nDumping ROM to %s... " % name


def dumping_ram(name):
    return "\nDumping RAM to %s... " % name


def restore_question(name):
    return ("\nGoing to write to RAM from %s...\n*** This will erase the save game from "
            "your Gameboy Cartridge ***\nPress y to continue or any other key to abort.\n>"
            % name)


def writing_ram(name):
    return "\nWriting to RAM from %s... " % name


def collapse(text):
    """One "#" for every run of them: how many reads a stream took depends on
    the pseudo-terminal and the scheduler, the marks between them do not."""
    return re.sub("#+", "#", text)


def marks(total, step_kib):
    """The progress of a stream of total bytes, collapsed, when every read
    crosses at most one mark: a mark at every step_kib KiB reached."""
    step = step_kib * 1024
    text = "".join("#%dK" % (k * step_kib) for k in range(1, total // step + 1))
    if total % step:
        text += "#"
    return text


def restore_progress(total):
    """The progress of a restore of total bytes: one "#" per 64-byte block,
    a mark at every KiB."""
    text = ""
    for sent in range(64, total + 1, 64):
        text += "#"
        if sent % 1024 == 0:
            text += "%dK" % (sent // 1024)
    return text
NO_DATA = "\nNo data from the reader\n"
NO_SAVE_RAM = "\nThis cartridge has no save RAM\n"
HEADER_FIRST = "\nRead the header first (option 0): it tells how large the save RAM is\n"
SAVE_FILE_SMALLER = "\nSave file is smaller than the cartridge's RAM\n"


def short_dump(got, expected):
    return "\nShort dump: %d of %d bytes\n" % (got, expected)
CANNOT_READ_PORT = "\nCan not read from comport\n"
CANNOT_WRITE_PORT = "\nCan not write to comport\n"
