# SPDX-License-Identifier: MIT
"""Runs the examples of a document as written, so that they never drift.

  doc_examples.py BUILD_DIR DOCUMENT.md

The examples are the fenced blocks whose info string is "console runnable":
a session at a shell prompt, each command on a line that begins with "$ ",
what it prints on the lines after it. The commands of one document run in
turn in one scratch folder, through bash, with BUILD_DIR first on the PATH
(tollenbrix and tollenbrix-reader as installed), a home of their own and the
time in UTC. A command must end with status 0 (an example that shows a
failure says its status with echo). Where the example shows what the
command prints, standard output and standard error together must be that:
as text, or, when the example is a JSON document, the same document. Before
comparing, the home folder's path reads /home/me and a date and time in a
file name (20261220-093000) reads the same in both.

A command that ends with "&" runs in the background until the document's
end, as the virtual reader does; the next command waits until the link it
makes (--link PATH) is there. The scratch folder holds, before the first
command, what the text says the reader has: a No-Intro DAT of the demo
cartridge, zipped and named as DAT-o-MATIC names its downloads, and a Game
Boy Camera's save, camera.sav, the one whose contact sheet the README shows.

Exit status: 0 when every example ran as written, 1 with a diff otherwise.
"""

import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
import photos  # noqa: E402  (the camera's save of the examples)

FENCE = re.compile(r"^```console runnable\n(.*?)^```$", re.M | re.S)
STAMP = re.compile(r"\b20\d{6}-\d{6}\b")
TIMEOUT = 120  # for one command: the longest example is a backup of the demo cartridge

# The demo cartridge's entry, as a No-Intro DAT gives it.
DAT_NAME = "Nintendo - Game Boy (20261201-000000)"
DAT = """<?xml version="1.0"?>
<datafile>
  <header>
    <name>Nintendo - Game Boy</name>
    <version>20261201-000000</version>
  </header>
  <game name="Tollenbrix Demo (World)">
    <description>Tollenbrix Demo (World)</description>
    <rom name="Tollenbrix Demo (World).gb" size="65536" crc="083b00ca"
         sha1="757fd408d3766b5a31be17a6104f6adf307cba6f" status="verified"/>
  </game>
</datafile>
"""


class Drift(Exception):
    pass


def examples(text):
    """The commands of the document's runnable blocks, in order: (line
    number, command, the lines it shows or None when it shows none)."""
    found = []
    for block in FENCE.finditer(text):
        first = text.count("\n", 0, block.start(1)) + 1
        command = None
        for number, line in enumerate(block.group(1).splitlines(), first):
            if line.startswith("$ "):
                if command is not None:
                    found.append(command)
                command = [number, line[2:], None]
            elif command is None:
                raise Drift("line %d: a runnable block begins with no command" % number)
            else:
                command[2] = (command[2] or []) + [line]
        if command is not None:
            found.append(command)
    return [tuple(c) for c in found]


def normal(text, home):
    return STAMP.sub("YYYYMMDD-HHMMSS", text.replace(home, "/home/me"))


def comparable(text):
    """The lines to compare of an output: a JSON document's in one layout,
    so that its fields compare whatever the example's layout; else its own."""
    try:
        return json.dumps(json.loads(text), indent=2, sort_keys=True).splitlines()
    except ValueError:
        return text.rstrip("\n").splitlines()


def wait_for_link(command, folder):
    """Waits until the link a background command makes is there."""
    match = re.search(r"--link (\S+)", command)
    if not match:
        raise Drift("a command in the background that makes no --link: %s" % command)
    path = os.path.join(folder, match.group(1))
    deadline = time.monotonic() + 10
    while not os.path.lexists(path):
        if time.monotonic() > deadline:
            raise Drift("%s made no %s in 10 s" % (command, path))
        time.sleep(0.05)


def run_document(build, document):
    with open(document) as f:
        text = f.read()
    commands = examples(text)
    if not commands:
        raise Drift("no runnable example: a block of them begins with ```console runnable")
    scratch = tempfile.mkdtemp(prefix="doc-examples-")
    home = os.path.join(scratch, "home")
    folder = os.path.join(scratch, "here")
    os.makedirs(home)
    os.makedirs(folder)
    with zipfile.ZipFile(os.path.join(folder, DAT_NAME + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(DAT_NAME + ".dat", DAT)
    with open(os.path.join(folder, "camera.sav"), "wb") as f:
        f.write(photos.readme_save())
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("TOLLENBRIX_", "XDG_"))}
    env.update(PATH=os.path.abspath(build) + os.pathsep + env.get("PATH", ""), HOME=home, TZ="UTC",
               LC_ALL="C.UTF-8")
    background = []
    failures = []
    try:
        for number, command, shown in commands:
            where = "%s:%d: $ %s" % (document, number, command)
            if command.endswith("&"):
                log = open(os.path.join(scratch, "background-%d.log" % number), "w")
                background.append(subprocess.Popen(["bash", "-c", command[:-1]], cwd=folder,
                                                   env=env, stdout=log, stderr=subprocess.STDOUT,
                                                   start_new_session=True))
                log.close()
                wait_for_link(command, folder)
                continue
            try:
                result = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                failures.append("%s: still running after %d s" % (where, TIMEOUT))
                break
            printed = normal(result.stdout, home)
            if result.returncode != 0:
                failures.append("%s: status %d\n%s" % (where, result.returncode, printed))
            if shown is not None:
                expected = comparable(normal("\n".join(shown) + "\n", home))
                if expected != comparable(printed):
                    diff = difflib.unified_diff(expected, comparable(printed), "as written",
                                                "as it ran", lineterm="")
                    failures.append("%s: prints otherwise:\n%s" % (where, "\n".join(diff)))
    finally:
        for process in background:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait()
        if not failures:
            shutil.rmtree(scratch)
    for failure in failures:
        print("FAILED " + failure)
    if failures:
        print("the scratch folder is kept: %s" % scratch)
        return 1
    print("%s: %d commands ran as written" % (document, len(commands)))
    return 0


def main():
    try:
        return run_document(sys.argv[1], sys.argv[2])
    except Drift as drift:
        print("FAILED %s: %s" % (sys.argv[2], drift))
        return 1


if __name__ == "__main__":
    sys.exit(main())
