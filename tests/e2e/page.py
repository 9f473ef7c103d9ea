# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the page (tollenbrix gui): its HTTP API against
the running server and the virtual reader, natively and under Wine.

Each scenario starts the server with --no-browser, reads the address it
prints, trades its launch key for the session's secret as the page's script
does, and asks the API what the page asks it, the secret in a header. The jobs' results are compared with what the verbs
give on the same reader.
"""

import http.client
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import time
import urllib.parse

import harness
from harness import Output, Skipped
from scenarios import check, expect, scenario, write
from photos import ALBUM, camera_save, decode_png, greys
from verbs import (LOGO, STATUS_DONE, STATUS_FAILED, STATUS_USAGE, backup_reader, cartridge,
                   cartridge_save, expect_status)

import hashlib
import zlib

# A job on a reader at a real line's pace takes seconds; a run under Wine
# on two busy cores, many times that.
JOB_TIMEOUT = 240

# The header that carries the session's secret.
SESSION = "X-Tollenbrix-Session"


class Gui:
    """A running tollenbrix gui and a client of its API that holds its secret."""

    def __init__(self, t, args, env=None, browser=False):
        self.t = t
        run_env = t.slots.env() if t.wine else dict(os.environ)
        run_env["TOLLENBRIX_DATA"] = t.data_folder()
        run_env.update(env or {})
        self.folder = t.new_folder()
        command = ((harness.WINE_RUN if t.wine else []) + [t.program, "gui"]
                   + ([] if browser else ["--no-browser"]))
        self.process = subprocess.Popen(command + list(args), cwd=self.folder, env=run_env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stdout = Output(self.process.stdout, t.wine)
        self.stderr = Output(self.process.stderr, t.wine)
        self.stdout.wait_for("\n", timeout=120)
        line = self.stdout.text().splitlines()[0]
        check(line.startswith("Page... http://127.0.0.1:"), "the first line: %r" % line)
        self.url = line[len("Page... "):]
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.token = self.url.split("/#key=")[1]
        self.host = "127.0.0.1:%d" % self.port
        self.origin = "http://" + self.host
        self.secret = None
        t.guis.append(self)

    def raw(self, method, target, body=None, headers=None):
        """Sends one request as given; returns (status, headers, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = {"Host": self.host}
        sent.update(headers or {})
        connection.request(method, target, body=body, headers=sent)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, response, data

    def exchange(self, key):
        """Offers key for the session's secret; returns (status, answer)."""
        status, response, data = self.raw("POST", "/api/session",
                                          json.dumps({"key": key}).encode(),
                                          {"Origin": self.origin,
                                           "Content-Type": "application/json"})
        check(response.getheader("Set-Cookie") is None, "a cookie: %s"
              % response.getheader("Set-Cookie"))
        return status, json.loads(data)

    def log_in(self):
        """Trades the launch key for the session's secret, as the page does."""
        status, answer = self.exchange(self.token)
        expect(status, 200, "the answer to the key (%r)" % answer)
        self.secret = answer["session"]
        check(len(self.secret) == 32 and self.secret != self.token,
              "the secret: %r" % self.secret)
        return self

    def get(self, path):
        status, _, data = self.raw("GET", path, headers={SESSION: self.secret})
        return status, json.loads(data)

    def post(self, path, body=None, headers=None):
        sent = {SESSION: self.secret, "Origin": self.origin,
                "Content-Type": "application/json"}
        sent.update(headers or {})
        status, _, data = self.raw("POST", path, json.dumps(body or {}).encode(), sent)
        return status, json.loads(data) if data else None

    def events(self, after=0, until=("done",), timeout=JOB_TIMEOUT):
        """Reads the job's events from after until one of type until; returns them."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        sock.sendall(("GET /api/events?after=%d HTTP/1.1\r\nHost: %s\r\n%s: %s\r\n\r\n"
                      % (after, self.host, SESSION, self.secret)).encode())
        data = b""
        found = []
        deadline = time.monotonic() + timeout
        try:
            while True:
                while b"\n\n" not in data:
                    sock.settimeout(max(0.1, deadline - time.monotonic()))
                    chunk = sock.recv(65536)
                    check(chunk, "the events ended before %s; they were: %r" % (until, found))
                    data += chunk
                block, data = data.split(b"\n\n", 1)
                if block.startswith(b"HTTP/1.1"):
                    head, _, block = block.partition(b"\r\n\r\n")
                    check(b"text/event-stream" in head, "the events' header: %r" % head)
                    if not block:
                        continue
                lines = dict(line.split(": ", 1) for line in block.decode().split("\n"))
                event = json.loads(lines["data"])
                event["id"] = int(lines["id"])
                found.append(event)
                if event["type"] in until:
                    return found
        except socket.timeout:
            raise harness.ScenarioFailure("no %s within %ds; the events: %r" % (until, timeout,
                                                                                found))
        finally:
            sock.close()

    def run_job(self, path, body):
        """Starts a job and waits for its end; returns its result and its events."""
        before = self.last_event()
        status, answer = self.post(path, body)
        expect(status, 202, "the answer to %s (%r)" % (path, answer))
        events = self.events(after=before)
        return events[-1]["result"], events

    def last_event(self):
        """The number of the last event there is now."""
        return max([e["id"] for e in self.kept_events()] or [0])

    def kept_events(self):
        """The events the page keeps, as a page opened now is first told them."""
        status, response, data = self.raw("GET", "/api/events?follow=0",
                                          headers={SESSION: self.secret})
        expect(status, 200, "the answer to the events kept")
        found = []
        for block in data.decode().split("\n\n"):
            if block:
                lines = dict(line.split(": ", 1) for line in block.split("\n"))
                found.append(dict(json.loads(lines["data"]), id=int(lines["id"])))
        return found

    def rows(self, count=2):
        """The rows of the last verify, fetched in pages: (files, verdicts)."""
        files, verdicts = [], []
        while True:
            status, page = self.get("/api/verify/rows?from=%d&count=%d" % (len(files), count))
            expect(status, 200, "the answer to the rows (%r)" % page)
            files += page["files"]
            verdicts += page["verdicts"]
            if not page["files"]:
                expect(len(files), page["total"], "the rows fetched")
                return files, verdicts

    def quit(self):
        """Asks the page to quit; returns the exit status."""
        status, answer = self.post("/api/quit")
        expect(status, 200, "the answer to Quit (%r)" % answer)
        return self.wait()

    def wait(self, timeout=60):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise harness.ScenarioFailure("the page did not stop; it said:\n"
                                          + self.stderr.text())
        self.stdout.thread.join(10)
        self.stderr.thread.join(10)
        return status

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def gui(t, args=(), env=None, browser=False, log_in=True):
    """Starts the page with args and logs in; returns the Gui."""
    if not hasattr(t, "guis"):
        t.guis = []
        closing = t.close

        def close(passed):
            for g in t.guis:
                g.close()
            closing(passed)
        t.close = close
    g = Gui(t, args, env, browser)
    return g.log_in() if log_in else g


def same_files(t, page_folder, verb_folder, names):
    """Checks that the files of names are byte for byte the same in both
    folders, the reports but for their date and where the files went."""
    for name in names:
        with open(os.path.join(page_folder, name), "rb") as f:
            mine = f.read()
        with open(os.path.join(verb_folder, name), "rb") as f:
            theirs = f.read()
        if name.endswith(".txt"):
            def plain(text, folder):
                named = page_folder_arg(t, folder)
                lines = text.decode().replace(named + "\\", "").replace(named + "/", "")
                # The date and the pace differ between any two backups.
                return [line for line in lines.splitlines()
                        if not line.startswith("Date: ") and " time: " not in line
                        and " rate: " not in line]
            mine, theirs = plain(mine, page_folder), plain(theirs, verb_folder)
        expect(mine, theirs, "%s through the page and by the verb" % name)


def page_folder_arg(t, folder):
    """A folder of this machine as the program under test names it."""
    if not t.wine:
        return folder
    return "Z:" + folder.replace("/", "\\")


# The backup ------------------------------------------------------------------

@scenario
def page_backup_same_as_verb(t):
    # A backup through the page gives the files of tollenbrix backup on the
    # same reader, and its events tell each read's progress and outcome.
    rom = cartridge(65536, "PAGE BACKUP")
    save = random.Random(26).randbytes(8192)
    reader, _ = backup_reader(t, rom, save)
    g = gui(t, t.port_args(reader))
    through = t.new_folder()
    result, events = g.run_job("/api/backup", {"folder": page_folder_arg(t, through)})
    expect(result["status"], STATUS_DONE, "the backup's status (%r)" % result)
    expect(result["said"], [], "what the backup said")
    names = ["PAGE BACKUP.gb", "PAGE BACKUP.sav", "PAGE BACKUP.txt"]
    expect(sorted(os.listdir(through)), names, "the files through the page")
    expect(result["parts"][0]["verdict"], "Good dump", "the ROM's verdict")
    expect(result["document"]["rom"]["check"]["checks"]["boot_logo_bytes"], LOGO.hex(),
           "the boot logo's bytes")
    kinds = [(e["type"], e.get("kind"), e.get("pass")) for e in events
             if e["type"] in ("began", "kept")]
    # Without a DAT a ROM is read until two reads agree.
    expect(kinds, [("began", "rom", 1), ("began", "rom", 2), ("began", "save", 1),
                   ("began", "save", 2), ("kept", "rom", None), ("kept", "save", None)],
           "the reads told")
    ends = [(e["result"], e["bytes"]) for e in events if e["type"] == "ended"]
    expect(ends, [("done", 65536), ("done", 65536), ("done", 8192), ("done", 8192)], "how each read ended")
    steps = [e for e in events if e["type"] == "step"]
    check(steps and all(0 <= e["total"] <= e["expected"] for e in steps),
          "the progress: %r" % steps)
    check("PAGE BACKUP.txt" in result["report_text"] and result["document"]["report"],
          "the report: %r" % result["report_text"])

    by_verb = t.command(["backup"] + t.port_args(reader))
    expect(by_verb.status, STATUS_DONE, "the verb's status")
    same_files(t, through, by_verb.folder, names)
    expect(g.quit(), 0, "the page's exit status")
    reader.stop()


@scenario
def page_backup_worn_reader_maps_the_bank(t):
    # A worn connector: the ROM's first read differs in bank 1; the
    # document names the bank and the offset, as the verb's words do.
    rom = cartridge(65536, "WORN")
    reader, _ = backup_reader(t, rom, bytes(8192), "--flaky-rom", "0x4010@1")
    g = gui(t, t.port_args(reader))
    through = t.new_folder()
    result, _ = g.run_job("/api/backup", {"folder": page_folder_arg(t, through), "passes": 3})
    expect(result["status"], STATUS_DONE, "the backup's status (%r)" % result)
    differences = result["document"]["rom"]["differences"]
    expect(differences, {"count": 1, "offsets": [0x4010], "bank_size": 16384,
                         "banks": [{"bank": 1, "count": 1, "first": 0x4010}]},
           "where the reads differ")
    check("0x04010 (bank 1, 0x4010)" in result["parts"][0]["reads"],
          "the reads' words: %r" % result["parts"][0]["reads"])
    expect(g.quit(), 0, "the page's exit status")


# The restore -----------------------------------------------------------------

def restore_case(t, answer):
    reader, before, kept = cartridge_save(t)
    folder = t.new_folder()
    mine = random.Random(7).randbytes(8192)
    write(folder, "mine.sav", mine)
    g = gui(t, t.port_args(reader))
    start = g.last_event()
    status, _ = g.post("/api/restore", {"file": page_folder_arg(t, os.path.join(folder,
                                                                                "mine.sav"))})
    expect(status, 202, "the answer to the restore")
    asked = g.events(after=start, until=("confirm",))[-1]
    expect(asked["title"], "SAVED", "the title the question names")
    check(asked["file"].endswith("mine.sav"), "the file the question names: %r" % asked)
    # Nothing is touched while the question waits.
    status, state = g.get("/api/state")
    check(state["busy"], "the restore ended before its answer")
    if answer == "stop":
        # Stop answers the question no.
        status, held = g.post("/api/stop")
        expect((status, held), (200, {"held": False}), "the answer to Stop")
    else:
        status, _ = g.post("/api/confirm", {"yes": answer})
        expect(status, 200, "the answer to the question")
    result = g.events(after=asked["id"])[-1]["result"]
    expect(g.quit(), 0, "the page's exit status")
    reader.stop()
    with open(kept, "rb") as f:
        on_cartridge = f.read()
    return result, folder, before, mine, on_cartridge, reader


@scenario
def page_restore_after_confirming(t):
    result, folder, before, mine, on_cartridge, _ = restore_case(t, True)
    expect(result["status"], STATUS_DONE, "the restore's status (%r)" % result)
    document = result["document"]
    expect(document["verified"], True, "the read-back")
    expect(document["written"], 8192, "the bytes written")
    backup = document["backup"]
    check(backup and os.path.basename(backup.replace("\\", "/")).startswith("SAVED."),
          "the backup: %r" % backup)
    with open(os.path.join(folder, os.path.basename(backup.replace("\\", "/"))), "rb") as f:
        expect(f.read(), before, "the backup of the cartridge's save")
    expect(on_cartridge, mine, "the cartridge's save")


@scenario
def page_stop_answers_the_question(t):
    # Stop while the restore's question waits: nothing is written, and the
    # page is free again (it quits).
    result, _, before, _, on_cartridge, reader = restore_case(t, "stop")
    expect((result["status"], result["said"]), (STATUS_FAILED, ["not confirmed: nothing was "
                                                                "written"]), "the restore")
    check(b"WRITERAM" not in reader.received, "the reader was told to write")
    expect(on_cartridge, before, "the cartridge's save")


@scenario
def page_restore_not_confirmed(t):
    result, folder, before, _, on_cartridge, reader = restore_case(t, False)
    expect(result["status"], STATUS_FAILED, "the restore's status (%r)" % result)
    expect(result["said"], ["not confirmed: nothing was written"], "what the restore said")
    expect(on_cartridge, before, "the cartridge's save")
    expect(sorted(os.listdir(folder)), ["mine.sav"], "the files: no backup")
    check(b"WRITERAM" not in reader.received, "the reader was asked to write")


# Verify and the DATs ---------------------------------------------------------

def dat_naming(name, rom):
    """A DAT that names rom a good dump of the game name."""
    return ('<?xml version="1.0"?>\n<datafile><header><name>Page Test</name>'
            '<version>20261221</version></header>\n'
            '<game name="%s"><rom name="%s.gb" size="%d" crc="%08x" sha1="%s" status="verified"/>'
            '</game>\n</datafile>\n' % (name, name, len(rom), zlib.crc32(rom),
                                       hashlib.sha1(rom).hexdigest())).encode()


def small_files(t, name, count):
    """A new folder of count files of 64 bytes, named name % i; returns it
    as the program names it."""
    collection = t.new_folder()
    for i in range(count):
        write(collection, name % i, bytes([i % 256]) * 64)
    return page_folder_arg(t, collection)


def expect_rows(rows, files):
    """Compares the rows of a verify with the files of the verb's document,
    naming the first that differs."""
    for i, (row, file) in enumerate(zip(rows, files)):
        expect(row, file, "row %d against the verb's document" % i)
    expect(len(rows), len(files), "the rows against the verb's document")


@scenario
def page_verify_folder_and_dats(t):
    # A DAT uploaded is kept; verify of a folder gives the verb's verdicts
    # and summary; the rename is shown first as a dry run, then done; the
    # DAT is removed again.
    good = cartridge(32768, "GOOD ONE")
    bad = bytearray(cartridge(32768, "BAD ONE", seed=3))
    bad[0x14D] ^= 0xFF
    collection = t.new_folder()
    write(collection, "dump 1.gb", good)
    write(collection, "broken.gb", bytes(bad))
    write(collection, "dump 1.sav", b"\1" * 8192)
    g = gui(t)
    before = g.last_event()
    status, answer = g.raw("POST", "/api/dats/add?name=Page%20Test.dat",
                           dat_naming("Good One (World)", good),
                           {SESSION: g.secret, "Origin": g.origin,
                            "Content-Type": "application/octet-stream"})[0], None
    expect(status, 202, "the answer to the upload")
    added = g.events(after=before)[-1]["result"]
    expect(added["status"], STATUS_DONE, "the upload's status (%r)" % added)
    expect([d["name"] for d in added["added"]], ["Page Test"], "the DAT added")
    status, listed = g.get("/api/dats")
    expect([d["entries"] for d in listed["document"]["dats"]], [1], "the DATs kept")
    # One that is no DAT is refused, and what came is not left behind.
    before = g.last_event()
    status = g.raw("POST", "/api/dats/add?name=broken.dat", b"<datafile>\n<game>\n",
                   {SESSION: g.secret, "Origin": g.origin,
                    "Content-Type": "application/octet-stream"})[0]
    expect(status, 202, "the answer to the upload")
    refused = g.events(after=before)[-1]["result"]
    expect(refused["status"], STATUS_USAGE, "the status of an upload that is no DAT")
    expect(os.listdir(os.path.join(t.data_folder(), "uploads")), [], "the uploads left")
    status, listed = g.get("/api/dats")
    expect([d["entries"] for d in listed["document"]["dats"]], [1], "the DATs kept")

    where = page_folder_arg(t, collection)
    result, events = g.run_job("/api/verify", {"folder": where})
    by_verb = t.command(["verify", where])
    expect(result["summary"], by_verb.stdout.splitlines()[-1], "the summary line")
    expect(result["status"], by_verb.status, "the status")
    check("files" not in result["document"], "the rows in the verify's end: %r" % result)
    files, lines = g.rows()
    expect(len(files), result["rows"], "the rows told")
    verdicts = {os.path.basename(f["file"].replace("\\", "/")): f["verdict"] for f in files}
    expect(verdicts, {"broken.gb": "bad", "dump 1.gb": "good", "dump 1.sav": None},
           "the verdicts")
    expect(sorted(lines), sorted(line for line in by_verb.stdout.splitlines()
                                              if line.startswith(("Good", "Bad", "Not"))),
           "the verdict lines")
    check([e for e in events if e["type"] == "checked"], "no file was told as checked")
    expect_rows(files, json.loads(t.command(["verify", "--json", where]).stdout)["files"])

    result, _ = g.run_job("/api/verify", {"folder": where, "rename": True, "dry_run": True})
    renames = [r for f in g.rows()[0] for r in f["renames"]]
    expect([(os.path.basename(r["to"].replace("\\", "/")), r["done"]) for r in renames],
           [("Good One (World).gb", False), ("Good One (World).sav", False)], "the dry run")
    expect(sorted(os.listdir(collection)), ["broken.gb", "dump 1.gb", "dump 1.sav"],
           "the files after the dry run")
    result, _ = g.run_job("/api/verify", {"folder": where, "rename": True})
    expect(sorted(os.listdir(collection)),
           ["Good One (World).gb", "Good One (World).sav", "broken.gb"], "the files renamed")

    result, _ = g.run_job("/api/dats/remove", {"name": "Page Test"})
    expect(result["status"], STATUS_DONE, "the removal's status (%r)" % result)
    status, listed = g.get("/api/dats")
    expect(listed["document"]["dats"], [], "the DATs kept after the removal")
    expect(g.quit(), 0, "the page's exit status")


def stand_in_opener(t, script):
    """A folder to put first on PATH, whose xdg-open runs script (sh) in
    place of the desktop's opener."""
    tools = t.new_folder()
    os.chmod(write(tools, "xdg-open", ("#!/bin/sh\n" + script).encode()), 0o755)
    return tools


@scenario
def page_shows_and_makes_folders(t):
    # A folder is shown in the system's file browser (here a stand-in for
    # xdg-open that notes what it was given); a file, or what could be taken
    # for an option, is not. A folder that is missing is made on request.
    if t.wine:
        raise Skipped("Explorer under Wine is no file browser to check")
    seen = os.path.join(t.new_folder(), "seen")
    tools = stand_in_opener(t, "printf '%%s\\n' \"$1\" > %s\n" % seen)
    g = gui(t, env={"PATH": tools + os.pathsep + os.environ["PATH"]})
    folder = t.new_folder()
    write(folder, "a.sav", bytes(16))
    status, answer = g.post("/api/open", {"folder": folder})
    expect((status, answer), (200, {"folder": folder}), "the answer to open a folder")
    deadline = time.monotonic() + 30
    while not os.path.exists(seen) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(seen) as f:
        expect(f.read(), folder + "\n", "what the file browser was given")
    for refused in (os.path.join(folder, "a.sav"), os.path.join(folder, "none")):
        status, answer = g.post("/api/open", {"folder": refused})
        expect((status, answer), (400, {"error": refused + ": no such folder"}),
               "the answer to open " + refused)
    # A folder there is, in the page's own folder, whose name the opener
    # would take for an option.
    os.mkdir(os.path.join(g.folder, "--help"))
    status, answer = g.post("/api/open", {"folder": "--help"})
    expect((status, answer), (400, {"error": "--help: a name that starts with - would be taken "
                                             "for an option: give the folder's whole path"}),
           "the answer to open --help")
    deep = os.path.join(folder, "made", "here")
    status, answer = g.post("/api/folders/make", {"folder": deep})
    expect((status, answer, os.path.isdir(deep)), (200, {"folder": deep}, True), "a folder made")
    status, answer = g.post("/api/folders/make", {"folder": os.path.join(folder, "a.sav", "x")})
    expect(status, 400, "the answer to make a folder in a file (%r)" % answer)
    check(answer["error"].startswith("cannot make the folder "), "its words: %r" % answer)
    # A backup into a folder that is missing says which, for the page's offer.
    missing = os.path.join(folder, "missing")
    result, _ = g.run_job("/api/backup", {"folder": missing})
    expect((result["status"], result.get("missing_folder")), (STATUS_USAGE, missing),
           "a backup into a missing folder (%r)" % result)
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_folders_to_pick(t):
    # The page lists the folders and files of a folder; the default is the
    # data folder's backups, which the state names and does not make, and
    # the listing of it makes when missing.
    g = gui(t)
    status, state = g.get("/api/state")
    check(state["folder"].replace("\\", "/").endswith("/data/backups"),
          "the default folder: %r" % state["folder"])
    check(not os.path.exists(os.path.join(t.data_folder(), "backups")),
          "the state made the default folder")
    status, listed = g.get("/api/folders?path=" + state["folder"].replace("\\", "%5C"))
    expect(listed["status"], STATUS_DONE, "the listing of the default folder (%r)" % listed)
    check(os.path.isdir(os.path.join(t.data_folder(), "backups")), "the default was not made")
    folder = t.new_folder()
    os.mkdir(os.path.join(folder, "roms"))
    write(folder, "a.sav", b"x")
    status, listed = g.get("/api/folders?path=" + page_folder_arg(t, folder).replace("\\", "%5C"))
    expect((listed["document"]["folders"], listed["document"]["files"]), (["roms"], ["a.sav"]),
           "the folder's entries")
    check(listed["document"]["parent"], "no folder above %r" % listed)
    status, missing = g.get("/api/folders?path=%2Fno%2Fsuch")
    expect(missing["status"], 2, "a folder that is not there")
    expect(missing["said"], ["/no/such: no such folder"], "what is said of it")
    expect(g.quit(), 0, "the page's exit status")


# The refusals ----------------------------------------------------------------

@scenario
def page_refuses_what_is_not_the_page(t):
    # No secret, a wrong one, the launch key again, a cookie in place of the
    # secret, a foreign Host, a change from another origin, a second job,
    # an upload past the DATs' limit: each answered with its status, and
    # nothing done.
    reader = t.reader("--delay", "3000")
    g = gui(t, t.port_args(reader))
    cookie = "tollenbrix-%d=%s" % (g.port, g.secret)
    for what, headers in (("no secret", {}), ("a wrong secret", {SESSION: "0" * 32}),
                          ("the launch key", {SESSION: g.token}),
                          ("the secret as a cookie", {"Cookie": cookie})):
        expect(g.raw("GET", "/api/state", headers=headers)[0], 403, "a request with " + what)
    expect(g.raw("POST", "/api/header", b"{}", {"Cookie": cookie, "Origin": g.origin})[0], 403,
           "a change with the secret as a cookie")
    # The key is spent by its first use: the same or another is refused.
    for key in (g.token, "0" * 32, "", g.token[:-1]):
        status, answer = g.exchange(key)
        expect(status, 403, "the key %r traded again (%r)" % (key, answer))
        check("used already" in answer["error"], "the refusal of a key: %r" % answer)
    expect(g.raw("POST", "/api/session", json.dumps({"key": g.token}).encode())[0], 403,
           "an exchange without an Origin")
    # A cookie another port of the host set, whatever its name, changes nothing.
    tossed = {SESSION: g.secret, "Cookie": "tollenbrix-%d=tossed; tollenbrix=x" % g.port}
    expect(g.raw("GET", "/api/state", headers=tossed)[0], 200, "a request beside a tossed cookie")
    # Only a picture's address, which no header reaches, may carry it.
    for path in ("/api/state", "/api/events?follow=0", "/api/folders", "/api/verify/rows"):
        expect(g.raw("GET", path + ("&" if "?" in path else "?") + "session=" + g.secret)[0],
               403, "a GET of %s with the secret in its query" % path)
    expect(g.raw("GET", "/api/picture?n=1&session=" + g.secret)[0], 404,
           "a picture asked with the secret in its query, before any photos")
    expect(g.raw("GET", "/api/picture?n=1")[0], 403, "a picture asked without the secret")
    expect(g.raw("POST", "/api/header?session=" + g.secret, b"{}", {"Origin": g.origin})[0], 403,
           "a change with the secret in its query")
    for host in ("evil.example:%d" % g.port, "127.0.0.1", "localhost.evil:%d" % g.port,
                 "127.0.0.1:%d" % (g.port + 1)):
        status = g.raw("GET", "/api/state", headers={"Host": host, SESSION: g.secret})[0]
        expect(status, 403, "a foreign Host (%s)" % host)
    status = g.raw("GET", "/api/state", headers={"Host": "localhost:%d" % g.port,
                                                  SESSION: g.secret})[0]
    expect(status, 200, "the Host localhost")
    for origin in ({"Origin": "http://evil.example"}, {"Origin": "null"},
                   {"Origin": "http://127.0.0.1:%d" % (g.port + 1)}):
        status, answer = g.post("/api/header", {}, origin)
        expect(status, 403, "a POST from %s" % origin)
    status, _, _ = g.raw("POST", "/api/header", b"{}", {SESSION: g.secret})
    expect(status, 403, "a POST without an Origin")
    status, _, _ = g.raw("GET", "/api/header", headers={SESSION: g.secret})
    expect(status, 404, "a change asked for by GET")
    status, answer = g.post("/api/header", {})
    expect(status, 202, "the first job")
    status, answer = g.post("/api/backup", {})
    expect((status, answer), (409, {"error": "header is running: wait for it to end, or stop it"}),
           "a second job")
    status, answer = g.post("/api/quit")
    expect(status, 409, "Quit while a job runs")
    status = g.raw("POST", "/api/dats/add?name=small.dat", b"x",
                   {SESSION: g.secret, "Origin": g.origin})[0]
    expect(status, 409, "an upload while a job runs")
    g.events(after=0)
    status = g.raw("POST", "/api/dats/add?name=big.dat", b"x",
                   {SESSION: g.secret, "Origin": g.origin,
                    "Content-Length": str((512 << 20) + 1)})[0]
    expect(status, 413, "an upload past the DATs' limit")
    # A request's body past its limit, declared or sent, is refused before it is held.
    for length, body in ((str(2**44), b"{}"), (None, b" " * (64 * 1024 + 1))):
        sent = {SESSION: g.secret, "Origin": g.origin}
        if length is not None:
            sent["Content-Length"] = length
        status = g.raw("POST", "/api/header", body, sent)[0]
        expect(status, 413, "a request of %s bytes" % (length or len(body)))
    # A change by another method is no job, whatever its Origin.
    for origin in (g.origin, "http://evil.example"):
        status = g.raw("PUT", "/api/header", b"{}", {SESSION: g.secret, "Origin": origin,
                                                     "Content-Type": "application/json"})[0]
        expect(status, 405, "a PUT from %s" % origin)
    # A body sent in chunks is held to the same limit.
    sock = socket.create_connection(("127.0.0.1", g.port), timeout=60)
    chunk = b" " * (16 * 1024)
    sock.sendall(("POST /api/header HTTP/1.1\r\nHost: %s\r\n%s: %s\r\nOrigin: %s\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" % (g.host, SESSION, g.secret, g.origin)).encode())
    try:
        for _ in range(5):
            sock.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        sock.sendall(b"0\r\n\r\n")
    except OSError:
        pass  # the page may close the connection before the rest is sent
    answer = sock.recv(4096)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 413"), "a body of 80 KiB in chunks: %r" % answer[:80])
    # No text field holds a NUL: no path or name can.
    status, answer = g.post("/api/backup", {"folder": "a\u0000b"})
    expect((status, answer), (400, {"error": "folder: holds a NUL"}), "a NUL in a text field")
    # The page answers on the loopback address it names, and no other.
    other = socket.socket()
    other.settimeout(10)
    refused = other.connect_ex(("127.0.0.2", g.port))
    other.close()
    check(refused != 0, "the page answers on 127.0.0.2")
    # The page's own files are anyone's: they hold no secret.
    status, _, page_bytes = g.raw("GET", "/")
    expect(status, 200, "the page")
    check(g.secret.encode() not in page_bytes, "the secret in the page")
    status, response, _ = g.raw("GET", "/page.js")
    policy = response.getheader("Content-Security-Policy")
    check(policy.startswith("default-src 'self'") and "frame-ancestors 'none'" in policy,
          "the page's Content-Security-Policy: %r" % policy)
    check(response.getheader("Access-Control-Allow-Origin") is None, "a CORS header")
    expect(g.quit(), 0, "the page's exit status")
    reader.stop()
    expect(reader.received, b"HEADER\n", "what the reader was asked: the one job's header")
    for name in ("big.dat", "small.dat"):
        check(not os.path.exists(os.path.join(t.data_folder(), "dats", name)),
              "the upload %s was kept" % name)
    check(g.token not in g.stderr.text(), "the key on standard error")


# Stop, a page opened again, an interruption -----------------------------------

def slow_backup(t):
    rom = cartridge(32768, "SLOW")
    reader, _ = backup_reader(t, rom, bytes(8192), "--baud", "57600")
    return reader


def wait_logged(reader, event):
    """Waits until the reader's log has a line that event (a pattern) ends."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        with open(reader.log_file) as f:
            if any(re.search(event, line) for line in f):
                return
        time.sleep(0.1)
    raise harness.ScenarioFailure("the reader never logged %r" % event)


def wait_dump_sent(reader):
    """Waits until the reader has sent the whole dump it was asked for (a
    reader sends on when the program stops listening)."""
    wait_logged(reader, r" (sent|abandoned after) \d+$")


@scenario
def page_stop_cancels_a_backup(t):
    reader = slow_backup(t)
    g = gui(t, t.port_args(reader))
    through = t.new_folder()
    start = g.last_event()
    status, _ = g.post("/api/backup", {"folder": page_folder_arg(t, through)})
    expect(status, 202, "the answer to the backup")
    g.events(after=start, until=("step",))
    status, answer = g.post("/api/stop")
    expect((status, answer), (200, {"held": False}), "the answer to Stop")
    result = g.events(after=start)[-1]["result"]
    expect(result["status"], STATUS_FAILED, "the status of a backup stopped (%r)" % result)
    # Said once, for the ROM; the save was never asked for.
    stops = [line for line in result["said"] if "stopped as asked" in line]
    check(len(stops) == 1 and stops[0] == result["said"][-1],
          "what a backup stopped says: %r" % result["said"])
    document = result["document"]
    expect((document["rom"]["failure"]["reason"], document["save"]["failure"]["reason"]),
           ("cancelled", "not_read"), "why the ROM and the save ended")
    expect(os.listdir(through), [], "the files of a backup stopped")
    # What the page shows of each part: the ROM's read cut, the save not read.
    cut = result["parts"][0]["cut_after"]
    check(isinstance(cut, int) and 0 < cut < 32768 and result["said"][-1].endswith(" %d bytes" % cut),
          "the ROM cut after %r bytes; said %r" % (cut, result["said"]))
    expect(result["parts"][1]["cut_after"], None, "the save's cut")
    # The port is free again: the verb opens it.
    wait_dump_sent(reader)
    header = t.command(["header"] + t.port_args(reader))
    expect(header.status, STATUS_DONE, "the header after the stop (%s)" % header.stderr)
    # A Stop stops one job: the next runs to its end.
    result, _ = g.run_job("/api/backup", {"folder": page_folder_arg(t, through)})
    expect(result["status"], STATUS_DONE, "the backup after a stop (%r)" % result)
    expect(sorted(os.listdir(through)), ["SLOW.gb", "SLOW.sav", "SLOW.txt"], "its files")
    # Nor is a file there replaced without being asked to.
    with open(os.path.join(through, "SLOW.txt"), "rb") as f:
        report = f.read()
    result, _ = g.run_job("/api/backup", {"folder": page_folder_arg(t, through)})
    expect(result["status"], STATUS_USAGE, "a backup over its files (%r)" % result)
    check(len(result["said"]) == 1 and result["said"][0].endswith(
        ' exists: tick "Replace files that exist" to replace it'),
          "what it said: %r" % result["said"])
    with open(os.path.join(through, "SLOW.txt"), "rb") as f:
        expect(f.read(), report, "the report there")
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_opened_again_shows_the_job(t):
    # A page that goes away stops nothing; one opened again is shown the
    # job from its start, and then its end.
    reader = slow_backup(t)
    g = gui(t, t.port_args(reader))
    through = t.new_folder()
    status, _ = g.post("/api/backup", {"folder": page_folder_arg(t, through)})
    expect(status, 202, "the answer to the backup")
    g.events(after=0, until=("step",))  # a page that closes while the job runs
    # A page opened again has the secret its first tab kept; the key is spent.
    expect(g.exchange(g.token)[0], 403, "the key traded a second time")
    events = g.events(after=0)
    expect(events[0]["type"], "job", "the first event a page opened again is told")
    expect(events[0]["job"], "backup", "the job it is told of")
    expect(events[-1]["result"]["status"], STATUS_DONE, "the backup's end")
    expect(sorted(os.listdir(through)), ["SLOW.gb", "SLOW.sav", "SLOW.txt"], "the files")
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_interrupted_stops_cleanly(t):
    # SIGTERM in the middle of a backup: the job is stopped, its port
    # released, nothing half-written left, and the page ends with 128 + 15.
    if t.wine:
        raise Skipped("Wine passes no POSIX signal to a Windows program")
    reader = slow_backup(t)
    g = gui(t, t.port_args(reader))
    through = t.new_folder()
    status, _ = g.post("/api/backup", {"folder": through})
    expect(status, 202, "the answer to the backup")
    g.events(after=0, until=("step",))
    g.process.send_signal(signal.SIGTERM)
    expect(g.wait(), 128 + signal.SIGTERM, "the exit status after SIGTERM")
    expect(g.stderr.text(), "tollenbrix: interrupted: the job that ran was stopped, and the "
                            "page is closed\n", "standard error")
    expect(os.listdir(through), [], "the files left")
    wait_dump_sent(reader)
    header = t.command(["header"] + t.port_args(reader))
    expect(header.status, STATUS_DONE, "the header after the interruption")


@scenario
def page_cannot_listen(t):
    # A port already taken is said in one line, with status 2.
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    port = taken.getsockname()[1]
    result = t.command(["gui", "--no-browser", "--listen-port", str(port)])
    taken.close()
    expect(result.status, 2, "the exit status")
    expect(result.stdout, "", "standard output")
    check(result.stderr.startswith("tollenbrix: cannot listen on 127.0.0.1:%d: " % port)
          and result.stderr.count("\n") == 1, "standard error: %r" % result.stderr)


@scenario
def page_stop_waits_for_the_write(t):
    # Stop while the save is being written into the cartridge: the write
    # ends whole, then the restore stops (its read-back), and says so.
    reader, before, kept = cartridge_save(t)
    reader.stop()
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save", kept,
                      "--baud", "9600")
    folder = t.new_folder()
    mine = random.Random(8).randbytes(8192)
    write(folder, "mine.sav", mine)
    g = gui(t, t.port_args(reader))
    start = g.last_event()
    status, _ = g.post("/api/restore", {"file": page_folder_arg(t, os.path.join(folder,
                                                                                "mine.sav"))})
    expect(status, 202, "the answer to the restore")
    asked = g.events(after=start, until=("confirm",))[-1]
    expect(g.post("/api/confirm", {"yes": True})[0], 200, "the answer to the question")
    began = g.events(after=asked["id"], until=("began",))
    while began[-1].get("step") != "write":
        began = g.events(after=began[-1]["id"], until=("began",))
    writing = g.events(after=began[-1]["id"], until=("step",))[-1]
    status, answer = g.post("/api/stop")
    expect((status, answer), (200, {"held": True}), "the answer to Stop during the write")
    events = g.events(after=writing["id"])
    result = events[-1]["result"]
    ends = [e["result"] for e in events if e["type"] == "ended"]
    expect(ends[:2], ["done", "cancelled"], "how the write and the read-back ended")
    expect(result["document"]["written"], 8192, "the bytes written")
    expect(result["status"], STATUS_FAILED, "the status of a restore stopped after its write")
    expect(g.quit(), 0, "the page's exit status")
    wait_logged(reader, r" restored 8192$")
    reader.stop()
    with open(kept, "rb") as f:
        check(f.read() == mine, "the cartridge's save is not the file written")


# The album of a camera's save -----------------------------------------------------------

@scenario
def page_photos_same_as_verb(t):
    # Showing the album writes nothing; the pictures are drawn from the save
    # by slot. Writing them is asked apart: the verb's files beside the
    # save, a second time refused without the replace choice, and the album
    # still there after the refusal.
    g = gui(t)
    status, answer = g.get("/api/picture?n=0")
    expect((status, answer), (404, {"error": "no photos to show: show them first"}),
           "a picture before any")
    save = camera_save(ALBUM)
    folder = t.new_folder()
    write(folder, "cam.sav", save)
    where = page_folder_arg(t, os.path.join(folder, "cam.sav"))
    shown, _ = g.run_job("/api/photos", {"file": where})
    expect((shown["status"], shown["said"], os.listdir(folder)), (STATUS_DONE, [], ["cam.sav"]),
           "the album shown, nothing written (%r)" % shown)
    shots = [(p["slot"], p["deleted"], p["place"], p["name"], p["written"])
             for p in shown["pictures"]]
    expect(shots, [(10, False, 1, "cam-01.png", False), (3, False, 2, "cam-02.png", False),
                   (30, False, 3, "cam-03.png", False), (5, True, None, "cam-deleted-05.png", False)],
           "the pictures, in the album's order, then the deleted one")
    expect(shown["album_name"], "cam-album.png", "the contact sheet's name")
    verb_folder = t.new_folder()
    write(verb_folder, "cam.sav", save)
    expect_status(t.command(["photos", "cam.sav", "--scale", "2"], folder=verb_folder),
                  STATUS_DONE)
    names = sorted(n for n in os.listdir(verb_folder) if n.endswith(".png"))
    served = {}
    for slot, name in [(p["slot"], p["name"]) for p in shown["pictures"]] + [(0, "cam-album.png")]:
        status, response, data = g.raw("GET", "/api/picture?n=%d&scale=2" % slot,
                                       headers={SESSION: g.secret})
        expect((status, response.getheader("Content-Type")), (200, "image/png"),
               "the picture of slot %d" % slot)
        with open(os.path.join(verb_folder, name), "rb") as f:
            expect(data, f.read(), "slot %d served and %s by the verb" % (slot, name))
        served[name] = data
    status, _, data = g.raw("GET", "/api/picture?n=5", headers={SESSION: g.secret})
    expect(decode_png(data)[2], greys(ALBUM[5][0]), "the deleted photo at its own size")
    body = {"file": where, "scale": 2, "write": True}
    written, _ = g.run_job("/api/photos", body)
    expect((written["status"], written["said"]), (STATUS_DONE, []), "the pictures written")
    expect(sorted(n for n in os.listdir(folder) if n.endswith(".png")), names,
           "the pictures through the page")
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            expect(f.read(), served[name], name + " written as served")
    check(all(p["written"] for p in written["pictures"]), "written: %r" % written["pictures"])
    again, _ = g.run_job("/api/photos", body)
    expect(again["status"], STATUS_USAGE, "the pictures written again")
    expect(len(again["said"]), 1, "what a second write said")
    check(again["said"][0].endswith("cam-01.png exists: tick \"Replace pictures of the same "
                                    "names\" to replace it"), "said: %r" % again["said"])
    expect([p["slot"] for p in again["pictures"]], [10, 3, 30, 5], "the album after a refusal")
    forced, _ = g.run_job("/api/photos", dict(body, force=True))
    expect(forced["status"], STATUS_DONE, "the pictures replaced")
    for target in ("/api/picture?n=31", "/api/picture?n=-1", "/api/picture?n=x",
                   "/api/picture?n=1", "/api/picture?n=../cam.sav", "/api/picture"):
        status, _, _ = g.raw("GET", target, headers={SESSION: g.secret})
        expect(status, 404, "the answer to " + target)
    status, _, _ = g.raw("GET", "/api/picture?n=3&scale=9", headers={SESSION: g.secret})
    expect(status, 400, "a picture at a scale of 9")
    status, _, _ = g.raw("GET", "/api/picture?n=0")
    expect(status, 403, "a picture without the secret")
    status, answer = g.post("/api/photos", {"file": "cam.sav", "scale": 9})
    expect(status, 400, "the answer to a scale of 9 (%r)" % answer)
    # A save that is no camera's is the verb's one line.
    write(folder, "other.sav", bytes(8192))
    refused, _ = g.run_job("/api/photos", {"file": page_folder_arg(t, os.path.join(folder,
                                                                                   "other.sav"))})
    expect(refused["status"], STATUS_USAGE, "the status of another save")
    check(len(refused["said"]) == 1 and
          refused["said"][0].endswith("other.sav: 8192 bytes, and a camera's save is 131072"),
          "said: %r" % refused["said"])
    # Once another job ran, no picture is served: its files are not pictures.
    g.run_job("/api/verify", {"folder": page_folder_arg(t, folder)})
    status, _, _ = g.raw("GET", "/api/picture?n=0", headers={SESSION: g.secret})
    expect(status, 404, "a picture after a verify")
    expect(g.quit(), 0, "the page's status")


@scenario
def page_header_after_a_stop(t):
    # Stop leaves the reader sending the rest of the ROM: the header asked
    # for right after waits it out, tells the page what it waits for, and
    # is the cartridge's.
    rom = cartridge(65536, "STOPPED", kind=0x1B, ram_code=3)
    reader, _ = backup_reader(t, rom, bytes(32768), "--baud", "57600")
    g = gui(t, t.port_args(reader))
    start = g.last_event()
    status, _ = g.post("/api/backup", {"folder": page_folder_arg(t, t.new_folder())})
    expect(status, 202, "the answer to the backup")
    g.events(after=start, until=("step",))
    time.sleep(1.0)
    expect(g.post("/api/stop")[0], 200, "the answer to Stop")
    stopped = g.events(after=start)[-1]["result"]
    expect(stopped["status"], STATUS_FAILED, "the status of the backup stopped")
    result, events = g.run_job("/api/header", {})
    expect(result["status"], STATUS_DONE, "the header after the stop (%r)" % result)
    expect(result["document"]["title"], "STOPPED", "the title")
    check(not any("reseat" in line for line in result["said"]), "said: %r" % result["said"])
    draining = [e for e in events if e["type"] == "draining"]
    if t.wine and not draining:
        # Wine's serial layer may hold the stopped job until the reader has
        # sent its rest: then there is nothing left to wait for.
        expect(g.quit(), 0, "the page's exit status")
        return
    check(draining, "the page is told of the wait: %r" % events)
    first = draining[0]
    expect(first["line"], "the reader is still sending a stopped read, whose size is not known "
           "here: waiting for its end, at most 25 min", "the line of the wait")
    expect((first["left"], first["seconds_left"]), (-1, -1), "what is not known")
    check(draining[-1]["ended"] and draining[-1]["bytes"] > 0,
          "the wait's end: %r" % draining[-1])
    expect(g.quit(), 0, "the page's exit status")


# The page's words for a port that will not open ------------------------------

# The page's remedy for a port that is not there.
CHOOSE_A_PORT = ("choose one of \"The ports there are\" under Port, or plug the reader in and "
                 "press Look again")


@scenario
def page_names_the_port_as_chosen(t):
    # A port that will not open is named as the user chose it, and what it
    # is here only where that differs; the remedies are the page's controls,
    # never a command.
    missing = os.path.join(t.folder, "ttyUSB2")
    good = "0\n57600\n"
    g = gui(t, env=None if t.wine else {"TOLLENBRIX_COM3": missing})
    if t.wine:
        cases = [("com40", good, "cannot open com40: no such port: " + CHOOSE_A_PORT)]
    else:
        where = " (%s on this computer)" % missing
        cases = [
            # the Port box, config.ini, the line said
            ("COM3", good, "cannot open COM3%s: no such device: %s" % (where, CHOOSE_A_PORT)),
            ("3", good, "cannot open port 3%s: no such device: %s" % (where, CHOOSE_A_PORT)),
            (missing, good, "cannot open %s: no such device: %s" % (missing, CHOOSE_A_PORT)),
            ("", "2\n57600\n", "cannot open the usual port (%s): no such device: %s"
             % (missing, CHOOSE_A_PORT)),
        ]
    cases.append(("", "99x", "config.ini holds the port index 99 and a rate of 0 baud, so the "
                  "usual port and rate cannot be used: choose a Port and a Rate above"))
    for port, config, said in cases:
        write(g.folder, "config.ini", config.encode())
        result, _ = g.run_job("/api/header", {"port": port})
        expect(result["status"], STATUS_USAGE, "the status with the port %r" % port)
        expect(result["said"], [said], "said with the port %r and config.ini %r" % (port, config))
    # The list of the ports words a config.ini it cannot use the same way.
    status, answer = g.get("/api/ports")
    expect(status, 200, "the answer to the ports")
    expect(answer["lines"][-1], cases[-1][2], "the list's last line")
    check(not any("tollenbrix" in line for line in answer["lines"]),
          "a command in the list: %r" % answer["lines"])
    expect(g.quit(), 0, "the page's exit status")


# The key, and what a stranger's connections can do ----------------------------------

@scenario
def page_opens_the_browser_on_a_private_file(t):
    # The browser is given a file that only the user can read and that
    # leads to the page: its command line, which every user can read, holds
    # no key, and the file goes once its key is spent.
    if t.wine:
        raise Skipped("Wine's shell opens no browser a scenario can watch")
    record = os.path.join(t.new_folder(), "record")
    tools = stand_in_opener(t, (
        "{ printf '%%s\\n' \"$*\"; stat -c %%a \"$1\"; cat \"$1\"; } > %s.part\n"
        "mv %s.part %s\n" % (record, record, record)))
    runtime = t.new_folder()
    os.chmod(runtime, 0o700)
    g = gui(t, env={"PATH": tools + os.pathsep + os.environ["PATH"], "XDG_RUNTIME_DIR": runtime},
            browser=True, log_in=False)
    deadline = time.monotonic() + 60
    while not os.path.exists(record):
        check(time.monotonic() < deadline, "the browser was never opened")
        time.sleep(0.1)
    with open(record) as f:
        given, mode, html = f.read().split("\n", 2)
    check(os.path.dirname(given) == runtime and given.endswith(".html"),
          "what the browser was given: %r" % given)
    check(g.token not in given, "the key on the browser's command line: %r" % given)
    expect(mode, "600", "the launch file's mode")
    check('content="0; url=%s"' % g.url in html, "the launch file: %r" % html)
    g.log_in()
    check(not os.path.exists(given), "the launch file stays once its key is spent")
    expect(g.exchange(g.token)[0], 403, "the launch key traded again")
    expect(g.quit(), 0, "the page's exit status")


def idle_connections(g, count):
    """Opens count connections to the page that say nothing."""
    return [socket.create_connection(("127.0.0.1", g.port), timeout=60) for _ in range(count)]


def seconds_until_closed(sock, trickle):
    """Sends trickle a byte every half second until the page closes sock;
    returns how long that took."""
    started = time.monotonic()
    for at in range(240):
        try:
            sock.send(trickle[at % len(trickle):][:1])
            readable, _, _ = select.select([sock], [], [], 0.5)
            if readable and not sock.recv(4096):
                break
        except OSError:
            break
    return time.monotonic() - started


@scenario
def page_idle_connections_leave_it_answering(t):
    # Idle connections and a head sent a byte at a time cannot keep the
    # page's own requests out: a stranger's connection is closed when it
    # has not sent a whole head within seconds, and the oldest of them
    # makes room for a new one.
    g = gui(t)
    idle = idle_connections(g, 200)
    slow = socket.create_connection(("127.0.0.1", g.port), timeout=60)
    slow.sendall(b"GET /api/state HTTP/1.1\r\nHost: ")
    status, state = g.get("/api/state")
    expect(status, 200, "the state with 200 idle connections open")
    expect(g.post("/api/header", {"port": "/no/such/port"})[0], 202, "a job started meanwhile")
    took = seconds_until_closed(slow, b"127.0.0.1\r\nX-Slow: yes\r\n")
    check(2 <= took <= 30, "a head sent a byte at a time was closed after %.1f s" % took)
    expect(g.get("/api/state")[0], 200, "the state after the slow head")
    expect(g.quit(), 0, "Quit with the idle connections open")
    for sock in idle + [slow]:
        sock.close()


def stalled_upload(g, name):
    """Starts an upload of 100000 bytes that sends 5 and then nothing;
    returns its connection once the page holds the slot for it."""
    sock = socket.create_connection(("127.0.0.1", g.port), timeout=60)
    sock.sendall(("POST /api/dats/add?name=%s HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\n"
                  "%s: %s\r\nContent-Length: 100000\r\n\r\nabcde"
                  % (name, g.host, g.origin, SESSION, g.secret)).encode())
    deadline = time.monotonic() + 60
    while not g.get("/api/state")[1]["busy"]:
        check(time.monotonic() < deadline, "the upload of %s never held the page" % name)
        time.sleep(0.05)
    return sock


@scenario
def page_stalled_upload_ends(t):
    # An upload that stops sending holds the page for seconds, not minutes:
    # Stop ends it at once, silence ends it, and so does SIGTERM; nothing of
    # it is kept.
    g = gui(t)
    before = g.last_event()
    first = stalled_upload(g, "slow.dat")
    expect(g.post("/api/backup")[0], 409, "a backup while the upload is held")
    expect(g.post("/api/stop"), (200, {"held": False}), "the answer to Stop")
    expect(g.get("/api/state")[1]["busy"], False, "the page busy after Stop")
    expect(g.post("/api/stop")[0], 409, "a second Stop")
    result = g.events(after=before)[-1]["result"]
    expect(result["status"], STATUS_FAILED, "the status of an upload stopped (%r)" % result)
    check(result["said"][-1].startswith("stopped: the upload of ") and
          result["said"][-1].endswith("slow.dat was not kept"), "said: %r" % result["said"])

    before = g.last_event()
    started = time.monotonic()
    second = stalled_upload(g, "slower.dat")
    result = g.events(after=before)[-1]["result"]
    took = time.monotonic() - started
    check(2 <= took <= 60, "a silent upload ended after %.1f s" % took)
    check(result["said"][-1].endswith("slower.dat stopped coming for 5 s: nothing was kept"),
          "said: %r" % result["said"])
    expect(g.get("/api/state")[1]["busy"], False, "the page busy after the silence")
    uploads = os.path.join(t.data_folder(), "uploads")
    expect(os.listdir(uploads) if os.path.isdir(uploads) else [], [], "the uploads left")
    check(not os.path.isdir(os.path.join(t.data_folder(), "dats")), "a DAT was kept")
    if t.wine:
        expect(g.quit(), 0, "the page's exit status")
        return
    third = stalled_upload(g, "third.dat")
    idle = idle_connections(g, 20)
    started = time.monotonic()
    g.process.send_signal(signal.SIGTERM)
    expect(g.wait(), 128 + signal.SIGTERM, "the exit status after SIGTERM")
    took = time.monotonic() - started
    check(took <= 10, "SIGTERM with an upload held ended the page after %.1f s" % took)
    expect(os.listdir(uploads), [], "the uploads left after SIGTERM")
    for sock in [first, second, third] + idle:
        sock.close()


@scenario
def page_connection_close_honoured(t):
    # HTTP/1.0 and "Connection: close" end the connection after the answer;
    # HTTP/1.1 keeps it for the next request.
    g = gui(t)
    for version, extra in (("HTTP/1.0", ""), ("HTTP/1.1", "Connection: close\r\n")):
        sock = socket.create_connection(("127.0.0.1", g.port), timeout=20)
        sock.sendall(("GET /api/state %s\r\nHost: %s\r\n%s: %s\r\n%s\r\n"
                      % (version, g.host, SESSION, g.secret, extra)).encode())
        data = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            raise harness.ScenarioFailure("%s %r: the connection stayed open" % (version, extra))
        sock.close()
        check(data.startswith(b"HTTP/1.1 200 "), "the answer to %s: %r" % (version, data[:80]))
    connection = http.client.HTTPConnection("127.0.0.1", g.port, timeout=20)
    for _ in range(2):
        connection.request("GET", "/api/state", headers={"Host": g.host, SESSION: g.secret})
        response = connection.getresponse()
        expect(response.status, 200, "a request on a connection kept")
        response.read()
    connection.close()
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_same_port_after_quit(t):
    # The port of a page that has just quit, its connections closed by it,
    # is listened on again at once.
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    port = free.getsockname()[1]
    free.close()
    g = gui(t, ["--listen-port", str(port)])
    stream = socket.create_connection(("127.0.0.1", port), timeout=20)
    stream.sendall(("GET /api/events HTTP/1.1\r\nHost: %s\r\n%s: %s\r\n\r\n"
                    % (g.host, SESSION, g.secret)).encode())
    check(stream.recv(4096).startswith(b"HTTP/1.1 200"), "the events' stream")
    expect(g.quit(), 0, "the page's exit status")
    stream.close()
    again = gui(t, ["--listen-port", str(port)])
    expect(again.port, port, "the port listened on again")
    expect(again.quit(), 0, "the second page's exit status")


@scenario
def page_refuses_upload_names(t):
    # A name no system can keep, or that Windows keeps for a device or a
    # stream, is refused with 400 and its line, on every system, and
    # nothing is held.
    g = gui(t)
    cases = {"x" * 246 + ".dat": "the name is too long: 250 bytes, and an upload's is at most 200",
             "CON": "CON: a name Windows keeps for a device, which no file may have",
             "aux.dat": "aux.dat: a name Windows keeps for a device, which no file may have",
             "NUL.dat": "NUL.dat: a name Windows keeps for a device, which no file may have",
             "COM1.dat": "COM1.dat: a name Windows keeps for a device, which no file may have",
             "a:b.dat": "a:b.dat: holds :, which no file name on Windows may"}
    for name, line in cases.items():
        status, _, data = g.raw("POST", "/api/dats/add?name=" + urllib.parse.quote(name), b"x",
                                {SESSION: g.secret, "Origin": g.origin})
        expect((status, json.loads(data)), (400, {"error": line}), "the upload named %s" % name)
    expect(g.get("/api/state")[1]["busy"], False, "the page busy after the refusals")
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_late_stream_is_bounded(t):
    # What a page opened after a verify is told is the job, its recent
    # events and its end, not an event a file; the rows come in pages,
    # across the blocks the server keeps them in (1024 rows each), as the
    # verb's document gives them.
    where = small_files(t, "f%04d.gb", 2500)
    g = gui(t)
    result, events = g.run_job("/api/verify", {"folder": where})
    expect(result["rows"], 2500, "the rows told")
    kept = g.kept_events()
    expect((kept[0]["type"], kept[-1]["type"]), ("job", "done"), "the first and last events kept")
    check(len(kept) <= 300, "%d events kept of a verify of 2500 files" % len(kept))
    files, lines = g.rows(count=150)
    expect_rows(files, json.loads(t.command(["verify", "--json", where]).stdout)["files"])
    expect(len(lines), 2500, "the verdicts' lines")
    status, page = g.get("/api/verify/rows?from=1000&count=50")
    expect((status, page["from"], page["total"], page["files"]),
           (200, 1000, 2500, files[1000:1050]), "a page across a block's end")
    status, page = g.get("/api/verify/rows?from=2490&count=1000")
    expect((page["from"], page["files"]), (2490, files[2490:]), "the last page")
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_unreadable_lines_are_bounded(t):
    # A collection that cannot be read says a line a file: the page is told
    # the first lines as they come, and the end says the first, how many
    # more, and the last, while each file's own line is in its row. The
    # files link to the process's own memory, which reads fail at its start
    # whoever runs them. A few good files go first and last.
    count = 3000
    collection = t.new_folder()
    for i in range(count):
        os.symlink("/proc/self/mem", os.path.join(collection, "f%04d.gb" % (i + 1)))
    write(collection, "f0000.sav", b"\1" * 8192)
    write(collection, "f9999.sav", b"\2" * 8192)
    g = gui(t)
    result, events = g.run_job("/api/verify", {"folder": page_folder_arg(t, collection)})
    expect((result["status"], result["rows"]), (STATUS_USAGE, count + 2), "the verify's end")
    files, verdicts = g.rows(count=1000)
    unreadable = [f for f in files if f["verdict"] == "unreadable"]
    expect(len(unreadable), count, "the unreadable rows")
    lines = ["cannot read %s: %s" % (f["file"], f["error"]) for f in unreadable]
    expect([v for f, v in zip(files, verdicts) if f["verdict"] == "unreadable"], lines,
           "the unreadable files' lines in their rows")
    check(all(v for v in verdicts), "a row without its line: %r" % verdicts[:3])
    more = ("… and %d more lines: each file's own line is in its row of the table below"
            % (count - 50))
    expect(len(result["said"]), 51, "the lines the end says")
    expect(result["said"], lines[:40] + [more] + lines[-10:], "what the end says")
    told = [e["line"] for e in events if e["type"] == "said"]
    expect(told, lines[:40] + ["… more lines: the latest are shown when the job ends"],
           "the lines told as they come")
    check(len(json.dumps(result)) < 20000, "an end of %d bytes" % len(json.dumps(result)))
    expect(g.quit(), 0, "the page's exit status")


@scenario
def page_stop_ends_a_verify(t):
    # Stop ends a verify between two files, at once or after some: it says
    # so and fails (saves alone pass), the rows of the files checked before
    # stay fetchable, and the next verify runs whole. The files are many
    # enough that a Stop after the first is told comes long before the
    # last (about a sixth of them natively, a fiftieth under Wine).
    where = small_files(t, "f%05d.sav", 40000)
    g = gui(t)
    for wait_for in ((), ("checked",)):
        start = g.last_event()
        expect(g.post("/api/verify", {"folder": where})[0], 202, "the answer to the verify")
        if wait_for:
            g.events(after=start, until=wait_for)
        expect(g.post("/api/stop"), (200, {"held": False}), "the answer to Stop")
        result = g.events(after=start)[-1]["result"]
        expect(result["status"], STATUS_FAILED, "the status of a verify stopped (%r)" % result)
        said = re.fullmatch(r"stopped as asked, after (\d+) of 40000 files", result["said"][-1])
        check(said, "what a verify stopped says: %r" % result["said"])
        checked = int(said.group(1))
        expect(g.get("/api/state")[1]["busy"], False, "the page busy after the stop")
        check(bool(wait_for) <= checked < 40000, "%d files checked before the Stop" % checked)
        if checked == 0:
            check("document" not in result, "a document of no file: %r" % result)
            continue
        expect((result["rows"], result["summary"].split(":")[0]),
               (checked, "%d file%s" % (checked, "" if checked == 1 else "s")),
               "the rows and the summary of a verify stopped")
        files, _ = g.rows(count=1000)
        expect([os.path.basename(f["file"].replace("\\", "/")) for f in files],
               ["f%05d.sav" % i for i in range(checked)], "the rows of a verify stopped")
    result, _ = g.run_job("/api/verify", {"folder": where})
    expect((result["status"], result["rows"]), (STATUS_DONE, 40000), "the verify after the stops")
    expect(g.quit(), 0, "the page's exit status")
