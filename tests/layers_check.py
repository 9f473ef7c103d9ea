#!/usr/bin/env python3
"""Checks that the includes between the program's folders point one way.

  layers_check.py SOURCE_DIR

Every quoted include of a file in a layer's folder must name a header of
the same folder or of a folder below it; a header that a folder keeps to
itself is included nowhere else. Prints each include that breaks the rule
and exits 1 when there is one.
"""

import os
import re
import sys

# Each folder and the folders it may include from, from the bottom up.
BELOW = {
    "cartridge": [],
    "rs232": [],
    "host": [],
    "link": ["host", "rs232", "cartridge"],
    "menu": ["link", "host", "rs232", "cartridge"],
    "verbs": ["link", "host", "rs232", "cartridge"],
    "app": ["menu", "verbs", "host"],
    "reader": ["cartridge"],
}

# Headers for their own folder only.
PRIVATE = {"rs232_port.h", "rs232_diagnose.h", "rs232_ports_list.h", "rs232_ports_posix.h",
           "rs232_posix_speed.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    top = sys.argv[1]
    home = {}
    for folder in BELOW:
        for name in os.listdir(os.path.join(top, folder)):
            if name.endswith(".h"):
                home[name] = folder
    broken = []
    for folder, below in BELOW.items():
        for name in sorted(os.listdir(os.path.join(top, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(top, folder, name)) as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                where = home.get(header)
                place = "%s/%s" % (folder, name)
                if where is None:
                    broken.append("%s includes %s, which no layer has" % (place, header))
                elif where != folder and where not in below:
                    broken.append("%s includes %s/%s: %s may include only %s" % (
                        place, where, header, folder, ", ".join(below) or "its own headers"))
                elif where != folder and header in PRIVATE:
                    broken.append("%s includes %s/%s, which is for %s/ alone" % (
                        place, where, header, where))
    for line in broken:
        print(line)
    if not broken:
        print("the includes of %d folders point one way" % len(BELOW))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
