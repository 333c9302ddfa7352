#!/bin/bash
# Checks what keeps the program's layers apart and the build cannot see (the build itself refuses
# an include that climbs: cmake/ZorvelinLibrary.cmake), by reading the sources:
#  1. Only platform/ opens, reads, writes, renames or removes files: no source in base/,
#     engine/, formats/, qt/, workshop/ or ui/ calls open, fopen, the file streams, QFile,
#     QSaveFile, QDir, the writing calls of std::filesystem, rename or unlink, but for the few
#     host-side uses listed below by name, each with its reason.
#  2. Neither base/ nor platform/ nor formats/ nor engine/ includes Qt.
#  3. No include is written as a relative path ("../"), which would reach around the build's
#     include roots.
#  4. No include cycle among the units of any layer (a unit is a header with its source, a
#     detail/ header counting as its folder's): the build keeps the libraries in order, this
#     keeps the units inside a library in order too.
# Usage: tools/check-layering.sh [SOURCE_ROOT]; prints each breach and exits 1 when there is one.

root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# The host-side exceptions: file, the text of the call, and why it is no drive's file.
allowed=(
    "engine/MainRoutine.cpp|open(\"/dev/null\"|closed standard descriptors are reopened on /dev/null at start"
    "workshop/PictureReader.cpp|open(\"/dev/null\"|standard error points at /dev/null while libpng writes there"
    "ui/toolkit/HelpWindow.cpp|QFile|the help pages are Qt resources compiled into the program"
)

file_access='(^|[^.>:[:alnum:]_])open[[:space:]]*\(|::open[[:space:]]*\(|\bfopen\b|std::(i|o)?fstream|\bQFile\b|\bQSaveFile\b|\bQDir\b|\b(std::filesystem|fs)::(rename|copy|copy_file|copy_symlink|remove|remove_all|create_directory|create_directories|create_symlink|create_hard_link|resize_file|permissions|last_write_time)[[:space:]]*\(|(^|[^.>:[:alnum:]_])(rename|renameat|unlink|unlinkat|mkfifo|mkstemp|creat|truncate)[[:space:]]*\('

breaches=0
breach() {
    echo "$1"
    breaches=$((breaches + 1))
}

is_allowed() {
    local file=$1 line=$2 entry
    for entry in "${allowed[@]}"; do
        IFS='|' read -r allowed_file allowed_call _ <<<"$entry"
        [[ $file == "$allowed_file" && $line == *"$allowed_call"* ]] && return 0
    done
    return 1
}

sources() {
    find "$@" \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sort
}

while IFS=: read -r file number line; do
    is_allowed "$file" "$line" || breach "$file:$number: file access outside platform/: $line"
done < <(sources base engine formats qt workshop ui | xargs -r grep -nE "$file_access" /dev/null)

# Qt stays above the layers that the silent run uses. The build refuses an include of Qt where
# a library does not link it; this keeps a link to Qt from creeping in below qt/.
for folder in base platform formats engine; do
    while IFS=: read -r file number line; do
        breach "$file:$number: $folder/ includes Qt: $line"
    done < <(sources "$folder" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(Qt|Q[A-Z])' /dev/null)
done

# An include by a relative path reaches past the include roots through which the build exposes
# each library's headers alone.
while IFS=: read -r file number line; do
    breach "$file:$number: include by a relative path: $line"
done < <(sources app platform formats engine qt workshop ui tools | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' /dev/null)

# The unit of a source file: its path without the extension, a detail/ header taken as its folder's.
unit() {
    local path=${1%.*}
    echo "${path/\/detail\//\/}"
}

unit_includes() {
    local file from included to
    for file in $(sources base formats platform engine workshop qt ui app); do
        from=$(unit "$file")
        while read -r included; do
            [[ -f $included ]] || continue
            to=$(unit "$included")
            [[ $to != "$from" ]] && echo "$from $to"
        done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
    done
}

# tsort names the units of each loop it finds, one a line, after a line that says so.
loop=()
while read -r line; do
    if [[ $line == *"input contains a loop"* ]]; then
        ((${#loop[@]} > 0)) && breach "include cycle: ${loop[*]}"
        loop=()
    else
        loop+=("${line#tsort: }")
    fi
done < <(unit_includes | tsort 2>&1 >/dev/null)
((${#loop[@]} > 0)) && breach "include cycle: ${loop[*]}"

if ((breaches > 0)); then
    echo "$breaches breaches of the layers"
    exit 1
fi
echo "layers: no breach"
