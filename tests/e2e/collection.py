# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the collection's catalogue: what the verbs, the
menu and the page record into it, the verbs that read it, and the faults of
a catalogue that can cost no backup."""

import hashlib
import json
import os
import random
import re
import sqlite3
import threading

from harness import Skipped, become_nobody
from scenarios import check, expect, scenario, scenario_table, write
from verbs import (STATUS_DONE, STATUS_FAILED, STATUS_USAGE, backup_reader, cartridge, dat_text,
                   expect_status, native_path, read_file)
from page import gui, page_folder_arg


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def base(path):
    """The file name of a path as either platform writes it."""
    return re.split(r"[\\/]", path)[-1]


def catalogue(t):
    return os.path.join(t.data_folder(), "collection.sqlite")


def catalogue_lines(stderr):
    return [line for line in stderr.splitlines() if "catalogue" in line]


def json_of(t, args, status=STATUS_DONE, folder=None):
    result = t.command(args + ["--json"], folder=folder)
    expect_status(result, status)
    return json.loads(result.stdout)


def two_backups(t, title="KEEPER"):
    """Backs up one cartridge twice, its save changed between: returns the
    folder, the ROM and both saves."""
    rom = cartridge(65536, title)
    first, second = random.Random(1).randbytes(8192), random.Random(2).randbytes(8192)
    folder = t.new_folder()
    for save, more in ((first, []), (second, ["--force"])):
        reader, _ = backup_reader(t, rom, save)
        result = t.command(["backup"] + t.port_args(reader) + more, folder=folder)
        reader.stop()
        expect_status(result, STATUS_DONE)
        expect(catalogue_lines(result.stderr), [], "what the backup said of the catalogue")
    return folder, rom, first, second


@scenario
def collection_two_backups_two_save_versions(t):
    # A backup twice with a changed save gives two versions, newest first,
    # the earlier one where the second backup kept it aside; the list, the
    # history and the check say so, and a file deleted is said as missing.
    folder, rom, first, second = two_backups(t)
    result = t.command(["collection"])
    expect_status(result, STATUS_DONE)
    lines = result.stdout.splitlines()
    check(re.fullmatch(r"KEEPER: last backup \d{4}-\d\d-\d\d \d\d:\d\d, good dump, 2 saves kept",
                       lines[0]) is not None, "the list: %r" % lines)
    expect(lines[1:], ["1 cartridge"], "the list's end")

    doc = json_of(t, ["collection", "show", sha1(rom)[:8]])
    expect(doc["cartridge"]["sha1"], sha1(rom), "the cartridge's SHA-1")
    expect([e["kind"] for e in doc["events"]], ["backup", "backup"], "the events")
    expect([s["sha1"] for s in doc["saves"]], [sha1(second), sha1(first)], "the save versions")
    newest, earlier = doc["saves"]
    expect(base(newest["path"]), "KEEPER.sav", "the newest version's file")
    check(re.fullmatch(r"KEEPER\.\d{8}-\d{6}\.sav", base(earlier["path"])) is not None,
          "the earlier version's file: %r" % earlier["path"])
    expect(read_file(os.path.join(folder, base(earlier["path"]))), first, "the earlier save")
    expect([f["role"] for f in doc["events"][0]["files"]], ["rom", "save", "report"], "the files")

    check_doc = json_of(t, ["collection", "check"])
    expect((check_doc["missing"], check_doc["changed"]), (0, 0), "a check of untouched files")
    os.remove(os.path.join(folder, base(earlier["path"])))
    with open(os.path.join(folder, "KEEPER.gb"), "r+b") as f:
        f.write(b"\xff")
    result = t.command(["collection", "check"])
    expect_status(result, STATUS_FAILED)
    out = result.stdout.splitlines()
    expect([line.split("... ")[0] for line in out[:-1]], ["Missing", "Changed"], "the check")
    check(out[0].endswith(base(earlier["path"])) and
          out[1].endswith("KEEPER.gb: it holds other bytes"), "the check's files: %r" % out)
    expect(out[-1], "3 files: 1 as recorded, 1 missing, 1 changed", "the check's summary")
    doc = json_of(t, ["collection", "show", "keeper"])
    expect([s["present"] for s in doc["saves"]], [True, False], "the versions still there")


@scenario
def collection_restore_records_which_save(t):
    # A restore of an earlier version records which save was written and
    # the backup of the cartridge's save taken before it.
    folder, rom, first, second = two_backups(t, "RESTORED")
    doc = json_of(t, ["collection", "show", "RESTORED"])
    earlier = os.path.join(folder, base(doc["saves"][1]["path"]))
    reader, kept = backup_reader(t, rom, second)
    result = t.command(["restore", earlier, "--yes"] + t.port_args(reader), folder=folder)
    reader.stop()
    expect_status(result, STATUS_DONE)
    expect(catalogue_lines(result.stderr), [], "what the restore said of the catalogue")
    expect(read_file(kept), first, "the cartridge's save")
    doc = json_of(t, ["collection", "show", "restored"])
    restore = doc["events"][0]
    expect((restore["kind"], restore["restored"], restore["backup"]),
           ("restore", sha1(first), sha1(second)), "the restore's event")
    expect(sorted(f["role"] for f in restore["files"]), ["backup", "written"], "its files")


@scenario
def collection_missing_against_a_dat(t):
    # What the DAT lists and the collection never backed up good; a bad
    # dump of a listed game counts as missing.
    have = cartridge(32768, "HAVE ONE", seed=1)
    bad = cartridge(32768, "BAD ONE", seed=2)
    folder = t.new_folder()
    write(folder, "gb.dat", dat_text([("Have One (World)", "Have One (World).gb", have, ""),
                                      ("Bad One (World)", "Bad One (World).gb", bad, ""),
                                      ("Never (World)", "Never (World).gb",
                                       cartridge(32768, "NEVER", seed=3), "")]))
    for rom in (have, bytes(bad[:0x14D]) + bytes([bad[0x14D] ^ 1]) + bad[0x14E:]):
        reader, _ = backup_reader(t, rom, bytes(8192))
        t.command(["backup", "--no-dat"] + t.port_args(reader), folder=folder)
        reader.stop()
    result = t.command(["collection", "missing", "--dat", "gb.dat"], folder=folder)
    expect_status(result, STATUS_DONE)
    expect(result.stdout.splitlines(),
           ["Missing... Bad One (World)", "Missing... Never (World)",
            "Nintendo - Game Boy (20261201-000000): 1 have, 2 miss, of 3 games"], "missing")
    doc = json_of(t, ["collection", "missing", "--dat", "gb.dat"], folder=folder)
    expect((doc["have"], doc["miss"], doc["had"]), (1, 2, ["Have One (World)"]), "the counts")
    result = t.command(["collection", "missing", "--no-dat"], folder=folder)
    expect_status(result, STATUS_USAGE)
    expect(result.stderr, "tollenbrix: no DAT to compare with: give --dat, or keep one with "
           "tollenbrix dat add\n", "with no DAT")


@scenario
def collection_menu_dumps_and_import(t):
    # The menu's dumps are recorded; a folder it wrote is imported into a
    # new catalogue, its save with its ROM, once: the second import finds
    # it known, and a save beside no ROM is said and left out.
    rom = cartridge(65536, "MENU DUMP")
    save = random.Random(9).randbytes(8192)
    reader, _ = backup_reader(t, rom, save)
    folder = t.new_folder()
    result = t.run(reader, ["0", "1", "2", "4"], folder=folder)
    expect(sorted(result.files()), ["MENU DUMP.gb", "MENU DUMP.sav"], "the menu's files")
    doc = json_of(t, ["collection", "show", "MENU DUMP"])
    expect([(e["kind"], e["front_end"]) for e in doc["events"]],
           [("dump-save", "menu"), ("dump-rom", "menu")], "the menu's events")
    expect([s["sha1"] for s in doc["saves"]], [sha1(save)], "the menu's save")

    for name in os.listdir(t.data_folder()):
        os.remove(os.path.join(t.data_folder(), name))
    write(folder, "stray.sav", bytes(8192))
    args = ["collection", "import", page_folder_arg(t, folder)]
    result = t.command(args)
    expect_status(result, STATUS_DONE)
    out = result.stdout.splitlines()
    check(out[0].startswith("Recorded... ") and out[0].endswith("MENU DUMP.gb"), "%r" % out)
    check(out[1].startswith("Not recorded... ") and out[1].endswith(
        "stray.sav: no ROM of its name beside it"), "%r" % out)
    expect(out[2:], ["1 ROM recorded, 0 known before, 1 save not recorded"], "the import")
    doc = json_of(t, ["collection", "show", sha1(rom)])
    expect([s["sha1"] for s in doc["saves"]], [sha1(save)], "the imported save")
    expect(doc["cartridge"]["last"]["verdict"], "good", "the imported verdict")
    result = t.command(args)
    expect(result.stdout.splitlines()[-1], "0 ROMs recorded, 1 known before, 1 save not recorded",
           "a second import")


def locked(t):
    """Holds the catalogue locked by another program while the backup runs."""
    held = sqlite3.connect(catalogue(t), isolation_level=None, timeout=30)
    held.execute("BEGIN EXCLUSIVE")
    return {}, held.close


GARBAGE = b"these bytes are no database at all\n" * 200


def damaged(t):
    with open(catalogue(t), "wb") as f:
        f.write(GARBAGE)
    return {}, None


def damaged_inside(t):
    # The header is whole; the pages of the tables behind it are not.
    with open(catalogue(t), "r+b") as f:
        f.seek(4096)
        f.write(GARBAGE * 4)
    return {}, None


def full(t):
    # Every write of the catalogue's log fails as on a full disk.
    return t.faults("pwrite", "collection.sqlite-wal"), None


def read_only(t):
    if t.wine:
        raise Skipped("Wine will not use a prefix that another user owns")
    if os.geteuid() != 0:
        raise Skipped("needs root to run the program as another user")
    os.chmod(catalogue(t), 0o444)
    return {"preexec": become_nobody}, None


FAULTS = {
    "locked": (locked, "it is locked by another program"),
    "damaged": (damaged, "file is not a database"),
    "damaged_inside": (damaged_inside, "database disk image is malformed"),
    "full": (full, "the disk is full"),
    "read_only": (read_only, "it is read-only"),
}


def catalogue_fault(t, case):
    # A catalogue that cannot be written costs the backup nothing: its
    # status and files are as they would be, one line says why; a damaged
    # one is kept aside and made again from the folders it knew.
    make, why = case
    folder, rom, first, second = two_backups(t, "FAULTY")
    before = read_file(catalogue(t))
    options, release = make(t)
    damage = read_file(catalogue(t))
    preexec = options.pop("preexec", None)
    if preexec is not None:
        os.chmod(t.folder, 0o755)
        os.chmod(folder, 0o777)
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o666)
        os.chmod(t.data_folder(), 0o777)
    third = random.Random(3).randbytes(8192)
    reader, _ = backup_reader(t, rom, third)
    if preexec is not None:
        os.chmod(reader.path, 0o666)
    result = t.command(["backup", "--force"] + t.port_args(reader), folder=folder,
                       env=options, preexec=preexec)
    if release is not None:
        release()
    reader.stop()
    expect_status(result, STATUS_DONE)
    expect(read_file(os.path.join(folder, "FAULTY.sav")), third, "the save backed up")
    expect(read_file(os.path.join(folder, "FAULTY.gb")), rom, "the ROM backed up")
    lines = catalogue_lines(result.stderr)
    path = native_path(t, t.data_folder(), "collection.sqlite")
    if not make.__name__.startswith("damaged"):
        expect(lines, ["tollenbrix: the collection's catalogue %s was not updated: %s"
                       % (path, why)], "what the backup said of the catalogue")
        expect(read_file(catalogue(t)) == before or why == "it is locked by another program",
               True, "the catalogue left as it was")
        doc = json_of(t, ["collection", "show", "FAULTY"])
        expect(len(doc["events"]), 2, "the events recorded")
        return
    check(len(lines) == 1 and re.fullmatch(
        r"tollenbrix: the collection's catalogue %s was damaged \(%s\): "
        r"kept as %s\.damaged-\d{8}-\d{6}, and made again from the 1 folder it knew"
        % (re.escape(path), why, re.escape(path)), lines[0]) is not None,
        "what the backup said of the catalogue: %r" % lines)
    (kept,) = [n for n in os.listdir(t.data_folder()) if re.search(r"\.damaged-[-\d]+$", n)]
    expect(read_file(os.path.join(t.data_folder(), kept)), damage, "the catalogue kept aside")
    doc = json_of(t, ["collection", "show", "FAULTY"])
    check("backup" in [e["kind"] for e in doc["events"]], "the backup was not recorded")
    # The rebuild found every save version still in the folder.
    expect(sorted(s["sha1"] for s in doc["saves"]),
           sorted([sha1(first), sha1(second), sha1(third)]), "the save versions")


scenario_table("collection_catalogue_", FAULTS, catalogue_fault)


@scenario
def collection_two_programs_at_once(t):
    # Backups recorded by two programs at the same time both go in whole.
    folder = t.new_folder()
    readers = []
    for n in range(2):
        reader, _ = backup_reader(t, cartridge(32768, "TWIN %d" % n, seed=n), bytes([n]) * 8192)
        readers.append(reader)
    results = [None, None]

    def back_up(n):
        results[n] = t.command(["backup", "--passes", "2"] + t.port_args(readers[n], port=n + 1),
                               folder=folder)
    threads = [threading.Thread(target=back_up, args=(n,)) for n in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result in results:
        expect_status(result, STATUS_DONE)
        expect(catalogue_lines(result.stderr), [], "what each backup said of the catalogue")
    doc = json_of(t, ["collection"])
    expect(sorted(c["name"] for c in doc["cartridges"]), ["TWIN 0", "TWIN 1"], "both recorded")


@scenario
def page_collection_restores_a_version(t):
    # The page lists the collection and a cartridge's history, and a save
    # version goes back through the page's restore with its question.
    folder, rom, first, second = two_backups(t, "PAGED")
    reader, kept = backup_reader(t, rom, second)
    g = gui(t, t.port_args(reader))
    status, listed = g.get("/api/collection")
    expect(status, 200, "the list's status")
    expect([(c["name"], c["saves"]) for c in listed["document"]["cartridges"]], [("PAGED", 2)],
           "the list")
    status, shown = g.get("/api/collection/show?key=" + sha1(rom))
    earlier = shown["document"]["saves"][1]
    expect(earlier["sha1"], sha1(first), "the earlier version")
    start = g.last_event()
    status, _ = g.post("/api/restore", {"file": earlier["path"]})
    expect(status, 202, "the answer to the restore")
    asked = g.events(after=start, until=("confirm",))[-1]
    expect(asked["title"], "PAGED", "the title the question names")
    g.post("/api/confirm", {"yes": True})
    result = g.events(after=asked["id"])[-1]["result"]
    expect(result["status"], STATUS_DONE, "the restore's status (%r)" % result)
    expect(read_file(kept), first, "the cartridge's save")
    status, shown = g.get("/api/collection/show?key=PAGED")
    restore = shown["document"]["events"][0]
    expect((restore["kind"], restore["front_end"], restore["restored"], restore["backup"]),
           ("restore", "page", sha1(first), sha1(second)), "the restore recorded")
    # Have and miss against a DAT kept, by its file's name only.
    dats = os.path.join(t.data_folder(), "dats")
    os.makedirs(dats, exist_ok=True)
    write(dats, "gb.dat", dat_text([("Paged (World)", "Paged (World).gb", rom, ""),
                                    ("Other (World)", "Other (World).gb",
                                     cartridge(32768, "OTHER", seed=8), "")]))
    status, compared = g.get("/api/collection/missing?dat=gb.dat")
    expect((status, compared["document"]["have"], compared["document"]["missing"]),
           (200, 1, ["Other (World)"]), "have and miss")
    status, refused = g.get("/api/collection/missing?dat=..%2Fgb.dat")
    expect((status, refused), (400, {"error": "dat: not the name of a DAT kept"}), "a path")
    expect(g.quit(), 0, "the page's exit status")
    reader.stop()
