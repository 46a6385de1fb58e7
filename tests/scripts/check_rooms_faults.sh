#!/usr/bin/env bash
# The room check finds what it is there to find: an include of a higher
# room (of the platform's and of the desktop's), a Qt header outside a
# *_qt.cpp file, a room missing from the table.
set -euo pipefail
top=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cp -r "$top/platform" "$top/engine" "$top/common" "$top/documents" "$top/desktop" "$work/"
echo '#include "platform/ui/UiServices.h"' >> "$work/platform/core/Bits.cpp"
echo '#include "platform/ui/QtLoop.h"' >> "$work/common/nyTrace.cpp"
echo '#include <QWidget>' >> "$work/documents/nyDocuments.cpp"
mkdir "$work/platform/gfx"
echo '#include "desktop/shell/nyDesktops.h"' >> "$work/desktop/frames/nyFrameLayout.cpp"
echo '#include "desktop/forms/nyHtmlForms.h"' >> "$work/desktop/views/nyViewFrames.h"
if out=$(python3 "$top/scripts/check-rooms.py" "$work"); then
  echo "the check passed a tree with faults"; exit 1
fi
for want in "platform/core/Bits.cpp: includes platform/ui/UiServices.h" \
            "common/nyTrace.cpp: includes the Qt header platform/ui/QtLoop.h" \
            "documents/nyDocuments.cpp: includes the Qt header QWidget" \
            "platform/gfx/: a room that platform/README.md does not list" \
            "desktop/frames/nyFrameLayout.cpp: includes desktop/shell/nyDesktops.h" \
            "desktop/views/nyViewFrames.h: includes desktop/forms/nyHtmlForms.h"; do
  grep -qF "$want" <<< "$out" || { echo "missing fault: $want"; echo "$out"; exit 1; }
done
echo "the check found every planted fault"
