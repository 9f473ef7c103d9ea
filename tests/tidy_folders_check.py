#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that clang-tidy is run over every folder that holds program
sources: run-tests' folder list and .clang-tidy's HeaderFilterRegex must
each name every top-level folder with a .cpp or .h file (the tests aside).

  tidy_folders_check.py SOURCE_DIR
"""

import os
import re
import sys

NOT_PROGRAM = {"tests", "build", "bench", "docs", "packaging", "scripts"}


def program_folders(top):
    """Returns the top-level folders of top that hold C++ sources."""
    found = set()
    for name in os.listdir(top):
        path = os.path.join(top, name)
        if name.startswith(".") or name.startswith("build") or name in NOT_PROGRAM:
            continue
        if os.path.isdir(path) and any(f.endswith((".cpp", ".h")) for f in os.listdir(path)):
            found.add(name)
    return found


def listed(text, pattern, what):
    """Returns the folders of the first (a|b|c)/ group that pattern finds in text."""
    found = re.search(pattern, text)
    if found is None:
        raise SystemExit("no folder list found in %s" % what)
    return set(found.group(1).split("|"))


def main():
    top = sys.argv[1]
    folders = program_folders(top)
    with open(os.path.join(top, "run-tests")) as f:
        runs = listed(f.read(), r'run-clang-tidy[^\n]*\n?[^\n]*\(([a-z0-9_|]+)\)/', "run-tests")
    with open(os.path.join(top, ".clang-tidy")) as f:
        headers = listed(f.read(), r"HeaderFilterRegex:\s*'\(([a-z0-9_|]+)\)/'", ".clang-tidy")
    broken = []
    for name, names in (("run-tests' clang-tidy folders", runs),
                        (".clang-tidy's HeaderFilterRegex", headers)):
        for folder in sorted(folders - names):
            broken.append("%s leaves out %s/, which holds program sources" % (name, folder))
    for line in broken:
        print(line)
    if not broken:
        print("clang-tidy checks all %d program folders" % len(folders))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
