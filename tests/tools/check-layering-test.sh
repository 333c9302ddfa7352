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
# What keeps to the layers.
put ui/toolkit/OpensABuffer.cpp 'void f() { buffer.open(QIODevice::ReadOnly); }'
put engine/UsesPlatform.cpp '#include "platform/rtl/SmallFile.h"'
put platform/OpensAFile.cpp 'int f() { return open(path, O_RDONLY); }'
put workshop/UsesQt.cpp '#include <QImage>'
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
grep -q '^9 breaches of the layers$' <<<"$output" || { echo "$output"; failed=1; }
exit $failed
