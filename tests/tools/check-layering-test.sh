#!/bin/bash
# The layering check finds each kind of breach in a small tree made for it, and lets pass what
# keeps to the layers. Usage: check-layering-test.sh CHECK_SCRIPT
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() {
    mkdir -p "$tree/$(dirname "$1")"
    printf '%s\n' "$2" >"$tree/$1"
}

# Breaches, one a file.
put engine/QtInEngine.cpp '#include <QString>'
put engine/ClimbsToUi.cpp '#include "ui/toolkit/Form.h"'
put platform/ClimbsToEngine.cpp '#include "engine/Zorvelin_Main.h"'
put ui/toolkit/UsesForms.cpp '#include "ui/forms/Dir_Dialog.h"'
put ui/toolkit/UsesWorkshop.cpp '#include "workshop/HostFile.h"'
put workshop/UsesUi.cpp '#include "ui/toolkit/Form.h"'
put workshop/WritesAStream.cpp 'void f() { std::ofstream out(path); }'
put ui/forms/OpensAQFile.cpp 'void f() { QFile file(name); }'
put engine/Renames.cpp 'void f() { fs::rename(a, b); }'
put qt/OpensADescriptor.cpp 'int f() { return open(path, O_RDONLY); }'
# What keeps to the layers.
put ui/toolkit/OpensABuffer.cpp 'void f() { buffer.open(QIODevice::ReadOnly); }'
put engine/UsesPlatform.cpp '#include "platform/rtl/SmallFile.h"'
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
for breach in QtInEngine ClimbsToUi ClimbsToEngine UsesForms UsesWorkshop UsesUi WritesAStream \
    OpensAQFile Renames OpensADescriptor; do
    if ! grep -q "/$breach.cpp:" <<<"$output"; then
        echo "missed: $breach"
        failed=1
    fi
done
for sound in OpensABuffer UsesPlatform UsesToolkit; do
    if grep -q "/$sound.cpp:" <<<"$output"; then
        echo "refused: $sound"
        failed=1
    fi
done
grep -q '^10 breaches of the layers$' <<<"$output" || { echo "$output"; failed=1; }
exit $failed
