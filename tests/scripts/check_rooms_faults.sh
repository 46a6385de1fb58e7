#!/usr/bin/env bash
# The room check finds what it is there to find: an include of a higher
# room (of the platform's and of the desktop's), a Qt header outside a
# *_qt.cpp file, a room missing from the table; an include of a higher or
# side folder, a system or libxml2 header above the platform that
# ARCHITECTURE.md does not except, an exception that no longer holds, and a
# path in ARCHITECTURE.md that does not exist.
set -euo pipefail
top=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# The whole checkout but its builds: ARCHITECTURE.md names paths everywhere.
for entry in "$top"/* "$top"/.ci; do
  case ${entry##*/} in build) continue ;; esac
  cp -r "$entry" "$work/"
done
# The untouched copy passes.
python3 "$top/scripts/check-rooms.py" "$work" > /dev/null || { echo "the check refused a clean copy"; exit 1; }
echo '#include "platform/ui/UiServices.h"' >> "$work/platform/core/Bits.cpp"
echo '#include "platform/ui/QtLoop.h"' >> "$work/common/nyTrace.cpp"
echo '#include <QWidget>' >> "$work/documents/nyDocuments.cpp"
mkdir "$work/platform/gfx"
echo '#include "desktop/shell/nyDesktops.h"' >> "$work/desktop/frames/nyFrameLayout.cpp"
echo '#include "desktop/forms/nyHtmlForms.h"' >> "$work/desktop/views/nyViewFrames.h"
echo '#include "desktop/frames/nyForms.h"' >> "$work/common/nyHooks.cpp"
echo '#include "comms/nyKurimos.h"' >> "$work/desktop/shell/nyDlg.cpp"
echo '#include <sys/socket.h>' >> "$work/scripting/nyStds.cpp"
echo '#include <libxml/tree.h>' >> "$work/calc/nyCalcs.cpp"
sed -i 's|^#include <dlfcn.h>$||' "$work/diagnostics/interpose/qxInterpose.cpp"
echo "See \`desktop/frames/nyGone.h\` and \`nyGone2.cpp\`." >> "$work/ARCHITECTURE.md"
if out=$(python3 "$top/scripts/check-rooms.py" "$work"); then
  echo "the check passed a tree with faults"; exit 1
fi
for want in "platform/core/Bits.cpp: includes platform/ui/UiServices.h" \
            "common/nyTrace.cpp: includes the Qt header platform/ui/QtLoop.h" \
            "documents/nyDocuments.cpp: includes the Qt header QWidget" \
            "platform/gfx/: a room that platform/README.md does not list" \
            "desktop/frames/nyFrameLayout.cpp: includes desktop/shell/nyDesktops.h" \
            "desktop/views/nyViewFrames.h: includes desktop/forms/nyHtmlForms.h" \
            "common/nyHooks.cpp: includes desktop/frames/nyForms.h, but common/ may include only" \
            "desktop/shell/nyDlg.cpp: includes comms/nyKurimos.h, but desktop/ may include only" \
            "scripting/nyStds.cpp: includes a header of the operating system, <sys/socket.h>" \
            "calc/nyCalcs.cpp: includes a libxml2 header, <libxml/tree.h>" \
            "diagnostics/interpose/qxInterpose.cpp is excepted for os headers, but includes none" \
            '`desktop/frames/nyGone.h` does not exist' \
            '`nyGone2.cpp` does not exist'; do
  grep -qF "$want" <<< "$out" || { echo "missing fault: $want"; echo "$out"; exit 1; }
done
echo "the check found every planted fault"
