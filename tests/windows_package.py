#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Windows program and its package: the program imports only DLLs
that come with Windows, and the zip holds it, an example config.ini, the
how-to text, the manual as plain text, the file that starts the page, the
licence and the notices of the libraries linked into the program, each with
its licence's text.

  windows_package.py OBJDUMP EXE ZIP
"""

import shutil
import subprocess
import sys
import zipfile

import skips

# Windows' own DLLs; anything else would have to be shipped beside the program.
# Winsock (ws2_32, mswsock) serves the page, the shell (shell32) opens its browser.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "setupapi.dll", "bcrypt.dll", "ws2_32.dll", "mswsock.dll", "shell32.dll"}


# The manual's sections, as its page heads them.
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "THE MENU", "VERBS", "PORTS", "CONFIG.INI",
            "ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES"]


def manual_faults(data):
    """What is wrong with the manual's text: no text Notepad shows as it is
    (not ASCII, or with a terminal's overstrikes), or a section missing."""
    if any(b > 0x7F for b in data) or b"\b" in data or b"\x1b" in data:
        return ["MANUAL.txt is not plain ASCII text"]
    lines = data.decode().splitlines()
    return ["MANUAL.txt has no section %s" % name for name in SECTIONS if name not in lines]


# The libraries whose code tollenbrix.exe holds, as THIRD-PARTY.txt names
# them, and their licences: the headers compiled in, and what -static links.
LINKED = [("CLI11", "BSD-3-Clause"), ("JSON for Modern C++", "MIT"), ("zlib", "Zlib"),
          ("Boost.Asio and Boost.Beast", "BSL-1.0"), ("The mingw-w64 runtime", "ZPL-2.1"),
          ("gdtoa", "Lucent"), ("strtodnrp", "David-Gay"), ("SQLite 3.53.2", "public-domain")]


def notices_faults(text, licence):
    """What THIRD-PARTY.txt lacks: a library linked in, or the text of a
    licence under its heading; and whether LICENSE.txt is the project's."""
    faults = []
    lines = text.splitlines()
    for name, licence_name in LINKED:
        at = [i for i, line in enumerate(lines) if line.startswith(name + ",")]
        if not at or "  Licence: %s" % licence_name not in lines[at[0]:at[0] + 5]:
            faults.append("THIRD-PARTY.txt has no notice of %s under %s" % (name, licence_name))
        heading = "%s\n%s\n\n" % (licence_name, "-" * len(licence_name))
        if heading not in text or len(text.split(heading, 1)[1].split("\n\n\n")[0]) < 300:
            faults.append("THIRD-PARTY.txt has no text of the licence %s" % licence_name)
    if "Copyright (c) 2026 The Tollenbrix authors" not in licence or "MIT" not in licence:
        faults.append("LICENSE.txt is not the MIT licence of the Tollenbrix authors")
    return faults


def gui_faults(data):
    """What is wrong with the file that starts the page: cmd.exe reads CR LF
    lines; it must start the program beside it with gui, whatever folder
    the double-click starts it in."""
    faults = []
    if b"\n" in data.replace(b"\r\n", b""):
        faults.append("Tollenbrix GUI.cmd has lines not ended by CR LF")
    if b'"%~dp0tollenbrix.exe" gui' not in data:
        faults.append("Tollenbrix GUI.cmd does not start the tollenbrix.exe beside it with gui")
    return faults


def main():
    objdump, exe, package = sys.argv[1:4]
    if shutil.which(objdump) is None:
        return skips.missing(objdump, "binutils-mingw-w64-x86-64")
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True)
    dlls = {line.split("DLL Name:")[1].strip().lower()
            for line in dump.stdout.splitlines() if "DLL Name:" in line}
    failures = []
    if not dlls:
        failures.append("no imports found in %s" % exe)
    if dlls - SYSTEM_DLLS:
        failures.append("imports DLLs that Windows lacks: %s" % ", ".join(sorted(dlls - SYSTEM_DLLS)))

    with zipfile.ZipFile(package) as z:
        names = set(z.namelist())
        expected = {"tollenbrix.exe", "config.ini", "README.txt", "MANUAL.txt", "LICENSE.txt",
                    "THIRD-PARTY.txt", "Tollenbrix GUI.cmd"}
        if names != expected:
            failures.append("the package holds %s, not %s" % (sorted(names), sorted(expected)))
        else:
            with open(exe, "rb") as f:
                if z.read("tollenbrix.exe") != f.read():
                    failures.append("the packaged program is not the one built")
            if z.read("config.ini") != b"0\r\n57600\r\n":
                failures.append("config.ini is not the first port at 57600 baud")
            failures += manual_faults(z.read("MANUAL.txt"))
            failures += notices_faults(z.read("THIRD-PARTY.txt").decode(),
                                       z.read("LICENSE.txt").decode())
            failures += gui_faults(z.read("Tollenbrix GUI.cmd"))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
