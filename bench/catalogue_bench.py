#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of the collection's catalogue: the list of 10,000 cartridges
with 100,000 events, from the verb and from the page; what recording adds
to a job; collection import of 1,000 files (ROMs of 32 KiB and of 256 KiB, each
with its save) against verify of them; and the
catalogue's size per 1,000 backups.

  python3 bench/catalogue_bench.py [--runs N] [--program build/tollenbrix]

The large catalogue is made by the program (its tables, from an import of
one ROM) and then filled with rows by SQLite itself, as 100,000 backups
would leave it: 10 events a cartridge, each with its ROM, its save and its
report, and a new save version every other event.
"""

import argparse
import http.client
import json
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from verbs import cartridge  # noqa: E402

CARTRIDGES = 10000
EVENTS = 100000
FILES = 1000
# The ROMs of the import: the smallest cartridge's, and a common size.
ROM_SIZES = (32768, 262144)


def run(program, args, env, out=subprocess.DEVNULL):
    """Runs the program; returns its wall time in ms."""
    start = time.monotonic()
    done = subprocess.run([program] + args, env=env, stdout=out, stderr=subprocess.PIPE)
    elapsed = (time.monotonic() - start) * 1000
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return elapsed


def median_of(runs, measure):
    return statistics.median(measure() for _ in range(runs))


def fill(path):
    """Fills the catalogue at path as 100,000 backups of 10,000 cartridges would."""
    db = sqlite3.connect(path)
    rng = random.Random(37)
    db.execute("BEGIN")
    for c in range(1, CARTRIDGES + 1):
        db.execute("INSERT INTO cartridges (id, sha1, title, type, rom_code, ram_code, "
                   "header_checksum, global_checksum, rom_size, rom_crc32, rom_md5, rom_sha256, "
                   "game, dat, first_at, last_at, last_kind, last_verdict, last_status) "
                   "VALUES (?, ?, ?, 27, 5, 3, 1, 2, 1048576, 3, '', '', ?, 'Nintendo - Game "
                   "Boy', 1, ?, 'backup', ?, 0)",
                   (c + 1, "%040x" % rng.getrandbits(160), "GAME %05d" % c,
                    "Game %05d (World)" % c, 1700000000 + c,
                    rng.choice(["good", "good", "good", "doubtful", "bad"])))
    event = 0
    for c in range(1, CARTRIDGES + 1):
        for n in range(EVENTS // CARTRIDGES):
            event += 1
            folder = "/home/me/games/%03d" % (c % 200)
            db.execute("INSERT INTO events (id, cartridge, kind, front_end, at, folder, report, "
                       "status, verdict) VALUES (?, ?, 'backup', 'verb', ?, ?, ?, 0, 'good')",
                       (event + 10, c + 1, 1700000000 + event, folder,
                        "%s/Game %05d.txt" % (folder, c)))
            for what in ("ROM", "Save"):
                db.execute("INSERT INTO parts VALUES (?, ?, 'good', 2, 1)", (event + 10, what))
            for role, ext in (("rom", "gb"), ("save", "sav"), ("report", "txt")):
                db.execute("INSERT INTO files (event, role, path, size, sha1) VALUES "
                           "(?, ?, ?, 8192, ?)", (event + 10, role, "%s/Game %05d.%s"
                                                  % (folder, c, ext), "%040x" % event))
            if n % 2 == 0:
                db.execute("INSERT INTO saves (cartridge, sha1, size, first_at, path, event) "
                           "VALUES (?, ?, 8192, ?, ?, ?)",
                           (c + 1, "%040x" % (event * 7), 1700000000 + event,
                            "%s/Game %05d.%d.sav" % (folder, c, n), event + 10))
    db.commit()
    db.close()


def page_list_ms(program, env, runs):
    """The median time of GET /api/collection against the page's server."""
    process = subprocess.Popen([program, "gui", "--no-browser"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        line = process.stdout.readline().decode()
        url = line.split("Page... ", 1)[1].strip()
        port = int(url.split(":")[2].split("/")[0])
        key = url.split("#key=")[1]
        host = "127.0.0.1:%d" % port

        def ask(method, target, headers, body=None):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            c.request(method, target, body=body, headers=dict(headers, Host=host))
            r = c.getresponse()
            data = r.read()
            c.close()
            return r, data
        # The launch key traded for the session's secret, as the page does.
        _, answer = ask("POST", "/api/session", {"Origin": "http://" + host,
                                                 "Content-Type": "application/json"},
                        json.dumps({"key": key}).encode())
        secret = json.loads(answer)["session"]

        def once():
            start = time.monotonic()
            r, body = ask("GET", "/api/collection", {"X-Tollenbrix-Session": secret})
            if r.status != 200 or body.count(b'"id"') < CARTRIDGES:
                sys.exit("the page's list failed: %d" % r.status)
            return (time.monotonic() - start) * 1000
        once()
        return statistics.median(once() for _ in range(runs))
    finally:
        process.terminate()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default="build/tollenbrix")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory(prefix="catalogue-bench-") as folder:
        data = os.path.join(folder, "data")
        env = dict(os.environ, TOLLENBRIX_DATA=data)
        shelves = {}
        for size in ROM_SIZES:
            roms = shelves[size] = os.path.join(folder, "roms-%d" % size)
            os.makedirs(roms)
            for n in range(FILES // 2):
                stem = os.path.join(roms, "Game %04d" % n)
                with open(stem + ".gb", "wb") as f:
                    f.write(cartridge(size, "GAME %04d" % n, seed=n))
                with open(stem + ".sav", "wb") as f:
                    f.write(random.Random(n).randbytes(8192))
        one = os.path.join(folder, "one")
        os.makedirs(one)
        with open(os.path.join(one, "One.gb"), "wb") as f:
            f.write(cartridge(32768, "ONE", seed=99999))

        # Import against verify: 1,000 files (500 ROMs, each with its save).
        catalogue = os.path.join(data, "collection.sqlite")

        def import_fresh(roms):
            for suffix in ("", "-wal", "-shm", ".folders"):
                if os.path.exists(catalogue + suffix):
                    os.remove(catalogue + suffix)
            return run(program, ["collection", "import", roms, "--no-dat"], env)
        imports = []
        for size in ROM_SIZES:
            roms = shelves[size]
            verify = median_of(args.runs,
                               lambda: run(program, ["verify", roms, "--no-dat"], env))
            imported = median_of(args.runs, lambda: import_fresh(roms))
            imports.append((size, verify, imported))
        size_small = os.path.getsize(catalogue)

        # What recording adds: import of one ROM (verify, open, record) against verify of it.
        def import_one():
            for suffix in ("", "-wal", "-shm", ".folders"):
                if os.path.exists(catalogue + suffix):
                    os.remove(catalogue + suffix)
            return run(program, ["collection", "import", one, "--no-dat"], env)
        runs = max(args.runs, 20)
        verify_one = median_of(runs, lambda: run(program, ["verify", one, "--no-dat"], env))
        record_new = median_of(runs, import_one) - verify_one

        # The large catalogue.
        import_one()
        start = time.monotonic()
        fill(catalogue)
        filled = time.monotonic() - start
        size_large = os.path.getsize(catalogue)

        def import_again():
            os.remove(os.path.join(one, "One.gb"))
            with open(os.path.join(one, "One.gb"), "wb") as f:
                f.write(cartridge(32768, "ONE", seed=random.getrandbits(30)))
            return run(program, ["collection", "import", one, "--no-dat"], env)
        record_large = median_of(runs, import_again) - verify_one
        listing = median_of(args.runs, lambda: run(program, ["collection", "--json"], env))
        listing_text = median_of(args.runs, lambda: run(program, ["collection"], env))
        version = median_of(args.runs, lambda: run(program, ["--version"], env))
        page = page_list_ms(program, env, args.runs)

    print("catalogue benchmark, median of %d runs (%d for the recording)" % (args.runs, runs))
    print("| what | ms | bound |")
    print("|---|---|---|")
    print("| collection --json, %d cartridges, %d events | %.1f | 100 |"
          % (CARTRIDGES, EVENTS, listing))
    print("| collection (text), the same | %.1f | 100 |" % listing_text)
    print("| tollenbrix --version (the process alone) | %.1f | |" % version)
    print("| GET /api/collection, the same | %.1f | 100 |" % page)
    print("| recording one job, new catalogue (import of 1 ROM - verify of it) | %.1f | 10 |"
          % record_new)
    print("| recording one job, into the large catalogue | %.1f | 10 |" % record_large)
    for size, verify, imported in imports:
        print("| verify, %d files (ROMs of %d KiB and their saves) | %.0f | |"
              % (FILES, size // 1024, verify))
        print("| collection import, the same | %.0f | %.2f of verify (bound 1.2) |"
              % (imported, imported / verify))
    print("catalogue of %d imported ROMs with their saves: %.0f KiB, %.0f KiB per 1,000"
          % (FILES // 2, size_small / 1024, size_small / 1024 / (FILES / 2) * 1000))
    print("catalogue of %d backups (made in %.1f s): %.1f MiB, %.0f KiB per 1,000 backups"
          % (EVENTS, filled, size_large / 2**20, size_large / 1024 / (EVENTS / 1000)))


if __name__ == "__main__":
    main()
