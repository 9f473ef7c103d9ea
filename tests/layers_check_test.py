#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layer check's own cases: each fault planted in a copy of the
program's folders must fail the check, and the copy as it is must pass.

  layers_check_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

import layers_check

# Each planted fault: the file, the line added at its end, and what the
# check must say of it.
FAULTS = [
    ("jobs/job.cpp", "#include <boost/asio/io_context.hpp>", "boost is for page/ alone"),
    ("jobs/job.cpp", "void probe() { vprintf(\"%d\", nullptr); }", "prints (vprintf("),
    ("jobs/job.cpp", "void probe() { std::wcerr << 1; }", "prints (std::wcerr)"),
    ("link/header.cpp", "#include <iostream>", "prints (#include <iostream>)"),
    ("cartridge/zip.cpp", "void probe() { dprintf(1, \"x\"); }", "prints (dprintf("),
    ("verbs/verbs.cpp", "#include \"guard.h\"", "of page/ only page.h is for other folders"),
    ("menu/menu.cpp", "#include \"text_reader.h\"", "text_reader.h, which is for link/ alone"),
    ("link/header.cpp", "#include <nlohmann/json.hpp>", "nlohmann is for jobs/, page/, verbs/"),
    ("jobs/job.cpp", "#include <CLI/CLI.hpp>", "CLI is for verbs/ alone"),
    ("verbs/cli.cpp", "#include <zlib.h>", "zlib.h is for cartridge/ alone"),
    ("jobs/job.cpp", "#include \"menu.h\"", "jobs may include only"),
    ("page/api.cpp", "#include \"rs232.h\"", "page may include only"),
]


def check(top):
    """Returns the check's exit status and what it printed on top."""
    run = subprocess.run([sys.executable, layers_check.__file__, top], capture_output=True,
                         text=True)
    return run.returncode, run.stdout


def main():
    source = sys.argv[1]
    failed = []
    with tempfile.TemporaryDirectory(prefix="layers-") as scratch:
        for folder in layers_check.BELOW:
            shutil.copytree(os.path.join(source, folder), os.path.join(scratch, folder),
                            ignore=shutil.ignore_patterns("*.txt", "*.cmake", "www"))
        status, said = check(scratch)
        if status != 0:
            failed.append("the tree as it is fails the check:\n" + said)
        for name, line, words in FAULTS:
            path = os.path.join(scratch, name)
            with open(path) as f:
                kept = f.read()
            with open(path, "a") as f:
                f.write("\n" + line + "\n")
            status, said = check(scratch)
            with open(path, "w") as f:
                f.write(kept)
            if status != 1 or words not in said:
                failed.append("%s with %r: status %d, said %r" % (name, line, status, said))
    for line in failed:
        print(line)
    if not failed:
        print("the layer check catches each of %d planted faults" % len(FAULTS))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
