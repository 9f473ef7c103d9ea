#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every verb and every option of every verb, as the program's
own --help shows them, is in the manual page and in the bash and zsh
completions the build wrote, and that the completions work: options, verbs,
files, folders only for a DIR, the rates, the ports the listing finds, and
the DATs kept for dat remove.

  docs_check.py PROGRAM DOCS_DIR

--help is CLI11's own account of the declaration, apart from the code that
writes the documents, so a verb or an option that the documents leave out,
or that they show and the program does not take, is caught.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import skips


def help_of(program, path):
    """The verbs, options and arguments that PROGRAM PATH --help lists:
    (verbs, options, arguments), options as {name: value or ""} with every
    name of an option, arguments as names."""
    text = subprocess.run([program] + path + ["--help"], capture_output=True, text=True,
                          check=True).stdout
    verbs, options, arguments = [], {}, []
    section = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][a-z]+:", line) or not line:
            section = line[:-1] or None
            continue
        if section is None or not line.startswith("  ") or line.startswith("   "):
            continue
        words = re.split(r" {2,}", line.strip())[0].split()
        # What an option excludes or needs is no value it takes.
        for mark in ("Excludes:", "Needs:"):
            if mark in words:
                words = words[:words.index(mark)]
        words = [w for w in words if w not in ("...", "REQUIRED")]
        if section == "Subcommands":
            verbs.append(words[0])
        elif section == "Positionals":
            arguments.append(words[0])
        elif section == "Options":
            value = words[1] if len(words) > 1 and words[1] != "..." else ""
            for name in words[0].split(","):
                options[name] = value
    return verbs, options, arguments


def commands_of(program):
    """Every command from the top down: [(path, verbs, options, arguments)]."""
    found, todo = [], [[]]
    while todo:
        path = todo.pop(0)
        verbs, options, arguments = help_of(program, path)
        found.append((path, verbs, options, arguments))
        todo.extend(path + [verb] for verb in verbs)
    return found


def roff_text(roff):
    """The words of roff source, without its escapes."""
    text = roff.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    return re.sub(r"\\f[BIRP]", "", text)


def manual_part(page, path):
    """The text of the manual's part about the verb at path."""
    at = page.find('.SS "%s"\n' % " ".join(path).replace("-", "\\-"))
    if at < 0:
        return None
    end = min([i for i in (page.find("\n.SS ", at + 1), page.find("\n.SH ", at + 1)) if i >= 0]
              or [len(page)])
    return roff_text(page[at:end])


# The verbs whose argument is a DAT kept, not a file.
KEPT_DAT_ARGUMENTS = ["dat remove"]

# The data folder's DATs, beside a file there that is no DAT.
DATS = ["Nintendo - Game Boy (20261201-000000).dat", "other.xml"]


def bash_complete(script, program, words, folder, env):
    """What the bash completion offers for the words (the last one being
    completed), run in folder with env."""
    run = ('source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tollenbrix "$1"; '
           'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", run, script, program] + words[1:], capture_output=True,
                            text=True, cwd=folder, env=env)
    if result.returncode != 0 or result.stderr:
        return ["bash failed: " + result.stderr]
    return sorted(line for line in result.stdout.splitlines() if line)


def zsh_function(page, path):
    """The body of the zsh function that completes the command at path."""
    name = "_tollenbrix" + ("_verb_" + re.sub(r"[^A-Za-z0-9]", "_", " ".join(path))
                            if path else "")
    match = re.search(r"^%s\(\) \{\n(.*?)^\}$" % re.escape(name), page, re.M | re.S)
    return match.group(1) if match else None


def zsh_offers(script, program, function, env):
    """What the zsh completion's function (_tollenbrix_ports, ...) offers,
    with compadd standing in for zsh's own."""
    with open(script) as f:
        functions = f.read().rsplit("\n_tollenbrix ", 1)[0]
    run = ('eval "$1"; compadd() { print -rl -- "${(@P)2}" }; tollenbrix_program=$2; %s'
           % function)
    result = subprocess.run(["zsh", "-fc", run, "zsh", functions, program], capture_output=True,
                            text=True, env=env)
    if result.returncode != 0 or result.stderr:
        return ["zsh failed: " + result.stderr]
    return sorted(line for line in result.stdout.splitlines() if line)


def main():
    program, docs = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []
    with open(os.path.join(docs, "tollenbrix.1")) as f:
        page = f.read()
    bash = os.path.abspath(os.path.join(docs, "tollenbrix.bash"))
    with open(os.path.join(docs, "_tollenbrix")) as f:
        zsh = f.read()
    commands = commands_of(program)
    rates = re.search(r"rate: ([0-9, ]+) baud", subprocess.run(
        [program, "header", "--help"], capture_output=True, text=True).stdout).group(1)
    folder = tempfile.mkdtemp()
    try:
        open(os.path.join(folder, "dump.gb"), "w").close()
        os.mkdir(os.path.join(folder, "roms"))
        os.makedirs(os.path.join(folder, "data", "dats"))
        for name in DATS + ["notes.txt"]:
            open(os.path.join(folder, "data", "dats", name), "w").close()
        # A port that only the listing knows of: the variable names it.
        env = dict(os.environ, TOLLENBRIX_DATA=os.path.join(folder, "data"),
                   TOLLENBRIX_COM3=os.path.join(folder, "reader"))
        listed = subprocess.run([program, "ports", "--json"], capture_output=True, text=True,
                                env=env, check=True).stdout
        ports = sorted(port["name"] for port in json.loads(listed)["ports"])
        if env["TOLLENBRIX_COM3"] not in ports:
            failures.append("tollenbrix ports --json lists %s, not the variable's port" % ports)
        for path, verbs, options, arguments in commands:
            where = "tollenbrix " + " ".join(path) if path else "tollenbrix"
            words = ["tollenbrix"] + path

            # The manual: each verb's part names its verbs, options and arguments.
            if path:
                part = manual_part(page, path)
                if part is None:
                    failures.append("the manual has no part for %s" % where)
                else:
                    for name in verbs + arguments + [o for o in options if o not in ("-h", "--help")]:
                        if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(name), part):
                            failures.append("the manual's part for %s lacks %s" % (where, name))

            # bash: the options after "-", the verbs after nothing, the values.
            def complete(*typed):
                return bash_complete(bash, program, words + list(typed), folder, env)

            offered = complete("-")
            if offered != sorted(options):
                failures.append("bash offers %s after %s -, not %s" % (offered, where,
                                                                       sorted(options)))
            if verbs:
                offered = complete("")
                if offered != sorted(verbs):
                    failures.append("bash offers %s after %s, not its verbs %s" % (
                        offered, where, sorted(verbs)))
            elif " ".join(path) in KEPT_DAT_ARGUMENTS:
                # As typed, and with the backslashes that keep the spaces of a name.
                for typed, expected in (("", DATS), ("Nintendo\\ -\\ G", DATS[:1])):
                    offered = complete(typed)
                    if offered != expected:
                        failures.append("bash offers %s for the DAT of %s %s, not %s"
                                        % (offered, where, typed, expected))
            elif arguments:
                offered = complete("du")
                if offered != ["dump.gb"]:
                    failures.append("bash offers %s for the file of %s du" % (offered, where))
            for name, value in options.items():
                if not value:
                    continue
                # What the value completes with, and what is typed of it.
                typed, expected = {"--baud": ("", rates.split(", ")),
                                   "--port": ("", ports)}.get(name, (
                    ("", []) if value == "N" else ("", ["data", "roms"]) if value == "DIR"
                    else ("du", ["dump.gb"])))
                offered = complete(name, typed)
                if offered != sorted(expected, key=str):
                    failures.append("bash offers %s after %s %s, not %s" % (offered, where, name,
                                                                          expected))

            # zsh: the command's function names each of them.
            body = zsh_function(zsh, path)
            if body is None:
                failures.append("the zsh completion has no function for %s" % where)
                continue
            for name in verbs + [a.lower() for a in arguments] + list(options):
                if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(name), body):
                    failures.append("the zsh completion of %s lacks %s" % (where, name))
            # Its folders, and the DATs kept.
            for name, value in options.items():
                # An option with a short name is given to zsh as {-o,--output}.
                spelled = r"(%s|\{[^}]*(?<![\w-])%s(?![\w-])[^}]*\})" % (re.escape(name),
                                                                       re.escape(name))
                if value == "DIR" and not re.search(spelled + r"'\[[^]]*\]:[^:]*:_files -/'",
                                                    body):
                    failures.append("the zsh completion of %s %s offers no folders" % (where, name))
            if " ".join(path) in KEPT_DAT_ARGUMENTS and ":_tollenbrix_dats'" not in body:
                failures.append("the zsh completion of %s offers no DATs kept" % where)

        absent = []
        if shutil.which("zsh"):
            zsh_script = os.path.join(docs, "_tollenbrix")
            syntax = subprocess.run(["zsh", "-n", zsh_script], capture_output=True, text=True)
            if syntax.returncode != 0:
                failures.append("zsh cannot read the completion: " + syntax.stderr)
            for function, expected in (("_tollenbrix_ports", ports), ("_tollenbrix_dats", DATS)):
                offered = zsh_offers(zsh_script, program, function, env)
                if offered != expected:
                    failures.append("zsh's %s offers %s, not %s" % (function, offered, expected))
        else:
            absent.append(("zsh, which checks the zsh completion,", "zsh"))
    finally:
        shutil.rmtree(folder)
    if shutil.which("man"):
        shown = subprocess.run(["man", "--warnings", "-l", os.path.join(docs, "tollenbrix.1")],
                               capture_output=True, text=True,
                               env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        if shown.returncode != 0 or shown.stderr:
            failures.append("man shows the page with: " + shown.stderr)
    else:
        absent.append(("man, which shows the page,", "man-db"))

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("%d commands and %d options in --help, the manual and both completions"
          % (len(commands), sum(len(c[2]) for c in commands)))
    return skips.missing_all(absent) if absent else 0


if __name__ == "__main__":
    sys.exit(main())
