#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the tests that were skipped, and why, from CTest's JUnit reports.

  skipped.py REPORT.xml...   (ctest --output-junit REPORT.xml)

Prints one line per skipped test: its name and the reason it said on its
last line that begins with "skipped" (tests/skips.py), or that it said none.
A report that is not there (its run did not come so far) is passed over;
with none at all it prints nothing.
"""

import os
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(output):
    """The reason in a test's output: what follows the first ": " on its last
    line that begins with "skipped"."""
    said = [line for line in output.splitlines() if line.startswith("skipped")]
    if not said:
        return "(it said no reason)"
    return said[-1].split(": ", 1)[-1]


def skipped_in(report):
    """The (name, reason) of each test skipped in the JUnit report."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.find("system-out")
        text = output.text if output is not None and output.text else ""
        found.append((case.get("name"), reason_of(text)))
    return found


def main(reports):
    lines = []
    reports = [report for report in reports if os.path.exists(report)]
    if not reports:
        return 0
    for report in reports:
        build = os.path.basename(os.path.dirname(os.path.abspath(report)))
        lines += ["  %s: %s: %s" % (build, name, reason) for name, reason in skipped_in(report)]
    if not lines:
        print("Nothing was skipped.")
        return 0
    print("Skipped (%d), and why:" % len(lines))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
