#!/bin/bash
# Checks the two rules that keep the program's layers apart, by reading the sources:
#  1. Only platform/ opens, reads, writes, renames or removes files: no source in base/, engine/,
#     workshop/, ui/ or pathtext/ calls open, fopen, the file streams, QFile, QSaveFile, QDir,
#     the writing calls of std::filesystem, rename or unlink, but for the few host-side uses
#     listed below by name, each with its reason.
#  2. No include climbs: app/ uses everything; ui/forms/ uses ui/toolkit/; ui/toolkit/ and
#     workshop/ use pathtext/, engine/ and platform/, and neither the other; pathtext/ uses
#     platform/; engine/ uses platform/; every folder uses base/, which uses nothing; neither
#     base/, engine/ nor platform/ includes Qt.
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
done < <(sources base engine workshop ui pathtext | xargs -r grep -nE "$file_access" /dev/null)

# Which folders a folder's sources may include from, and whether they may include Qt.
declare -A may_include=(
    [base]="base"
    [platform]="platform base"
    [engine]="engine platform base"
    [pathtext]="pathtext platform base"
    [workshop]="workshop pathtext engine platform base"
    [ui/toolkit]="ui/toolkit pathtext engine platform base"
    [ui/forms]="ui/forms ui/toolkit pathtext engine platform base"
)
declare -A without_qt=([base]=1 [platform]=1 [engine]=1)

for folder in base platform engine pathtext workshop ui/toolkit ui/forms; do
    while IFS=: read -r file number line; do
        included=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]*)[>"].*/\1\2/p' <<<"$line")
        kind=${included:0:1}
        name=${included:1}
        if [[ $kind == '<' ]]; then
            if [[ -n ${without_qt[$folder]:-} && $name =~ ^Qt|^Q[A-Z] ]]; then
                breach "$file:$number: $folder/ includes Qt: $line"
            fi
            continue
        fi
        # Files that Qt's tools generate beside the sources: forms and moc output.
        [[ $name == ui_*.h || $name == *.moc ]] && continue
        fits=
        for lower in ${may_include[$folder]}; do
            [[ $name == "$lower"/* ]] && fits=1
        done
        [[ -n $fits ]] || breach "$file:$number: $folder/ may not include $name"
    done < <(sources "$folder" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include' /dev/null)
done

if ((breaches > 0)); then
    echo "$breaches breaches of the layers"
    exit 1
fi
echo "layers: no breach"
