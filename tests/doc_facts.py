# SPDX-License-Identifier: MIT
"""Checks that the README and the user's guide, and the manual page, say
the same facts where they overlap, and say them as the program has them.

  doc_facts.py SOURCE_DIR PROGRAM MANUAL

Each fact is a pair of phrases (or one) that one sentence of the user's
documents (README.md and docs/guide.md) and one sentence of the manual
(MANUAL, the page the build wrote, as groff shows it) must both hold. Where the program
has the fact as a number (the waits of link/protocol.h, the default rate of
link/settings.h) or a list (the rates, from its --help), the phrase is
made from it, so that a change of the program that the documents miss is
caught. Exit status: 0, 1 with the facts missing, 77 without groff (a
failure in CI: tests/skips.py).
"""

import os
import re
import shutil
import subprocess
import sys

import skips


def constants(path):
    """The values of the enum constants of a header: NAME = EXPRESSION,
    where the expression is a number or uses the constants before it."""
    values = {}
    with open(path) as f:
        for name, expression in re.findall(r"\b([A-Z][A-Z0-9_]+) = ([^,\n}]+?) *[,}]", f.read()):
            values[name] = eval(expression, {"__builtins__": {}}, dict(values))
    return values


def duration(ms):
    """A wait as the documents write it: 100 ms, 2.45 s, 10 s."""
    return "%d ms" % ms if ms < 1000 else "%g s" % (ms / 1000)


def text_of(markdown):
    """The words of Markdown, without its marks, in one line."""
    return re.sub(r"\s+", " ", re.sub(r"[`*|]", "", markdown))


def one_sentence(text, first, second):
    """Whether one sentence of text holds both phrases, or the first alone
    when second is None (a dot that no space follows ends no sentence:
    2.45, .local)."""
    if second is None:
        return first in text
    inside = r"(?:[^.]|\.(?!\s))*?"
    a, b = re.escape(first), re.escape(second)
    return re.search(r"%s%s%s|%s%s%s" % (a, inside, b, b, inside, a), text) is not None


def facts(source, program):
    """The facts: (what, phrase, phrase)."""
    protocol = constants(os.path.join(source, "link", "protocol.h"))
    settings = constants(os.path.join(source, "link", "settings.h"))
    shown = subprocess.run([program, "header", "--help"], capture_output=True, text=True).stdout
    rates = re.search(r"rate: ([0-9, ]+) baud", shown).group(1)
    return [
        ("the silence that ends a dump where no size is known",
         duration(protocol["READER_SILENCE_MS"]), "no size is known"),
        ("the early end of the verbs' dumps at the header's size",
         duration(protocol["READER_EARLY_END_MIN_MS"]), "header's size"),
        ("the pause waited out before the header's size has come",
         duration(protocol["READER_STALL_MS"]), "pause"),
        ("the port and rate without config.ini",
         "first port", "%d baud" % settings["DEFAULT_BAUD"]),
        ("the rates a port takes", rates, None),
        ("the variables of the menu's ports", "TOLLENBRIX_COM1", "TOLLENBRIX_COM16"),
        ("the data folder", "TOLLENBRIX_DATA", "XDG_DATA_HOME"),
        ("the data folder on Windows", "APPDATA", "Tollenbrix"),
        ("the threads of a verify", "--threads", "one thread a core"),
        ("exit status 1", "1", "doubtful or bad"),
        ("exit status 2", "2", "usage error"),
    ]


def main():
    source, program, manual = sys.argv[1:4]
    if shutil.which("groff") is None:
        return skips.missing("groff, which shows the manual as text,", "groff-base")
    shown = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", manual],
                           capture_output=True, text=True, check=True).stdout
    documents = {"the manual": re.sub(r"\s+", " ", shown)}
    user = ""
    for name in ("README.md", os.path.join("docs", "guide.md")):
        with open(os.path.join(source, name)) as f:
            user += text_of(f.read()) + " "
    documents["the README and the guide"] = user
    missing = ["%s: not in %s (one sentence with %r and %r)" % (what, where, first, second)
               for what, first, second in facts(source, program)
               for where, text in documents.items() if not one_sentence(text, first, second)]
    for line in missing:
        print("FAILED " + line)
    if missing:
        return 1
    print("the README, the guide and the manual say the %d facts alike" % len(facts(source,
                                                                                    program)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
