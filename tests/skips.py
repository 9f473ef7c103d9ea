# SPDX-License-Identifier: MIT
"""What a test does when it cannot run here: one rule for every test runner.

- A test that cannot run because this machine lacks something that
  scripts/install-deps installs (a package) calls missing(): it says what is
  missing and which package brings it, and returns 77, which CTest counts as
  a skip (SKIP_RETURN_CODE 77). In CI (CI=true) it returns 1 instead, saying
  "in CI this is a failure": there a missing package is a missing install
  step, and a green run must not hide it.
- A test that cannot run for a reason of design (Wine cannot play a FIFO, a
  test that needs root) calls skip(): 77 everywhere, CI or not.

Each prints one line that begins with "skipped: " (or "FAILED: "), which
run-tests' list of what was skipped shows (tests/skipped.py).

  import skips
  return skips.missing("qemu-system-x86_64", "qemu-system-x86")
  return skips.missing_all([("zsh", "zsh"), ("man", "man-db")])
  return skips.skip("the package test needs root")

From CMake, where a test cannot even be made without the thing:

  python3 tests/skips.py missing WHAT PACKAGE
  python3 tests/skips.py skip REASON
"""

import os
import sys

SKIPPED = 77
FAILED = 1


def in_ci():
    """True when the tests run in CI: the variable CI is "true" (or "1")."""
    return os.environ.get("CI", "").strip().lower() in ("true", "1")


def skip(reason):
    """Says why the test is skipped; returns the status of a skip."""
    print("skipped: %s" % reason, flush=True)
    return SKIPPED


def missing_all(needs):
    """Says that the things of needs, (what, package) pairs, are missing and
    which Debian packages bring them. Returns 77 (a skip), or 1 in CI."""
    whats = " and ".join(what for what, _ in needs)
    packages = ", ".join(package for _, package in needs)
    text = "%s %s missing (Debian: %s; scripts/install-deps installs %s)" % (
        whats, "is" if len(needs) == 1 else "are", packages, "it" if len(needs) == 1 else "them")
    if in_ci():
        print("FAILED: %s: in CI this is a failure" % text, flush=True)
        return FAILED
    return skip(text)


def missing(what, package):
    """Says that what is missing and that the Debian package brings it.
    Returns 77 (a skip), or 1 in CI."""
    return missing_all([(what, package)])


def main(args):
    if len(args) == 3 and args[0] == "missing":
        return missing(args[1], args[2])
    if len(args) == 2 and args[0] == "skip":
        return skip(args[1])
    print("usage: skips.py missing WHAT PACKAGE | skip REASON", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
