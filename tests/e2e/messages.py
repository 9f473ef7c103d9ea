# SPDX-License-Identifier: MIT
"""The messages that give advice: each case runs a command, and its exit
status and the words it must hold, or must not hold, are checked.

Every case runs natively and under Wine. The ones about Windows alone (an
argument that begins with "/") run natively too, where they must hold as
well; the ones Wine cannot play (another user, device paths) say so.
"""

import grp
import os
import re

from harness import become_nobody, Skipped
from scenarios import check, expect, scenario, scenario_table, write
from verbs import STATUS_DONE, STATUS_USAGE, expect_status, lines_of


def native_only(why):
    def prepare(t, folder):
        if t.wine:
            raise Skipped(why)
        return {}
    return prepare


def config_ini(content):
    """A folder whose config.ini holds content."""
    def prepare(t, folder):
        write(folder, "config.ini", content)
        return {}
    return prepare


def refused_device(group, mode):
    """A device that nobody, who runs the command, may not open: the
    reader's line, owned by root, in group (a name) with mode."""
    def prepare(t, folder):
        if t.wine:
            raise Skipped("Wine will not use a prefix that another user owns")
        if os.geteuid() != 0:
            raise Skipped("needs root to run the program as another user")
        try:
            gid = grp.getgrnam(group).gr_gid
        except KeyError:
            raise Skipped("this system has no group " + group)
        reader = t.reader()
        os.chown(reader.path, 0, gid)
        os.chmod(reader.path, mode)
        os.chmod(t.folder, 0o755)
        os.chmod(folder, 0o777)

        return {"args": ["--port", reader.path], "preexec": become_nobody}
    return prepare


def named_by_variable(t, folder):
    """A device that TOLLENBRIX_COM2 names: a file of the folder, as config takes any path."""
    if t.wine:
        raise Skipped("Windows has no device paths and no TOLLENBRIX_COM variables")
    device = write(folder, "ttyFAKE", b"")
    return {"args": ["--port", device], "env": {"TOLLENBRIX_COM2": device}}


def ports_with_config(t, folder):
    """config.ini points at the third port, which a variable names natively."""
    write(folder, "config.ini", b"2\n115200")
    if t.wine:
        return {}
    return {"env": {"TOLLENBRIX_SYS_ROOT": t.new_folder(), "TOLLENBRIX_COM3": "/dev/null"}}


def readme_there(t, folder):
    write(folder, "README.md", b"# not a port\n")
    return {}


UDEV = "a udev rule can give it to the group dialout"
NOT_USABLE = "which the menu cannot use: tollenbrix config --port PORT --baud N writes one it can"

MESSAGES = {
    # the command, what prepares it, the status, the words it holds, the words it must not hold
    "device_of_group_root": (["header"], refused_device("root", 0o660), STATUS_USAGE,
                             ["permission denied (only root and the group root may open it",
                              UDEV], ["usermod -aG root"]),
    "device_its_group_may_not_read": (["header"], refused_device("dialout", 0o600), STATUS_USAGE,
                                      ["permission denied (only root may open it", UDEV],
                                      ["usermod"]),
    "device_of_group_dialout": (["header"], refused_device("dialout", 0o660), STATUS_USAGE,
                                ["the device belongs to the group dialout: sudo usermod -aG "
                                 "dialout $USER, then log in again"], ["udev"]),
    "path_is_an_argument": (["verify", "/games/x.gb"], None, STATUS_USAGE,
                            ["tollenbrix: cannot read /games/x.gb: "], ["required", "FILE"]),
    "path_is_an_argument_of_dat_add": (["dat", "add", "/x/gb.dat"], None, STATUS_USAGE,
                                       ["tollenbrix: cannot read /x/gb.dat: "], ["required"]),
    "path_is_an_argument_of_dat_remove": (["dat", "remove", "/x"], None, STATUS_USAGE,
                                          ["tollenbrix: "], ["required"]),
    "dash_v_before_a_verb": (["-V"], None, STATUS_USAGE, ["tollenbrix: unknown option -V "],
                             ["subcommand", "come after"]),
    "verb_option_before_the_verb": (["--port", "COM3", "header"], None, STATUS_USAGE,
                                    ["unknown option --port: the options of a verb come after "
                                     "it"], ["subcommand"]),
    "config_port_0": (["config", "--port", "0", "--baud", "57600"], None, STATUS_USAGE,
                      ["tollenbrix: 0: the menu reaches only its sixteen ports (1 to 16, COM1 to "
                       "COM16)\n"], ["--port 0"]),
    "config_port_a_device": (["config", "--port", "/dev/ttyACM0", "--baud", "57600"],
                             native_only("Windows has no device paths"), STATUS_DONE,
                             ["config.ini holds the index 8, not the device: COM PORT 9 is "
                              "/dev/ttyACM0 unless TOLLENBRIX_COM9 names another"], []),
    "config_port_a_variable_names": (["config", "--baud", "57600"], named_by_variable,
                                     STATUS_DONE, ["config.ini holds the index 1, not the device: "
                                                   "COM PORT 2 is ", "while TOLLENBRIX_COM2 names "
                                                   "it, else /dev/ttyUSB1"], []),
    "config_ini_garbage": (["header"], config_ini(b"hello"), STATUS_USAGE,
                           ["tollenbrix: config.ini holds a rate of 0 baud, " + NOT_USABLE], []),
    "config_ini_rate_0": (["dump-rom"], config_ini(b"0\n0"), STATUS_USAGE,
                          ["tollenbrix: config.ini holds a rate of 0 baud, " + NOT_USABLE], []),
    "config_ini_index_and_rate": (["header"], config_ini(b"99x"), STATUS_USAGE,
                                  ["tollenbrix: config.ini holds the port index 99 and a rate of "
                                   "0 baud, " + NOT_USABLE], []),
    "verify_dev_null": (["verify", "/dev/null"], native_only("Windows has no /dev/null"),
                        STATUS_USAGE, ["tollenbrix: cannot read /dev/null: not a regular file\n"],
                        []),
    "verify_an_empty_folder": (["verify", "."], None, STATUS_USAGE,
                               ["tollenbrix: no dumps to check in .: it holds no .gb, .gbc or "
                                ".sav file"], ["Invalid argument", "0 files"]),
    "header_port_a_file": (["header", "--port", "README.md"], readme_there, STATUS_USAGE,
                           ["tollenbrix: cannot open README.md: not a serial port"],
                           ["ioctl", "no such"]),
    "ports_marks_config_ini": (["ports"], ports_with_config, STATUS_DONE,
                               ["menu port 3 (config.ini index 2)",
                                "; config.ini's port, at 115200 baud\n"], []),
    "help_for_a_new_user": (["--help"], None, STATUS_DONE,
                            ["config.ini", "TOLLENBRIX_COM1 to TOLLENBRIX_COM16", "Rates: 110, 300",
                             "1000000 baud", "Examples:", "  tollenbrix ports ",
                             "  tollenbrix config --port COM3 --baud 57600 ",
                             "  tollenbrix dump-rom --port /dev/ttyUSB0 ", "Exit status: 0 done"],
                            []),
    "baud_help_lists_the_rates": (["restore", "--help"], None, STATUS_DONE,
                                  ["--baud N", "the line's rate: 110, 300, 600, 1200, 2400, 4800, "
                                   "9600, 19200, 38400, 57600, 115200, 128000, 230400, 256000, "
                                   "300000, 350000, 400000, 460800, 500000, 1000000 baud"], []),
}


def said(t, case):
    args, prepare, status, holds, lacks = case
    folder = t.new_folder()
    extra = prepare(t, folder) if prepare else {}
    result = t.command(args + extra.get("args", []), folder=folder, env=extra.get("env"),
                       preexec=extra.get("preexec"))
    expect_status(result, status)
    text = result.stdout + result.stderr
    for words in holds:
        check(words in text, "it does not say %r:\n%s" % (words, text))
    for words in lacks:
        check(words not in text, "it says %r:\n%s" % (words, text))
    # Each failure is one line.
    if status != STATUS_DONE:
        check(result.stderr.count("\n") == 1, "stderr is not one line: %r" % result.stderr)


scenario_table("message_", MESSAGES, said)


@scenario
def message_restore_names_its_steps(t):
    # On a terminal the progress line names the backup, the write and the
    # read-back, and says when it waits for the reader to end a dump.
    reader = t.reader("--header", "SAVED\\r\\n27\\r\\n3\\r\\n2\\r\\n", "--save",
                      write(t.folder, "cart.sav", bytes(8192)))
    folder = t.new_folder()
    write(folder, "mine.sav", bytes(range(256)) * 32)
    result = t.command(["restore", "mine.sav", "--yes"] + t.port_args(reader), folder=folder,
                       terminal=["stderr"])
    expect_status(result, STATUS_DONE)
    expect(lines_of(result.stdout)[-1], "Verified", "the last line")
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", result.stderr)
    if t.wine:
        # Wine's console moves the cursor over spaces of its own: the words only.
        text = text.replace(" ", "")
        for words in ("backup:8192/8192bytes", "write:8192/8192bytes", "read-back:8192/8192bytes",
                      "waitingforthereadertofinish"):
            check(words in text, "stderr lacks %r: %r" % (words, text))
        return
    drawn = [line.rstrip() for line in text.split("\r")[1:]]
    steps = []
    for line in drawn:
        step = line.split(":")[0]
        if not steps or steps[-1] != step:
            steps.append(step)
    expect(steps, ["backup", "write", "read-back"], "the steps the line names, in turn")
    for step in ("backup", "read-back"):
        check("%s: 8192 / 8192 bytes  100%%  waiting for the reader to finish" % step in drawn,
              "the %s does not say it waits: %r" % (step, drawn))
    # The write ends with its last block: nothing to wait for.
    check(not any(line.startswith("write:") and "waiting" in line for line in drawn),
          "the write waits: %r" % drawn)
