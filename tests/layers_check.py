#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the includes between the program's folders point one way,
and that the folders below the front ends print nothing.

  layers_check.py SOURCE_DIR

Every quoted include of a file in a layer's folder must name a header of
the same folder or of a folder below it; a header that a folder keeps to
itself is included nowhere else; a front end includes of another front end
its public header alone; each third-party library is included in its own
folders only; and the folders below the front ends write nothing to
standard output or standard error, by the printf family or the C++ streams
(the page's server speaks to the console through the command line). Prints
each break of a rule and exits 1 when there is one.
"""

import os
import re
import sys

# Each folder and the folders it may include from, from the bottom up.
BELOW = {
    "cartridge": [],
    "rs232": [],
    "host": [],
    "link": ["host", "rs232", "cartridge"],
    "catalogue": ["host", "cartridge"],
    "menu": ["jobs", "catalogue", "link", "host", "rs232", "cartridge"],
    "jobs": ["catalogue", "link", "host", "rs232", "cartridge"],
    "page": ["jobs", "catalogue", "link", "host", "cartridge"],  # the serial layer through the jobs
    "verbs": ["page", "jobs", "catalogue", "link", "host", "rs232", "cartridge"],
    "app": ["menu", "verbs", "host"],
    "reader": ["cartridge"],
}

# Headers for their own folder only: the serial layer's and the host's
# platform parts, and the text protocol behind the reader's interface.
PRIVATE = {"rs232_port.h", "rs232_diagnose.h", "rs232_ports_list.h", "rs232_ports_posix.h",
           "rs232_posix_speed.h", "host_browser_posix.h", "host_files.h", "text_reader.h"}

# The front ends, and the one header of each that another may include.
FRONT_ENDS = {"menu": "menu.h", "verbs": "cli.h", "page": "page.h", "app": None}

# Each third-party library and the folders that may include it.
THIRD_PARTY = {"boost/": {"page"}, "CLI/": {"verbs"}, "nlohmann/": {"jobs", "page", "verbs"},
               "openssl/": {"cartridge"}, "zlib.h": {"cartridge"}, "sqlite3.h": {"catalogue"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)

# The folders that never print, and what printing looks like in C and C++.
# The page tells the console what it says through the command line's output;
# the layers below the front ends write only to a stream their caller gives.
SILENT = ["jobs", "page", "catalogue", "link", "host", "rs232", "cartridge"]
PRINTING = re.compile(r"\b(v?w?printf|v?dprintf|puts|_putws|putw?char|say|perror)\s*\(|"
                      r"\bstd::(w?cout|w?cerr|w?clog)\b|\b(stdout|stderr)\b|"
                      r"#\s*include\s*<iostream>")


def code_of(text):
    """Returns text without its comments and string literals, which may
    name a stream or a verb without printing anything."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def main():
    top = sys.argv[1]
    home = {}
    for folder in BELOW:
        for name in os.listdir(os.path.join(top, folder)):
            if name.endswith(".h"):
                home[name] = folder
    broken = []
    for folder, below in BELOW.items():
        for name in sorted(os.listdir(os.path.join(top, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(top, folder, name)) as f:
                text = f.read()
            place = "%s/%s" % (folder, name)
            for header in INCLUDE.findall(text):
                where = home.get(header)
                if where is None:
                    broken.append("%s includes %s, which no layer has" % (place, header))
                elif where != folder and where not in below:
                    broken.append("%s includes %s/%s: %s may include only %s" % (
                        place, where, header, folder, ", ".join(below) or "its own headers"))
                elif where != folder and header in PRIVATE:
                    broken.append("%s includes %s/%s, which is for %s/ alone" % (
                        place, where, header, where))
                elif where != folder and where in FRONT_ENDS and header != FRONT_ENDS[where]:
                    broken.append("%s includes %s/%s: of %s/ only %s is for other folders" % (
                        place, where, header, where, FRONT_ENDS[where]))
            for header in SYSTEM_INCLUDE.findall(text):
                for library, folders in THIRD_PARTY.items():
                    if header.startswith(library) and folder not in folders:
                        broken.append("%s includes <%s>: %s is for %s/ alone" % (
                            place, header, library.rstrip("/"), "/, ".join(sorted(folders))))
            if folder not in SILENT:
                continue
            for number, line in enumerate(code_of(text).split("\n"), 1):
                found = PRINTING.search(line)
                if found:
                    broken.append("%s:%d prints (%s): %s/ returns what it found, and the "
                                  "front ends print it" % (place, number, found.group(0).strip(),
                                                           folder))
    for line in broken:
        print(line)
    if not broken:
        print("the includes of %d folders point one way" % len(BELOW))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
