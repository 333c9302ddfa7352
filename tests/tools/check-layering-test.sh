#!/bin/bash
# The layering check finds each kind of breach in a small tree made for it, and lets pass what
# keeps to the layers. (Includes that climb are the build's to refuse: tests/cmake.) Usage: check-layering-test.sh CHECK_SCRIPT
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() {
    mkdir -p "$tree/$(dirname "$1")"
    printf '%s\n' "$2" >"$tree/$1"
}

# Breaches, one a file.
put engine/QtInEngine.cpp '#include <QString>'
put formats/QtInFormats.cpp '#include <QtGui/QImage>'
put platform/QtInPlatform.cpp '#include <QObject>'
put engine/ClimbsByPath.cpp '#include "../ui/toolkit/Form.h"'
put workshop/WritesAStream.cpp 'void f() { std::ofstream out(path); }'
put ui/forms/OpensAQFile.cpp 'void f() { QFile file(name); }'
put engine/Renames.cpp 'void f() { fs::rename(a, b); }'
put qt/OpensADescriptor.cpp 'int f() { return open(path, O_RDONLY); }'
put formats/Unlinks.cpp 'void f() { unlink(name); }'
# A cycle through an internal header: Ring.h -> detail/Loop.h -> Loop.h -> Ring.h.
put platform/cycle/Ring.h '#include "platform/cycle/detail/Loop.h"'
put platform/cycle/detail/Loop.h '#include "platform/cycle/Loop.h"'
put platform/cycle/Loop.h '#include "platform/cycle/Ring.h"'
# What keeps to the layers.
put ui/toolkit/OpensABuffer.cpp 'void f() { buffer.open(QIODevice::ReadOnly); }'
put engine/UsesPlatform.cpp '#include "platform/rtl/SmallFile.h"'
put platform/OpensAFile.cpp 'int f() { return open(path, O_RDONLY); }'
put workshop/UsesQt.cpp '#include <QImage>'
# A chain of units is no cycle, nor a unit whose source includes its own internal header.
put engine/Chain.h '#include "engine/Link.h"'
put engine/Link.cpp '#include "engine/Link.h"
#include "engine/detail/Link.h"'
put engine/Link.h ''
put engine/detail/Link.h '#include "engine/Link.h"'
put ui/forms/UsesToolkit.cpp '#include "ui/toolkit/Form.h"
#include "ui_Dir_Dialog.h"
#include <QWidget>'

output=$("$check" "$tree")
status=$?
failed=0
if [[ $status -ne 1 ]]; then
    echo "exit status $status, not 1"
    failed=1
fi
for breach in QtInEngine QtInFormats QtInPlatform ClimbsByPath WritesAStream OpensAQFile Renames \
    OpensADescriptor Unlinks; do
    if ! grep -q "/$breach.cpp:" <<<"$output"; then
        echo "missed: $breach"
        failed=1
    fi
done
for sound in OpensABuffer UsesPlatform OpensAFile UsesQt UsesToolkit; do
    if grep -q "/$sound.cpp:" <<<"$output"; then
        echo "refused: $sound"
        failed=1
    fi
done
if ! grep -qx 'include cycle: platform/cycle/Loop platform/cycle/Ring' <<<"$output"; then
    echo "missed: the include cycle"
    failed=1
fi
if grep -q 'include cycle: .*engine/' <<<"$output"; then
    echo "refused: a chain of units"
    failed=1
fi
grep -q '^10 breaches of the layers$' <<<"$output" || { echo "$output"; failed=1; }
exit $failed
