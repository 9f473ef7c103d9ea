#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs one end-to-end scenario, or lists them, or prepares Wine for them.

  run_scenario.py --list
  run_scenario.py --mode native|wine --program P --reader R --work DIR NAME
  run_scenario.py --wine-setup DIR | --wine-teardown DIR
  run_scenario.py --missing wine|mingw   the Windows half cannot run: a skip,
                                         a failure in CI (tests/skips.py)
"""

import argparse
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import harness  # noqa: E402
import scenarios  # noqa: E402
import verbs  # noqa: E402,F401  (registers the command line's scenarios)
import messages  # noqa: E402,F401  (registers the messages' table)
import photos  # noqa: E402,F401  (registers the pictures' scenarios)
import page  # noqa: E402,F401  (registers the page's scenarios)
import collection  # noqa: E402,F401  (registers the collection's scenarios)
import skips  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--mode", choices=["native", "wine"], default="native")
    parser.add_argument("--program")
    parser.add_argument("--reader")
    parser.add_argument("--work")
    parser.add_argument("--wine-setup")
    parser.add_argument("--wine-teardown")
    parser.add_argument("--missing", choices=sorted(harness.WINDOWS_NEEDS))
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()

    if args.list:
        print(";".join(scenarios.SCENARIOS))
        return 0
    if args.missing:
        return skips.missing(*harness.WINDOWS_NEEDS[args.missing])
    if args.wine_setup:
        harness.WineSlots(os.path.join(args.wine_setup, "wine-prefix")).setup()
        return 0
    if args.wine_teardown:
        harness.WineSlots(os.path.join(args.wine_teardown, "wine-prefix")).teardown()
        return 0

    function = scenarios.SCENARIOS[args.name]
    args.program = os.path.abspath(args.program)
    args.reader = os.path.abspath(args.reader)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    t = harness.Scenario(args.mode, args.program, args.reader, args.work)
    passed = False
    skipped = False
    try:
        function(t)
        passed = True
    except harness.Skipped as why:
        print("skipped %s (%s): %s" % (args.name, args.mode, why))
        passed = skipped = True
    except harness.ScenarioFailure as failure:
        print("FAILED %s (%s): %s" % (args.name, args.mode, failure))
    except Exception:
        traceback.print_exc()
    finally:
        t.close(passed)
    if skipped:
        return skips.SKIPPED
    if passed:
        print("passed %s (%s)" % (args.name, args.mode))
    else:
        print("scenario folder kept: %s" % t.folder)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
