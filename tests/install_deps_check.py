#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the probes of scripts/install-deps, which decide what to install.

  install_deps_check.py SOURCE_DIR

On a machine that has nothing (an empty root, a PATH holding bash alone)
every package the script names must be found missing: a probe that passes
on an absent thing hides a missing install step behind a skipped test. On
this machine, which run-tests readies with the script, none may be: a
package still found missing is one whose probe never passes, or one this
machine lacks, which is a skip here and a failure in CI (tests/skips.py).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import skips


def missing(script, env):
    """The packages the script would install, run with env."""
    result = subprocess.run(["bash", script, "--missing"], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise SystemExit("FAILED: %s --missing: status %d\n%s" % (script, result.returncode,
                                                                  result.stderr))
    return result.stdout.split()


def main():
    script = os.path.join(sys.argv[1], "scripts", "install-deps")
    with open(script) as f:
        named = re.findall(r"^\s*need (\S+) ", f.read(), re.M)
    empty = tempfile.mkdtemp()
    try:
        tools = os.path.join(empty, "bin")
        os.mkdir(tools)
        os.symlink(shutil.which("bash"), os.path.join(tools, "bash"))
        nothing = missing(script, {"PATH": tools, "TOLLENBRIX_DEPS_ROOT": os.path.join(empty, "root")})
    finally:
        shutil.rmtree(empty)
    found = [package for package in named if package not in nothing]
    if found or len(named) < 10:
        print("FAILED: on a machine without them, install-deps finds %s present"
              % ", ".join(found or ["all but %d" % len(nothing)]))
        return 1
    print("on a machine without them, the probes find all %d packages missing" % len(named))

    here = missing(script, dict(os.environ))
    if here:
        return skips.missing_all([("what %s brings" % package, package) for package in here])
    print("on this machine, they find all %d present" % len(named))
    return 0


if __name__ == "__main__":
    sys.exit(main())
