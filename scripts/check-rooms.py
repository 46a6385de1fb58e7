#!/usr/bin/env python3
"""Checks the includes of the top folders against the layer table of
ARCHITECTURE.md, and those of the rooms of platform/ and desktop/ against the
tables of platform/README.md and desktop/README.md.

- A file of a top folder includes only its own folder and the folders that
  the layer table of ARCHITECTURE.md lets it include (the folders below it).
- Above platform/, no file includes a header of the operating system
  (unistd.h, sys/..., fcntl.h, pthread.h, ...), and outside platform/ and
  documents/ no file includes a libxml2 or libxslt header, except the files
  listed in the table of exceptions of ARCHITECTURE.md, each with its reason.
- Every path that ARCHITECTURE.md names in backticks exists.
- A file of a room includes only headers of its own room and of the rooms
  that the table lets it use; nothing in platform/ includes the folders
  above it.
- A Qt header (named Qt*.h or *_qt.h, or including a Qt or another Qt
  header) is included only by *_qt.cpp files and other Qt headers: never by
  the rest of a room, nor by engine/, common/ or documents/.

Usage: check-rooms.py [TOP]   (TOP: the top folder, default the checkout)
Prints each fault and exits 1 when there is one.
"""
import fnmatch
import glob
import os
import re
import sys

# Headers of the operating system (POSIX and Linux); those of the C and C++
# standard libraries (errno.h, cerrno) and of the compiler's runtime
# (cxxabi.h, unwind.h) are not among them.
OS_HEADERS = {
    "unistd.h", "fcntl.h", "dlfcn.h", "pthread.h", "signal.h", "poll.h", "dirent.h", "netdb.h", "pwd.h",
    "grp.h", "termios.h", "malloc.h", "spawn.h", "sched.h", "semaphore.h", "syslog.h", "ifaddrs.h",
    "link.h", "execinfo.h", "ucontext.h", "mntent.h", "utmp.h", "wordexp.h", "glob.h",
}
OS_FOLDERS = ("sys/", "netinet/", "arpa/", "net/", "linux/", "asm/", "bits/")
XML_FOLDERS = ("libxml/", "libxslt/", "libexslt/")
LAYERS_FILE = "ARCHITECTURE.md"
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


def tables(path):
    """The tables of a Markdown file: a list of (header cells, rows of cells)."""
    found, rows = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.lstrip().startswith("|"):
                rows = None
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if rows is None:
                rows = []
                found.append(([c.lower() for c in cells], rows))
            elif not all(set(c) <= set("-: ") for c in cells):
                rows.append(cells)
    return found


def plain_name(cell):
    """A folder or file named in a cell: `desktop/` -> desktop."""
    return re.sub(r"\(.*?\)", "", cell).strip().strip("`").strip().rstrip("/")


def read_layers(top):
    """The layer table of ARCHITECTURE.md (the table headed "folder" with a
    column "may include"): folder -> set of folders it may include, in the
    order of the table; None when there is no such table."""
    path = os.path.join(top, LAYERS_FILE)
    if not os.path.isfile(path):
        return None
    for header, rows in tables(path):
        if header and header[0] == "folder" and "may include" in header:
            col = header.index("may include")
            layers = {}
            for cells in rows:
                if len(cells) <= col:
                    continue
                uses = {plain_name(u) for u in cells[col].split(",")}
                layers[plain_name(cells[0])] = {u for u in uses if u and set(u) - set("-—")}
            return layers
    return None


def read_exceptions(top):
    """The table of exceptions of ARCHITECTURE.md (headed "file", with a
    column "includes"): path -> set of kinds ("os", "libxml2"). A path that
    ends in "/" stands for every file beneath that folder."""
    exceptions = {}
    for header, rows in tables(os.path.join(top, LAYERS_FILE)):
        if header and header[0] == "file" and "includes" in header:
            col = header.index("includes")
            for cells in rows:
                if len(cells) > col:
                    name = cells[0].strip().strip("`")
                    kinds = {k.strip().lower().split()[0] for k in cells[col].split(",") if k.strip()}
                    exceptions[name] = kinds
    return exceptions


def covers(name, rel):
    """Whether the exception's path name (a file, or a folder ending in "/")
    covers the file rel."""
    return rel == name or (name.endswith("/") and rel.startswith(name))


def excepted(rel, kind, exceptions):
    return any(kind in kinds and covers(name, rel) for name, kinds in exceptions.items())


def system_kind(name):
    """"os" for a header of the operating system, "libxml2" for one of
    libxml2 or libxslt, None for the rest."""
    if name in OS_HEADERS or name.startswith(OS_FOLDERS):
        return "os"
    if name.startswith(XML_FOLDERS):
        return "libxml2"
    return None


def check_layers(top):
    """The top folders' includes against the layer table, and the system
    headers above platform/ against the table of exceptions."""
    layers = read_layers(top)
    if layers is None:
        return [f"{LAYERS_FILE}: no layer table found (a table headed folder | ... | may include)"]
    faults = []
    present = {d for d in ("platform",) + ABOVE if os.path.isdir(os.path.join(top, d))}
    for folder in sorted(present - layers.keys()):
        faults.append(f"{folder}/: a top folder that the layer table of {LAYERS_FILE} does not list")
    for folder, uses in sorted(layers.items()):
        for used in sorted(uses - layers.keys()):
            faults.append(f"{LAYERS_FILE}: {folder} may include {used}, which the layer table does not list")
    exceptions = read_exceptions(top)
    used_exceptions = set()
    for folder in sorted(present & layers.keys()):
        allowed = layers[folder] | {folder}
        for path in sources(os.path.join(top, folder)):
            rel = os.path.relpath(path, top)
            for kind, name in includes(path):
                head = name.split("/")[0]
                if kind == '"' and "/" in name and head in layers and head not in allowed:
                    faults.append(f"{rel}: includes {name}, but {folder}/ may include only "
                                  f"{', '.join(sorted(allowed))}")
                if kind != "<":
                    continue
                system = system_kind(name)
                if system == "os" and folder == "platform":
                    continue
                if system == "libxml2" and folder in ("platform", "documents"):
                    continue
                if system is None:
                    continue
                if excepted(rel, system, exceptions):
                    used_exceptions.add((rel, system))
                    continue
                what = "a header of the operating system" if system == "os" else "a libxml2 header"
                faults.append(f"{rel}: includes {what}, <{name}>, which {LAYERS_FILE} does not except")
    for name, kinds in sorted(exceptions.items()):
        if not os.path.exists(os.path.join(top, name)):
            continue  # reported by the check of the paths
        for k in sorted(kinds):
            if not any(covers(name, n) for n, kk in used_exceptions if kk == k):
                faults.append(f"{LAYERS_FILE}: {name} is excepted for {k} headers, but includes none")
    return faults


PATH_TOKEN = re.compile(r"`([A-Za-z0-9_.*+-][A-Za-z0-9_.*+/-]*)`")
FILE_NAME = re.compile(r"^[A-Za-z0-9_*+-][A-Za-z0-9_.*+-]*\.(h|cpp|inc|md|sh|py|txt|xml|xsl|cmake)$")


def tree_names(top):
    """The names of the files of the checkout (its builds left out)."""
    names = set()
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d != "build" and not d.startswith(".git")]
        names.update(files)
    return names


def check_paths(top):
    """Every path that ARCHITECTURE.md names in backticks exists in the
    checkout: a name with a "/" from the top, a bare file name anywhere in
    the tree, a glob where it matches a file. The system's headers
    (`unistd.h`) are not the checkout's."""
    path = os.path.join(top, LAYERS_FILE)
    if not os.path.isfile(path):
        return []
    faults, names = [], None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in enumerate(text.splitlines(), 1):
        for token in PATH_TOKEN.findall(line):
            if ("/" not in token and not FILE_NAME.match(token)) or system_kind(token):
                continue  # not a path, or a header of the system
            if "/" in token:
                found = glob.glob(os.path.join(top, token)) if "*" in token else os.path.exists(os.path.join(top, token))
            else:
                if names is None:
                    names = tree_names(top)
                found = any(fnmatch.fnmatchcase(n, token) for n in names) if "*" in token else token in names
            if not found:
                faults.append(f"{LAYERS_FILE}:{number}: `{token}` does not exist")
    return faults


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
    faults += check_layers(top)
    faults += check_paths(top)
    return faults


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(os.path.abspath(top))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-rooms: {len(faults)} fault(s)")
        return 1
    print("check-rooms: the includes follow the layers of ARCHITECTURE.md and the rooms of platform/README.md "
          "and desktop/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
