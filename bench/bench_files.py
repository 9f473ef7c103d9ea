# SPDX-License-Identifier: MIT
"""Files the benchmarks share: the DAT of a large collection, in the shapes
No-Intro (Logiqx XML) and the libretro database (clrmamepro text) write,
with the given ROMs among made-up games."""

import hashlib
import random
import zlib

DAT_HEAD = ('<?xml version="1.0"?>\n'
            '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
            '"http://www.logiqx.com/Dats/datafile.dtd">\n'
            "<datafile>\n\t<header>\n\t\t<name>Nintendo - Game Boy</name>\n"
            "\t\t<description>Nintendo - Game Boy</description>\n"
            "\t\t<version>20261220-000000</version>\n\t</header>\n")

CLRMAMEPRO_HEAD = ('clrmamepro (\n\tname "Nintendo - Game Boy"\n'
                   '\tdescription "Nintendo - Game Boy"\n\tversion 20261220-000000\n)\n\n')


def game_entry(name, size, digests):
    """One game of an XML DAT, its values as the DAT writes them."""
    values = "".join(' %s="%s"' % pair for pair in digests)
    return ('\t<game name="%s">\n\t\t<description>%s</description>\n'
            '\t\t<rom name="%s.gb" size="%d"%s status="verified"/>\n'
            '\t</game>\n' % (name, name, name, size, values))


def clrmamepro_entry(name, size, digests):
    """One game of a clrmamepro DAT: the same values, its names without XML's entities."""
    name = name.replace("&amp;", "&")
    values = "".join(" %s %s" % (key, value.upper() if key != "md5" else value)
                     for key, value in digests)
    return ('game (\n\tname "%s"\n\tdescription "%s"\n\trom ( name "%s.gb" size %d%s )\n)\n\n'
            % (name, name, name, size, values))


def collection_dat(entries, known, sha256=False, clrmamepro=False):
    """A DAT of entries games as bytes; known maps an entry's index to the
    (name, bytes) of a ROM that stands there, the others are made up. Each
    gives its CRC32, MD5 and SHA-1, and its SHA-256 too with sha256."""
    rng = random.Random(7)
    games = []
    entry = clrmamepro_entry if clrmamepro else game_entry
    for n in range(entries):
        if n in known:
            name, rom = known[n]
            size = len(rom)
            digests = [("crc", "%08x" % zlib.crc32(rom)), ("md5", hashlib.md5(rom).hexdigest()),
                       ("sha1", hashlib.sha1(rom).hexdigest())]
            if sha256:
                digests.append(("sha256", hashlib.sha256(rom).hexdigest()))
        else:
            name = "Game %05d &amp; Friends (Europe) (En,Fr,De)" % n
            size = 32768 << rng.randrange(9)
            digests = [("crc", "%08x" % rng.getrandbits(32)), ("md5", "%032x" % rng.getrandbits(128)),
                       ("sha1", "%040x" % rng.getrandbits(160))]
            if sha256:
                digests.append(("sha256", "%064x" % rng.getrandbits(256)))
        games.append(entry(name, size, digests))
    if clrmamepro:
        return (CLRMAMEPRO_HEAD + "".join(games)).encode()
    return (DAT_HEAD + "".join(games) + "</datafile>\n").encode()
