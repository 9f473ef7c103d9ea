# SPDX-License-Identifier: MIT
"""Files the benchmarks share: the DAT of a large collection, in the shape
No-Intro writes, with the given ROMs among made-up games."""

import hashlib
import random
import zlib

DAT_HEAD = ('<?xml version="1.0"?>\n'
            '<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
            '"http://www.logiqx.com/Dats/datafile.dtd">\n'
            "<datafile>\n\t<header>\n\t\t<name>Nintendo - Game Boy</name>\n"
            "\t\t<description>Nintendo - Game Boy</description>\n"
            "\t\t<version>20261220-000000</version>\n\t</header>\n")


def game_entry(name, size, crc, md5, sha1):
    """One game of the DAT, its values as the DAT writes them."""
    return ('\t<game name="%s">\n\t\t<description>%s</description>\n'
            '\t\t<rom name="%s.gb" size="%d" crc="%s" md5="%s" sha1="%s" status="verified"/>\n'
            '\t</game>\n' % (name, name, name, size, crc, md5, sha1))


def collection_dat(entries, known):
    """A DAT of entries games as bytes; known maps an entry's index to the
    (name, bytes) of a ROM that stands there, the others are made up."""
    rng = random.Random(7)
    games = []
    for n in range(entries):
        if n in known:
            name, rom = known[n]
            games.append(game_entry(name, len(rom), "%08x" % zlib.crc32(rom),
                                    hashlib.md5(rom).hexdigest(), hashlib.sha1(rom).hexdigest()))
        else:
            games.append(game_entry("Game %05d &amp; Friends (Europe) (En,Fr,De)" % n,
                                    32768 << rng.randrange(9), "%08x" % rng.getrandbits(32),
                                    "%032x" % rng.getrandbits(128),
                                    "%040x" % rng.getrandbits(160)))
    return (DAT_HEAD + "".join(games) + "</datafile>\n").encode()
