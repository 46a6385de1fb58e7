#!/usr/bin/env python3
"""Checks the includes of the rooms of platform/ and desktop/ against the
tables of platform/README.md and desktop/README.md.

- A file of a room includes only headers of its own room and of the rooms
  that the table lets it use; nothing in platform/ includes the folders
  above it.
- A Qt header (named Qt*.h or *_qt.h, or including a Qt or another Qt
  header) is included only by *_qt.cpp files and other Qt headers: never by
  the rest of a room, nor by engine/, common/ or documents/.

Usage: check-rooms.py [TOP]   (TOP: the top folder, default the checkout)
Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

ABOVE = ("engine", "common", "documents", "scripting", "calc", "desktop", "comms", "diagnostics", "app", "tools")
NO_QT = ("engine", "common", "documents")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def read_rooms(top, folder="platform"):
    """The table of <folder>/README.md: room -> set of rooms it may use."""
    rooms = {}
    with open(os.path.join(top, folder, "README.md"), encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) != 3 or not line.lstrip().startswith("|"):
                continue
            room, _, uses = cells
            if room in ("room", "") or set(room) <= set("-"):
                continue
            rooms[room] = {u.strip() for u in uses.split(",") if u.strip()}
    return rooms


def sources(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".h", ".cpp", ".inc")):
                yield os.path.join(root, name)


def includes(path):
    with open(path, encoding="latin-1") as f:
        return INCLUDE.findall(f.read())


def qt_headers(top):
    """Project headers (relative to TOP) that are Qt headers."""
    headers = {}
    for folder in ("platform",) + ABOVE:
        for path in sources(os.path.join(top, folder)):
            if path.endswith(".h"):
                headers[os.path.relpath(path, top)] = includes(path)
    qt = {h for h in headers if os.path.basename(h).startswith("Qt") or h.endswith("_qt.h")}
    qt |= {h for h, inc in headers.items() if any(k == "<" and re.match(r"Q[tA-Z]", n) for k, n in inc)}
    grown = True
    while grown:
        more = {h for h, inc in headers.items() if h not in qt and any(k == '"' and n in qt for k, n in inc)}
        grown = bool(more)
        qt |= more
    return qt


def check_table(top, folder, rooms):
    """A fault for each room folder that the table of <folder>/README.md
    does not list, and each listed room without its folder."""
    faults = []
    base = os.path.join(top, folder)
    present = {d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))}
    for room in sorted(present - rooms.keys()):
        faults.append(f"{folder}/{room}/: a room that {folder}/README.md does not list")
    for room in sorted(rooms.keys() - present):
        faults.append(f"{folder}/README.md: room {room} has no folder")
    for room in sorted(rooms):
        for used in sorted(rooms[room] - rooms.keys()):
            faults.append(f"{folder}/README.md: room {room} may use {used}, which the table does not list")
    return faults, present


def check_desktop(top):
    """The desktop's rooms: a room includes only its own headers and those
    of the rooms it may use; no file stands outside a room."""
    rooms = read_rooms(top, "desktop")
    if not rooms:
        return ["desktop/README.md: no table of rooms found"]
    faults, present = check_table(top, "desktop", rooms)
    desktop = os.path.join(top, "desktop")
    for name in sorted(os.listdir(desktop)):
        if name.endswith((".h", ".cpp", ".inc")):
            faults.append(f"desktop/{name}: a file outside the rooms of desktop/README.md")
    for room in sorted(rooms.keys() & present):
        allowed = rooms[room] | {room}
        for path in sources(os.path.join(desktop, room)):
            rel = os.path.relpath(path, top)
            for kind, name in includes(path):
                parts = name.split("/")
                if kind != '"' or parts[0] != "desktop":
                    continue
                if len(parts) < 3 or parts[1] not in allowed:
                    faults.append(f"{rel}: includes {name}, but room {room} may use only {', '.join(sorted(allowed))}")
    return faults


def check(top):
    faults = []
    rooms = read_rooms(top)
    if not rooms:
        return ["platform/README.md: no table of rooms found"]
    faults, present = check_table(top, "platform", rooms)
    platform = os.path.join(top, "platform")
    qt = qt_headers(top)

    def is_qt_file(path):
        return path.endswith("_qt.cpp") or os.path.relpath(path, top) in qt

    for room in sorted(rooms.keys() & present):
        allowed = rooms[room] | {room}
        for path in sources(os.path.join(platform, room)):
            rel = os.path.relpath(path, top)
            for kind, name in includes(path):
                if kind != '"':
                    continue
                parts = name.split("/")
                if parts[0] == "platform" and len(parts) > 2 and parts[1] not in allowed:
                    faults.append(f"{rel}: includes {name}, but room {room} may use only {', '.join(sorted(allowed))}")
                elif parts[0] in ABOVE:
                    faults.append(f"{rel}: includes {name}, from a folder above platform/")
                if name in qt and not is_qt_file(path):
                    faults.append(f"{rel}: includes the Qt header {name} outside a *_qt.cpp file")
    for folder in NO_QT:
        for path in sources(os.path.join(top, folder)):
            if is_qt_file(path):
                continue
            for kind, name in includes(path):
                if name in qt or (kind == "<" and re.match(r"Q[tA-Z]", name)):
                    faults.append(f"{os.path.relpath(path, top)}: includes the Qt header {name} outside a *_qt.cpp file")
    if os.path.isdir(os.path.join(top, "desktop")):
        faults += check_desktop(top)
    return faults


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(os.path.abspath(top))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-rooms: {len(faults)} fault(s)")
        return 1
    print("check-rooms: the includes follow the rooms of platform/README.md and desktop/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
