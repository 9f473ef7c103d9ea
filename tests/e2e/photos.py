# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the pictures: a Game Boy Camera's photos out of
its save, and a dump's boot logo drawn.

The saves are made here from known pictures laid out as the camera lays
them out; every PNG the program writes is decoded here (with Python's own
zlib) and compared pixel for pixel with the picture that was placed.
"""

import json
import os
import random
import struct
import zlib

from scenarios import check, expect, scenario, scenario_table, write
from verbs import LOGO, STATUS_DONE, STATUS_FAILED, STATUS_USAGE, cartridge, expect_status

SAVE_SIZE = 128 * 1024
WIDTH, HEIGHT = 128, 112
ALBUM_TABLE = 0x11B2
MAGIC_AT = 0x11D0
GREYS = {0: 255, 1: 170, 2: 85, 3: 0}  # shade 0 is the lightest


def decode_png(data):
    """Returns (width, height, rows) of a PNG of grey or indexed colour: rows
    of grey levels, a palette's colours made grey (its red). Checks every
    chunk's CRC and undoes every row filter."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature")
    at, idat, palette, header = 8, b"", None, None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        check(zlib.crc32(kind + body) == crc, "the CRC of a %r chunk" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [body[i] for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(colour in (0, 3) and interlace == 0, "a PNG of colour type %d" % colour)
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 1] if i >= 1 else 0
            up, corner = previous[i], previous[i - 1] if i >= 1 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        previous = line
        values = []
        for x in range(width):
            bit = x * depth
            values.append((line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1))
        rows.append(bytes(palette[v] for v in values) if palette is not None else bytes(values))
    return width, height, rows


def palette_of(data):
    """The colours of a PNG's palette, (red, green, blue) each."""
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            body = data[at + 8:at + 8 + length]
            return [tuple(body[i:i + 3]) for i in range(0, length, 3)]
        at += 12 + length
    return None


# The photos' palette: the four greys, shade 0 first.
PHOTO_PALETTE = [(GREYS[s],) * 3 for s in range(4)]


def greys(picture):
    """The rows of grey levels the program writes for a picture of shades."""
    return [bytes(GREYS[s] for s in row) for row in picture]


def gradient():
    return [[x * 4 // WIDTH for x in range(WIDTH)] for _ in range(HEIGHT)]


def checkerboard(dark=3):
    return [[dark if (x // 8 + y // 8) % 2 else 0 for x in range(WIDTH)] for y in range(HEIGHT)]


# Letters of five columns by seven rows, for text drawn in tiles.
FONT = {"G": ["01110", "10000", "10000", "10111", "10001", "10001", "01110"],
        "B": ["11110", "10001", "11110", "10001", "10001", "10001", "11110"],
        "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
        "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
        "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
        " ": ["00000"] * 7}


def text(words):
    """The words drawn in dark grey on white, a letter a tile, two rows down."""
    picture = [[0] * WIDTH for _ in range(HEIGHT)]
    for i, letter in enumerate(words):
        for y, line in enumerate(FONT[letter]):
            for x, bit in enumerate(line):
                if bit == "1":
                    picture[16 + y][8 + i * 8 + x] = 2
    return picture


def tiles_of(picture):
    """The 3,584 bytes of a picture as the camera keeps it: 14 rows of 16
    tiles, each tile's 8 rows a low-plane byte then a high-plane byte."""
    out = bytearray()
    for tile_row in range(HEIGHT // 8):
        for tile in range(WIDTH // 8):
            for y in range(8):
                low = high = 0
                for x in range(8):
                    shade = picture[tile_row * 8 + y][tile * 8 + x]
                    low |= (shade & 1) << (7 - x)
                    high |= (shade >> 1) << (7 - x)
                out += bytes([low, high])
    return bytes(out)


def camera_save(slots):
    """A camera's save: slots maps a slot number (1 to 30) to (picture,
    place in the album or None for a deleted photo, frame)."""
    save = bytearray(SAVE_SIZE)
    save[ALBUM_TABLE:ALBUM_TABLE + 30] = b"\xff" * 30
    for number, (picture, place, frame) in slots.items():
        start = (number + 1) * 0x1000
        save[start:start + 3584] = tiles_of(picture)
        save[start + 0xFB0] = frame
        if place is not None:
            save[ALBUM_TABLE + number - 1] = place
    return signed(save)


def signed(save):
    """save with the word "Magic" after its album's table and the checksum
    the camera writes over both: a sum seeded 0x4E, an exclusive-or 0x54."""
    save = bytearray(save)
    save[MAGIC_AT:MAGIC_AT + 5] = b"Magic"
    total, exclusive = 0x4E, 0x54
    for byte in save[ALBUM_TABLE:MAGIC_AT + 5]:
        total += byte
        exclusive ^= byte
    save[MAGIC_AT + 5:MAGIC_AT + 7] = bytes([total & 0xFF, exclusive])
    return bytes(save)


# The save most scenarios use: three photos of the album out of slot order,
# one deleted, the rest empty.
ALBUM = {10: (checkerboard(), 0, 1), 3: (gradient(), 1, 4), 30: (text("GB CAM"), 2, 7),
         5: (checkerboard(dark=1), None, 2)}


def find_in(rows, picture):
    """Returns where (x, y) the picture's rows stand in rows, or None."""
    for y in range(len(rows) - len(picture) + 1):
        x = rows[y].find(picture[0])
        while x >= 0:
            if all(rows[y + i][x:x + len(line)] == line for i, line in enumerate(picture)):
                return (x, y)
            x = rows[y].find(picture[0], x + 1)
    return None


def scaled(rows, n):
    return [bytes(v for v in row for _ in range(n)) for row in rows for _ in range(n)]


@scenario
def photos_of_a_camera_save(t):
    folder = t.new_folder()
    write(folder, "cam.sav", camera_save(ALBUM))
    result = t.command(["photos", "cam.sav"], folder=folder)
    expect_status(result, STATUS_DONE)
    expect(result.stdout,
           "Photo 1... cam-01.png (slot 10, frame 1)\n"
           "Photo 2... cam-02.png (slot 3, frame 4)\n"
           "Photo 3... cam-03.png (slot 30, frame 7)\n"
           "Deleted photo... cam-deleted-05.png: deleted from the album, its pixels still in "
           "slot 5\n"
           "Album... cam-album.png: 3 photos\n"
           "30 slots: 3 photos in the album, 1 deleted, 26 empty\n", "standard output")
    expect(result.stderr, "", "standard error")
    expect(result.files(), ["cam-01.png", "cam-02.png", "cam-03.png", "cam-album.png",
                            "cam-deleted-05.png", "cam.sav"], "files")
    for name, number in (("cam-01.png", 10), ("cam-02.png", 3), ("cam-03.png", 30),
                         ("cam-deleted-05.png", 5)):
        width, height, rows = decode_png(result.file(name))
        expect((width, height), (WIDTH, HEIGHT), "the size of " + name)
        expect(rows, greys(ALBUM[number][0]), "the pixels of " + name)
        expect(palette_of(result.file(name)), PHOTO_PALETTE, "the greys of " + name)
    expect(palette_of(result.file("cam-album.png"))[:4], PHOTO_PALETTE, "the sheet's greys")
    width, height, sheet = decode_png(result.file("cam-album.png"))
    where = [find_in(sheet, greys(ALBUM[n][0])) for n in (10, 3, 30)]
    check(None not in where, "the contact sheet holds every photo: %r" % (where,))
    expect(sorted(where, key=lambda p: (p[1], p[0])), where, "the album's order on the sheet")
    check(find_in(sheet, greys(ALBUM[5][0])) is None, "the deleted photo is not on the sheet")
    check(width < 6 * (WIDTH + 16) and height < 2 * HEIGHT, "a sheet of %dx%d" % (width, height))


@scenario
def photos_one_separator_in_a_path(t):
    # A folder written with "/" gives pictures named with "/" alone, under
    # Windows too.
    folder = t.new_folder()
    write(folder, "cam.sav", camera_save(ALBUM))
    os.makedirs(os.path.join(folder, "win", "x"))
    result = t.command(["photos", "cam.sav", "-o", "win/x"], folder=folder)
    expect_status(result, STATUS_DONE)
    check("Photo 1... win/x/cam-01.png (slot 10, frame 1)\n" in result.stdout and
          "\\" not in result.stdout, "stdout:\n" + result.stdout)


@scenario
def photos_larger_and_as_json(t):
    folder = t.new_folder()
    write(folder, "cam.sav", camera_save(ALBUM))
    os.mkdir(os.path.join(folder, "pics"))
    result = t.command(["photos", "cam.sav", "-o", "pics", "--scale", "3", "--json"],
                       folder=folder)
    expect_status(result, STATUS_DONE)
    document = json.loads(result.stdout)
    sep = "\\" if t.wine else "/"
    pic = "pics" + sep
    expect(document["files"], [pic + "cam-01.png", pic + "cam-02.png", pic + "cam-03.png",
                               pic + "cam-deleted-05.png", pic + "cam-album.png"], "files")
    expect(document["album"], pic + "cam-album.png", "album")
    expect(document["dump"], None, "dump")
    expect([s["slot"] for s in document["slots"]], list(range(1, 31)), "the slots, in order")
    expect([s for s in document["slots"] if s["state"] != "empty"], [
        {"slot": 3, "state": "photo", "place": 2, "frame": 4, "file": pic + "cam-02.png"},
        {"slot": 5, "state": "deleted", "place": None, "frame": 2,
         "file": pic + "cam-deleted-05.png"},
        {"slot": 10, "state": "photo", "place": 1, "frame": 1, "file": pic + "cam-01.png"},
        {"slot": 30, "state": "photo", "place": 3, "frame": 7, "file": pic + "cam-03.png"}],
        "the slots with pictures")
    expect(document["slots"][0], {"slot": 1, "state": "empty", "place": None, "frame": 0,
                                  "file": None}, "an empty slot")
    width, height, rows = decode_png(result.file("pics/cam-02.png"))
    expect((width, height), (3 * WIDTH, 3 * HEIGHT), "the size at --scale 3")
    expect(rows, scaled(greys(gradient()), 3), "the pixels at --scale 3")


ALBUMS = {
    # the save's slots, standard output, the pictures written
    "never_used": ({}, "30 slots: 0 photos in the album, 0 deleted, 30 empty\n", []),
    "all_deleted": ({4: (gradient(), None, 0)},
                    "Deleted photo... my.cam-deleted-04.png: deleted from the album, its pixels "
                    "still in slot 4\n"
                    "30 slots: 0 photos in the album, 1 deleted, 29 empty\n",
                    ["my.cam-deleted-04.png"]),
    "one_photo": ({7: (text("GB"), 0, 2)},
                  "Photo 1... my.cam-01.png (slot 7, frame 2)\n"
                  "Album... my.cam-album.png: 1 photo\n"
                  "30 slots: 1 photo in the album, 0 deleted, 29 empty\n",
                  ["my.cam-01.png", "my.cam-album.png"]),
}


def photos_of_an_album(t, case):
    # An album of no photo has no contact sheet; one of a single photo, a
    # sheet that holds it. The pictures are named after all of the save's
    # name but its extension.
    slots, said, pictures = case
    folder = t.new_folder()
    write(folder, "my.cam.sav", camera_save(slots))
    result = t.command(["photos", "my.cam.sav"], folder=folder)
    expect_status(result, STATUS_DONE)
    expect(result.stdout, said, "standard output")
    expect(result.files(), sorted(pictures + ["my.cam.sav"]), "files")
    if "my.cam-album.png" in pictures:
        sheet = decode_png(result.file("my.cam-album.png"))[2]
        for picture, place, _ in slots.values():
            check(place is None or find_in(sheet, greys(picture)) is not None,
                  "the photo on the sheet")


scenario_table("photos_album_", ALBUMS, photos_of_an_album)


def not_a_camera_save(kind):
    if kind == "short":
        return bytes(8192)
    if kind == "rom":
        return cartridge(131072, "CAMROM", kind=0xFC, ram_code=4)
    if kind == "another":
        return random.Random(9).randbytes(SAVE_SIZE)
    if kind in ("ff", "00"):
        return bytes.fromhex(kind) * SAVE_SIZE
    if kind == "beyond":
        return camera_save({2: (gradient(), 40, 0)})
    return camera_save({2: (gradient(), 4, 0), 3: (gradient(), 4, 0)})


NO_ALBUM = "not a camera's save: its album is not there: a dead battery or RAM that was not read\n"

REFUSED = {
    # the file, what standard error ends with
    "short": ("short", ": 8192 bytes, and a camera's save is 131072\n"),
    "a_rom": ("rom", ": it is a ROM (it holds the boot logo), not a camera's save\n"),
    "another_save": ("another", NO_ALBUM),
    "every_byte_ff": ("ff", NO_ALBUM),
    "every_byte_00": ("00", NO_ALBUM),
    "a_place_beyond": ("beyond", "not a camera's save: its album's table names place 40, and "
                                 "there are 30\n"),
    "two_in_one_place": ("twice", "not a camera's save: its album's table gives two photos "
                                  "place 4\n"),
}


def refused(t, case):
    kind, said = case
    folder = t.new_folder()
    write(folder, "x.sav", not_a_camera_save(kind))
    result = t.command(["photos", "x.sav"], folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stdout, "", "standard output")
    check(result.stderr.startswith("tollenbrix: x.sav: ") and said in result.stderr and
          result.stderr.count("\n") == 1, "standard error: %r" % result.stderr)
    expect(result.files(), ["x.sav"], "files")


scenario_table("photos_refused_", REFUSED, refused)


@scenario
def photos_never_over_a_file(t):
    # Every name is checked before anything is written; --force replaces.
    folder = t.new_folder()
    write(folder, "cam.sav", camera_save(ALBUM))
    write(folder, "cam-03.png", b"mine")
    result = t.command(["photos", "cam.sav"], folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: cam-03.png exists: --force replaces it\n", "stderr")
    expect(result.files(), ["cam-03.png", "cam.sav"], "files")
    os.mkdir(os.path.join(folder, "cam-02.png"))
    result = t.command(["photos", "cam.sav", "--force"], folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: cannot create cam-02.png: not a regular file\n",
           "stderr of a folder by a picture's name")
    expect(result.files(), ["cam-02.png", "cam-03.png", "cam.sav"], "files")
    os.rmdir(os.path.join(folder, "cam-02.png"))
    forced = t.command(["photos", "cam.sav", "--force"], folder=folder)
    expect_status(forced, STATUS_DONE)
    expect(decode_png(forced.file("cam-03.png"))[2], greys(text("GB CAM")), "cam-03.png")


@scenario
def photos_a_picture_not_written(t):
    # A picture that cannot be written stops the rest: those before it stay,
    # and they alone are named, in the words and in the JSON.
    folder = t.new_folder()
    write(folder, "cam.sav", camera_save(ALBUM))
    faults = t.faults("fsync", "cam-02.png")
    result = t.command(["photos", "cam.sav"], folder=folder, env=faults)
    expect_status(result, STATUS_FAILED)
    expect(result.stdout, "Photo 1... cam-01.png (slot 10, frame 1)\n", "standard output")
    expect(result.stderr, "tollenbrix: cannot write cam-02.png: Input/output error\n", "stderr")
    expect(result.files(), ["cam-01.png", "cam.sav"], "files")
    again = t.command(["photos", "cam.sav", "--force", "--json"], folder=folder, env=faults)
    expect_status(again, STATUS_FAILED)
    document = json.loads(again.stdout)
    expect((document["files"], [s["file"] for s in document["slots"] if s["file"]],
            document["album"]), (["cam-01.png"], ["cam-01.png"], None), "the JSON's files")
    # The boot logo's picture likewise.
    write(folder, "game.gb", cartridge(32768, "LOGO", kind=0x00, ram_code=0))
    logo = t.command(["verify", "game.gb", "--no-dat", "--logo", "logo.png"], folder=folder,
                     env=t.faults("fsync", "logo.png"))
    expect_status(logo, STATUS_FAILED)
    expect(logo.stderr, "tollenbrix: cannot write logo.png: Input/output error\n", "its stderr")
    check("logo.png" not in logo.files() and "Boot logo drawn" not in logo.stdout, logo.stdout)


@scenario
def photos_from_the_reader(t):
    # Without a file the save is dumped first, as dump-save does, and kept.
    save = camera_save(ALBUM)
    rom = cartridge(1048576, "GAMEBOYCAMERA", kind=0xFC, ram_code=4)
    folder = t.new_folder()
    write(folder, "rom.gb", rom)
    write(folder, "ram.sav", save)
    reader = t.reader("--rom", os.path.join(folder, "rom.gb"), "--save",
                      os.path.join(folder, "ram.sav"))
    out = t.new_folder()
    result = t.command(["photos"] + t.port_args(reader), folder=out)
    expect_status(result, STATUS_DONE)
    expect(result.file("GAMEBOYCAMERA.sav"), save, "the save dumped")
    check(result.stdout.startswith("GAMEBOYCAMERA.sav\nFile size... 131072 bytes\n") and
          "\n\nPhoto 1... GAMEBOYCAMERA-01.png (slot 10, frame 1)\n" in result.stdout,
          "stdout:\n" + result.stdout)
    expect(decode_png(result.file("GAMEBOYCAMERA-02.png"))[2], greys(gradient()), "a photo")


@scenario
def photos_from_a_reader_of_a_dead_battery(t):
    # A camera whose RAM reads 0xFF throughout: the dump is kept, and the
    # photos are a read that failed, not an empty album.
    rom = cartridge(1048576, "GAMEBOYCAMERA", kind=0xFC, ram_code=4)
    folder = t.new_folder()
    write(folder, "rom.gb", rom)
    write(folder, "ram.sav", b"\xff" * SAVE_SIZE)
    reader = t.reader("--rom", os.path.join(folder, "rom.gb"), "--save",
                      os.path.join(folder, "ram.sav"))
    out = t.new_folder()
    result = t.command(["photos"] + t.port_args(reader), folder=out)
    expect_status(result, STATUS_FAILED)
    check(("tollenbrix: GAMEBOYCAMERA.sav: " + NO_ALBUM) in result.stderr and
          "0 photos" not in result.stdout, "stderr:\n" + result.stderr + "stdout:\n" + result.stdout)
    expect(result.files(), ["GAMEBOYCAMERA.sav"], "the save is kept, no picture")


@scenario
def photos_from_a_reader_of_another_game(t):
    folder = t.new_folder()
    write(folder, "rom.gb", cartridge(65536, "NOTCAM"))
    reader = t.reader("--rom", os.path.join(folder, "rom.gb"))
    out = t.new_folder()
    result = t.command(["photos"] + t.port_args(reader), folder=out)
    expect_status(result, STATUS_FAILED)
    expect(result.stderr, "tollenbrix: NOTCAM.sav is the save of NOTCAM, a MBC1+RAM+BATTERY, "
                          "not a Game Boy Camera's: it holds no photos\n", "stderr")
    expect(result.files(), ["NOTCAM.sav"], "the save is kept all the same")


def logo_rows(logo, scale):
    """The boot logo drawn from its 48 bytes: two halves of four rows, a pair
    of bytes a column four pixels wide, the high nibble the upper row."""
    dark, light = 0x20, 0xF0
    rows = [[light] * 48 for _ in range(8)]
    for i, byte in enumerate(logo):
        half, column, second = i // 24, (i % 24) // 2, i % 2
        for nibble, bits in enumerate((byte >> 4, byte & 0xF)):
            for b in range(4):
                if bits & (8 >> b):
                    rows[half * 4 + second * 2 + nibble][column * 4 + b] = dark
    return scaled([bytes(r) for r in rows], scale)


@scenario
def verify_draws_the_boot_logo(t):
    folder = t.new_folder()
    good = cartridge(32768, "LOGO", kind=0x00, ram_code=0)
    bad = bytearray(good)
    bad[0x104 + 25] ^= 0x0F
    write(folder, "good.gb", good)
    write(folder, "bad.gb", bytes(bad))
    result = t.command(["verify", "good.gb", "--no-dat", "--logo", "good.png"], folder=folder)
    expect_status(result, STATUS_DONE)
    check(result.stdout.endswith("Good dump\nBoot logo drawn... good.png\n"), result.stdout)
    width, height, rows = decode_png(result.file("good.png"))
    expect((width, height), (192, 32), "the logo's size")
    expect(rows, logo_rows(LOGO, 4), "the logo's pixels")
    expect(palette_of(result.file("good.png")), [(0xF0, 0xF0, 0xE8), (0x20, 0x20, 0x20)],
           "the logo's colours")
    # The word-mark's first letter: its left stroke is dark on rows 0 to 7.
    check(all(row[0] == 0x20 for row in rows[:32]), "the logo's first column")
    result = t.command(["verify", "bad.gb", "--no-dat", "--logo", "bad.png"], folder=folder)
    expect_status(result, STATUS_FAILED)
    expect(decode_png(result.file("bad.png"))[2], logo_rows(bad[0x104:0x134], 4),
           "the corrupted logo, as it is")


LOGO_REFUSED = {
    # the arguments, the status, standard error
    "two_files": (["good.gb", "other.gb"], STATUS_USAGE,
                  "tollenbrix: --logo draws the boot logo of one dump: give one file\n"),
    "a_folder": (["roms"], STATUS_USAGE,
                 "tollenbrix: --logo draws the boot logo of one dump: give one file\n"),
    "taken": (["good.gb", "--logo", "taken.png"], STATUS_USAGE,
              "tollenbrix: taken.png exists: name another file for --logo\n"),
    "a_save": (["game.sav"], STATUS_FAILED,
               "tollenbrix: game.sav has no boot logo to draw: it is not a ROM with a whole "
               "header\n"),
}


def logo_refused(t, case):
    args, status, said = case
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    for name in ("good.gb", "other.gb", "roms/in.gb"):
        write(folder, name, cartridge(32768, "LOGO", kind=0x00, ram_code=0))
    write(folder, "game.sav", bytes(8192))
    write(folder, "taken.png", b"mine")
    if "--logo" not in args:
        args = args + ["--logo", "out.png"]
    before = sorted(os.listdir(folder))
    result = t.command(["verify", "--no-dat"] + args, folder=folder)
    expect_status(result, status)
    expect(result.stderr, said, "standard error")
    expect(sorted(os.listdir(folder)), before, "files")
    expect(result.file("taken.png"), b"mine", "taken.png")


scenario_table("verify_logo_refused_", LOGO_REFUSED, logo_refused)


def stripes(width=6):
    return [[((x + y) // width) % 4 for x in range(WIDTH)] for y in range(HEIGHT)]


def rings():
    return [[int(((x - 64) ** 2 + (y - 56) ** 2) ** 0.5) // 9 % 4 for x in range(WIDTH)]
            for y in range(HEIGHT)]


def readme_save():
    """The camera's save whose contact sheet the README shows: eight photos
    and one deleted."""
    pictures = [gradient(), checkerboard(), text("GB CAM"), stripes(), rings(),
                checkerboard(dark=2), stripes(11), text("BAG")]
    slots = {n + 1: (p, n, 0) for n, p in enumerate(pictures)}
    slots[12] = (rings(), None, 0)
    return camera_save(slots)


README_SHEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                            "camera-album.png")


@scenario
def photos_the_readmes_contact_sheet(t):
    # The contact sheet the README shows is the one the program makes now.
    folder = t.new_folder()
    write(folder, "camera.sav", readme_save())
    result = t.command(["photos", "camera.sav", "--scale", "2"], folder=folder)
    expect_status(result, STATUS_DONE)
    with open(README_SHEET, "rb") as f:
        shown = f.read()
    check(decode_png(result.file("camera-album.png")) == decode_png(shown),
          "docs/camera-album.png is not the contact sheet the program makes now: copy %s "
          "there" % os.path.join(folder, "camera-album.png"))
