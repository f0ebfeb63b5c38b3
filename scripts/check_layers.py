#!/usr/bin/env python3
"""Fails when a file under vantrel/ includes a file of a higher layer.

The layers, lowest first, are described in ARCHITECTURE.md; this list is the
machine-readable copy. A file may include files of its own room and of rooms
in lower layers; two rooms in the same layer may not include each other.
`--graph` prints the room-to-room include edges instead of checking.
"""
import os
import re
import sys

# (room, layer, path prefix). The first matching prefix names a file's room,
# so exact files come before their folder. A file in no room is a fault, so
# nothing new lands in vantrel/core/ beside the public header.
ROOMS = [
    ("api", 1, "vantrel/core/vantrel.h"),
    ("platform", 0, "vantrel/platform/"),
    ("base", 2, "vantrel/core/base/"),
    ("util", 3, "vantrel/util/"),
    ("sampling", 4, "vantrel/sampling/"),
    ("properties", 4, "vantrel/properties/"),
    ("viewer", 5, "vantrel/viewer/"),
    ("assembly", 6, "vantrel/core/assembly/"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"(vantrel/[^"]+)"', re.M)


def room_of(path):
    for room, layer, prefix in ROOMS:
        if path == prefix or (prefix.endswith("/") and path.startswith(prefix)):
            return room, layer
    return None, None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(sys.argv) > 2 and sys.argv[1] == "--root":
        root = sys.argv[2]
        del sys.argv[1:3]
    show_graph = "--graph" in sys.argv[1:]
    edges = {}
    faults = []
    for folder, _, files in os.walk(os.path.join(root, "vantrel")):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            room, layer = room_of(path)
            if room is None:
                faults.append(f"{path}: in no room; add its folder to scripts/check_layers.py and ARCHITECTURE.md")
                continue
            with open(os.path.join(root, path), encoding="utf-8") as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                to_room, to_layer = room_of(included)
                if to_room is None:
                    faults.append(f"{path}: includes {included}, which is in no room")
                    continue
                if to_room == room:
                    continue
                edges.setdefault((room, to_room), []).append(f"{path} -> {included}")
                if to_layer >= layer:
                    faults.append(f"{path} ({room}) includes {included} ({to_room}): not a lower layer")
    if show_graph:
        for (a, b), uses in sorted(edges.items()):
            print(f"{a} -> {b} ({len(uses)})")
        return 0
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) outside the layer order (ARCHITECTURE.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
