#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No QEMU stays behind the rig, however it ends.

  left_behind_test.py RIG_ARGUMENTS...   (rig.py's --program, --reader, --modem-lines, --work)

Starts the rig three times at once with a guest that runs nothing (--hold),
and ends each run another way: SIGKILL (nothing of the rig's own code
runs), SIGTERM, and the rig's own time limit. After each, QEMU and the
virtual readers the rig started must be gone within seconds. Exit status 0,
1 on a failure, 77 when this machine lacks what the rig needs (1 in CI:
tests/skips.py).
"""

import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import guest  # noqa: E402
import skips  # noqa: E402

RIG = os.path.join(HERE, "rig.py")
LIMIT = 25  # the time limit of the run that is left to run out, in seconds


def alive(pid):
    """Whether process pid still runs (a zombie nobody reaps has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def pids(work, name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [int(line) for line in f.read().split()]


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def play(how, arguments, work, outcome):
    """Runs the rig, ends it how ("kill", "term" or "limit"); notes in
    outcome[how] what went wrong, or None."""
    # The rig writes the pids afresh before it boots the guest.
    limit = LIMIT if how == "limit" else 250
    rig = subprocess.Popen([sys.executable, RIG, "--hold", "--limit", str(limit), "--work", work]
                           + arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    lines = []
    ready = threading.Event()

    def pump():
        for line in rig.stdout:
            lines.append(line)
            if line.startswith("guest: shell"):
                ready.set()
        ready.set()

    threading.Thread(target=pump, daemon=True).start()
    if not ready.wait(120) or not lines or not lines[-1].startswith("guest: shell"):
        rig.kill()
        rig.wait()
        outcome[how] = "the guest did not boot:\n" + "".join(lines)
        return
    qemu = pids(os.path.join(work, "guest"), "qemu.pid")
    readers = pids(work, "readers.pids")
    if len(qemu) != 1 or not alive(qemu[0]) or not readers:
        rig.kill()
        outcome[how] = "no QEMU or readers to watch: %r %r" % (qemu, readers)
        return
    started = time.monotonic()
    if how == "kill":
        rig.send_signal(signal.SIGKILL)
    elif how == "term":
        rig.send_signal(signal.SIGTERM)
    try:
        status = rig.wait(timeout=LIMIT + 30)
    except subprocess.TimeoutExpired:
        rig.kill()
        outcome[how] = "the rig did not end"
        return
    ended = time.monotonic() - started
    if not wait_for(lambda: not any(alive(pid) for pid in qemu + readers), 10):
        left = [pid for pid in qemu + readers if alive(pid)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        outcome[how] = "left behind: %s (QEMU %d)" % (left, qemu[0])
        return
    said = "".join(lines)
    if how == "limit" and (status != 1 or "the time limit of %d s ran out" % LIMIT not in said):
        outcome[how] = "status %d after %.1f s; it said:\n%s" % (status, ended, said)
        return
    outcome[how] = None


def main():
    try:
        guest.check_tools()
        guest.kernel_version()
    except guest.Missing as need:
        return skips.missing(need.what, need.package)
    arguments = sys.argv[1:]
    work = arguments[arguments.index("--work") + 1]
    del arguments[arguments.index("--work"):arguments.index("--work") + 2]
    outcome = {}
    runs = [threading.Thread(target=play, args=(how, arguments, os.path.join(work, how), outcome))
            for how in ("kill", "term", "limit")]
    for run in runs:
        run.start()
    for run in runs:
        run.join()
    failed = 0
    for how, why in sorted(outcome.items()):
        if why is None:
            print("passed: QEMU and the readers gone after %s" % {
                "kill": "SIGKILL", "term": "SIGTERM", "limit": "the time limit"}[how])
        else:
            failed += 1
            print("FAILED %s: %s" % (how, why))
    print("%d passed, %d failed" % (len(outcome) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
