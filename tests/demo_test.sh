#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's demo command: with 0, 1 and 4 typed, it shows the demo
# cartridge's header, dumps its ROM, verifies the dump as good, and leaves
# the dumps out of the source tree.
set -euo pipefail
src=$1
out=$(printf '0\n1\n4\n' | "$src/run-demo" 2>&1)
grep -qx 'Game title... TOLLENBRIX DEMO' <<<"$out" || { echo "$out"; exit 1; }
grep -qx 'MBC type... MBC1+RAM+BATTERY' <<<"$out" || { echo "$out"; exit 1; }
grep -qx 'TOLLENBRIX DEMO.gb' <<<"$out" || { echo "$out"; exit 1; }
grep -qx 'Good dump' <<<"$out" || { echo "$out"; exit 1; }
folder=$(sed -n 's/^The dumps are in //p' <<<"$out")
[ -d "$folder" ] && [ "${folder#"$src"}" = "$folder" ] || { echo "no scratch folder: $out"; exit 1; }
rm -rf "$folder"
