#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what the build installs and the Debian package made of it.

  package_test.py layout BUILD_DIR   cmake --install into a scratch prefix
  package_test.py deb BUILD_DIR      cpack's Debian package: its name, fields
                                     and lintian's verdict, then installed
                                     into this machine with dpkg -i, used
                                     and removed again (root only)

Exits 77 (skipped) with a line saying why when it cannot run here: without
root, or with a tollenbrix package installed already; and when a tool that
scripts/install-deps installs is missing, except in CI, where that fails
(tests/skips.py).
"""

import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

import skips
VERSION = "1.7"

# What goes where, below the prefix.
LAYOUT = ["bin/tollenbrix", "share/man/man1/tollenbrix.1.gz",
          "share/bash-completion/completions/tollenbrix", "share/zsh/vendor-completions/_tollenbrix",
          "share/doc/tollenbrix/README.md", "share/doc/tollenbrix/guide.md",
          "share/doc/tollenbrix/README.Debian",
          "share/doc/tollenbrix/copyright", "share/doc/tollenbrix/changelog.Debian.gz"]


class Failed(Exception):
    pass


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def expect_run(args, **kwargs):
    """Runs args; returns its standard output, or fails with what it said."""
    result = run(args, **kwargs)
    if result.returncode != 0:
        raise Failed("%s: status %d\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                              result.stderr))
    return result.stdout


def check(condition, message):
    if not condition:
        raise Failed(message)


def layout(build):
    prefix = tempfile.mkdtemp()
    try:
        expect_run(["cmake", "--install", build, "--prefix", prefix])
        for path in LAYOUT:
            check(os.path.isfile(os.path.join(prefix, path)), "cmake --install puts no " + path)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        check(installed == sorted(LAYOUT), "cmake --install puts %s" % installed)
        version = expect_run([os.path.join(prefix, "bin/tollenbrix"), "--version"])
        check(version == "tollenbrix %s\n" % VERSION, "the installed program says %r" % version)
        with gzip.open(os.path.join(prefix, "share/man/man1/tollenbrix.1.gz"), "rt") as f:
            check(f.read().startswith(".TH TOLLENBRIX 1 "), "the manual page is no page")
    finally:
        shutil.rmtree(prefix)
    print("cmake --install puts the %d files in place" % len(LAYOUT))


def dpkg(args):
    """Runs dpkg, waiting while another program (apt) holds its lock."""
    deadline = time.monotonic() + 600
    while True:
        result = run(["dpkg"] + args)
        if result.returncode == 0:
            return result.stdout
        if "lock" not in result.stderr or time.monotonic() > deadline:
            raise Failed("dpkg %s: %s%s" % (" ".join(args), result.stdout, result.stderr))
        time.sleep(2)


def package(build):
    if os.geteuid() != 0:
        return skips.skip("the package test installs the package into this machine with "
                          "dpkg -i, which needs root")
    if run(["dpkg-query", "-W", "-f", "${Status}", "tollenbrix"]).stdout.endswith(" installed"):
        return skips.skip("a tollenbrix package is installed on this machine already, and the "
                          "test would replace it")
    absent = []
    folder = tempfile.mkdtemp()
    try:
        expect_run(["cpack", "-G", "DEB", "-B", folder, "--config",
                    os.path.join(build, "CPackConfig.cmake")], cwd=build)
        debs = [n for n in os.listdir(folder) if n.endswith(".deb")]
        arch = expect_run(["dpkg", "--print-architecture"]).strip()
        check(debs == ["tollenbrix_%s-1_%s.deb" % (VERSION, arch)], "cpack made %s" % debs)
        deb = os.path.join(folder, debs[0])
        fields = expect_run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"])
        check(re.search(r"^Version: %s-1$" % re.escape(VERSION), fields, re.M), fields)
        # dpkg-shlibdeps's: the libraries the program links, with their versions.
        for library in ("libc6 (>=", "libssl3 (>=", "zlib1g (>=", "libstdc++6 (>="):
            check(library in fields, "Depends lacks %s: %s" % (library, fields))
        listing = expect_run(["dpkg-deb", "-c", deb])
        for path in LAYOUT:
            check("./usr/" + path in listing, "the package lacks /usr/" + path)
        tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True,
                              check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tree)) as files:
            readme = files.extractfile("./usr/share/doc/tollenbrix/README.Debian").read().decode()
            copyright = files.extractfile("./usr/share/doc/tollenbrix/copyright").read().decode()
        check("udev" in readme and "dialout" in readme, "README.Debian gives no udev hint")
        check_copyright(copyright)
        maintainer = expect_run(["dpkg-deb", "-f", deb, "Maintainer"])
        check(maintainer.startswith("The Tollenbrix authors <"), "Maintainer: " + maintainer)
        absent += lint(deb)
        installed = False
        try:
            dpkg(["-i", deb])
            installed = True
            absent += use_installed()
        finally:
            if installed or run(["dpkg-query", "-W", "tollenbrix"]).returncode == 0:
                dpkg(["--purge", "tollenbrix"])
        check(not os.path.exists("/usr/bin/tollenbrix"), "dpkg --purge left /usr/bin/tollenbrix")
    finally:
        shutil.rmtree(folder)
    print("the package installs, works and goes again")
    return skips.missing_all(absent) if absent else 0


# The libraries compiled into the program and their licences, as the
# copyright file's paragraphs name them in their Files and License fields.
COMPILED_IN = [("CLI/*", "BSD-3-Clause"), ("nlohmann/*", "MIT"),
               ("third_party/sqlite/*", "public-domain")]


def paragraphs(text):
    """The paragraphs of a file of Debian control fields: a dict each, the
    lines that go on a field joined to it by line feeds."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and name is not None:
                fields[name] += "\n" + line.strip()
                continue
            match = re.match(r"([A-Za-z-]+):\s?(.*)$", line)
            check(match is not None, "the copyright file has a line of no field: %r" % line)
            name = match.group(1)
            fields[name] = match.group(2)
        found.append(fields)
    return found


def check_copyright(text):
    """Fails unless the copyright file is in the machine-readable format, with
    the program's own licence for its files, a paragraph for each library
    compiled in, and the text of each licence it names, once."""
    header, *rest = paragraphs(text)
    check(header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/"
          "1.0/", "the copyright file has no Format of the machine-readable format")
    files = {p["Files"]: p for p in rest if "Files" in p}
    own = files.get("*", {})
    check(own.get("Copyright") == "2026 The Tollenbrix authors" and own.get("License") == "MIT",
          "the copyright file's Files: * is %r" % own)
    for pattern, licence in COMPILED_IN:
        check(files.get(pattern, {}).get("License") == licence,
              "the copyright file has no Files: %s under %s" % (pattern, licence))
    texts = [p["License"].split("\n", 1) for p in rest if "Files" not in p]
    for paragraph in files.values():
        check(paragraph.get("Copyright"), "a paragraph has no Copyright: %r" % paragraph)
        named = [t for t in texts if t[0] == paragraph.get("License")]
        check(len(named) == 1 and len(named[0]) == 2 and len(named[0][1]) > 300,
              "the copyright file holds %d texts of the licence %s" % (len(named),
                                                                     paragraph.get("License")))


def lint(deb):
    """Fails on what lintian finds wrong with the package. Returns what is
    missing to check it: [] or lintian's (what, package)."""
    if not shutil.which("lintian"):
        return [("lintian, which checks the package,", "lintian")]
    result = run(["lintian", deb])
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWI]: ", line)]
    for tag in tags:
        print("lintian: " + tag)
    errors = [tag for tag in tags if tag.startswith("E: ") or
              (tag.startswith("W: ") and "copyright" in tag)]
    check(not errors and result.returncode in (0, 1), "lintian finds errors:\n%s%s"
          % (result.stdout, result.stderr))
    return []


def use_installed():
    """Fails when the installed program, its manual or its completions do not
    work. Returns what is missing to check them, as (what, package) pairs."""
    absent = []
    version = expect_run(["tollenbrix", "--version"], env=dict(os.environ, PATH="/usr/bin:/bin"))
    check(version == "tollenbrix %s\n" % VERSION, "the installed program says %r" % version)
    shown = run(["man", "--warnings", "-l", "/usr/share/man/man1/tollenbrix.1.gz"],
                env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
    check(shown.returncode == 0 and not shown.stderr and "EXIT STATUS" in shown.stdout
          and "TOLLENBRIX_COM1" in shown.stdout, "man -l: %s%s" % (shown.stdout[:500], shown.stderr))
    complete_line = expect_run(["bash", "-c", "source /usr/share/bash-completion/completions/tollenbrix; "
                                  "complete -p tollenbrix"])
    check(complete_line == "complete -F _tollenbrix tollenbrix\n", "complete -p says %r" % complete_line)
    loader = "/usr/share/bash-completion/bash_completion"
    if not os.path.exists(loader):
        absent.append(("bash-completion (%s)" % loader, "bash-completion"))
    else:
        # bash-completion finds it by the command's name, as a shell does at the first Tab.
        complete_line = expect_run(["bash", "-c", ". %s; _completion_loader tollenbrix; complete -p "
                                      "tollenbrix" % loader])
        check("_tollenbrix tollenbrix" in complete_line, "bash-completion loads %r" % complete_line)
    if not shutil.which("zsh"):
        absent.append(("zsh", "zsh"))
    else:
        found = expect_run(["zsh", "-fc", "autoload -Uz compinit; compinit -u -D; "
                            "print -r -- $_comps[tollenbrix]"])
        check(found == "_tollenbrix\n", "zsh's compinit finds %r for tollenbrix" % found)
    return absent


def main():
    mode, build = sys.argv[1], os.path.abspath(sys.argv[2])
    try:
        if mode == "layout":
            layout(build)
            return 0
        return package(build)
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
