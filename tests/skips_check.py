# SPDX-License-Identifier: MIT
"""Checks the rule of tests/skips.py where the runners use it: a test that
lacks a package skips (77) and says which, and fails (1) in CI.

  skips_check.py PROGRAM READER MODEM_LINES

Runs the rig and its left-behind test with a PATH that has no QEMU, and the
stand-ins of the Windows half, each outside CI and in it (CI=true).
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def failures_of(cases, work):
    """What went otherwise than the rule says, for each case: (arguments, the
    package it must name)."""
    failures = []
    for args, package in cases:
        for ci, status, begins in (("", 77, "skipped: "), ("true", 1, "FAILED: ")):
            env = dict(os.environ, PATH=os.path.join(work, "nothing"), CI=ci)
            result = subprocess.run([sys.executable] + args, capture_output=True, text=True,
                                    env=env)
            said = result.stdout.strip()
            if (result.returncode != status or not said.startswith(begins)
                    or "Debian: %s;" % package not in said
                    or (ci and not said.endswith("in CI this is a failure"))):
                failures.append("%s with CI=%r: status %d, said %r%s" % (
                    os.path.basename(args[0]), ci, result.returncode, said, result.stderr))
    return failures


def main():
    program, reader, modem_lines = sys.argv[1:4]
    rig_args = ["--program", program, "--reader", reader, "--modem-lines", modem_lines]
    work = tempfile.mkdtemp(prefix="skips-")
    # The runners, and the package each must name.
    cases = [
        ([os.path.join(HERE, "vm", "rig.py")] + rig_args + ["--work", work], "qemu-system-x86"),
        ([os.path.join(HERE, "vm", "left_behind_test.py")] + rig_args + ["--work", work],
         "qemu-system-x86"),
        ([os.path.join(HERE, "e2e", "run_scenario.py"), "--missing", "wine"], "wine64"),
        ([os.path.join(HERE, "e2e", "run_scenario.py"), "--missing", "mingw"],
         "g++-mingw-w64-x86-64"),
    ]
    try:
        failures = failures_of(cases, work)
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print("FAILED " + failure)
    if failures:
        return 1
    print("%d runners skip for a missing package, and fail in CI" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
