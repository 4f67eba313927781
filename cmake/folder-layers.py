#!/usr/bin/env python3
"""Checks that the folders of src/ keep their layers: a source or header includes headers of its
own folder and of folders declared before it (lower layers) only, never of a folder declared after
it. The order is the build's folder list (MV_FOLDERS), passed on the command line, lowest first.

A file belongs to the deepest listed folder that holds it; an include "A/B/C.h" belongs to the
deepest listed folder that "A/B" lies in. Exit status 0 when every include keeps to the layers,
1 with one line per include that does not.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def owner(path, folders):
    best = None
    for f in folders:
        if path == f or path.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def main():
    if len(sys.argv) < 3:
        print("usage: folder-layers.py SOURCE_DIR FOLDER...", file=sys.stderr)
        return 2
    src = os.path.join(sys.argv[1], "src")
    folders = sys.argv[2:]
    rank = {f: i for i, f in enumerate(folders)}
    problems = []
    for root, _, files in os.walk(src):
        rel = os.path.relpath(root, src)
        mine = owner(rel, folders)
        if mine is None:
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for number, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    theirs = owner(os.path.dirname(m.group(1)), folders)
                    if theirs is not None and rank[theirs] > rank[mine]:
                        problems.append(f"src/{rel}/{name}:{number}: {mine} includes {m.group(1)} "
                                        f"of {theirs}, a layer above it")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
