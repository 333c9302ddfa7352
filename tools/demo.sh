#!/usr/bin/env bash
# Shows Zorvelin's silent run on a small demo machine inside the build directory: three old logo
# files, a dozen sample pictures in three folders, one run, and which picture each logo now holds.
# Usage: tools/demo.sh BUILD_DIR   (after ./run build; run it again for another pick)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: tools/demo.sh BUILD_DIR" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
make_logo=$build_dir/make_logo
zorvelin=$build_dir/zorvelin
for program in "$make_logo" "$zorvelin"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; build first (./run build)" >&2
        exit 1
    fi
done

prefix=$build_dir/demo-prefix
drive_c=$prefix/drive_c

# A fresh machine each time, so that every run starts from the same old pictures. find does not
# follow the z: link, so nothing outside the prefix is touched.
if [ -d "$prefix" ]; then
    find "$prefix" -type d -exec chmod u+w {} +
    rm -rf "$prefix"
fi
mkdir -p "$prefix/dosdevices" "$prefix/old-logos" "$drive_c/WINDOWS" "$drive_c/LOGOS/BOOT" "$drive_c/LOGOS/WAIT" \
    "$drive_c/LOGOS/SHUTDOWN"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"

declare -A label_of # host file -> the label drawn in it

# draw C-RELATIVE-PATH LABEL HUE
draw() {
    "$make_logo" "$drive_c/$1" --label "$2" --hue "$3"
    label_of[$drive_c/$1]=$2
}

# The old pictures, with a copy of each kept off drive C: to recognise them afterwards.
# place_old C-RELATIVE-PATH LABEL
place_old() {
    local original
    original=$prefix/old-logos/$(basename "$1")
    "$make_logo" "$original" --label "$2" --hue 0
    label_of[$original]=$2
    cp "$original" "$drive_c/$1"
}

place_old Logo.sys "OLD START"
place_old WINDOWS/Logow.sys "OLD WAIT"
place_old WINDOWS/Logos.sys "OLD SHUTDOWN"

# Mixed spellings of the two extensions, as found on real disks.
draw LOGOS/BOOT/sunrise.bmp "BOOT 1" 1
draw LOGOS/BOOT/Harbour.BMP "BOOT 2" 3
draw LOGOS/BOOT/night.sys "BOOT 3" 8
draw LOGOS/BOOT/FIELDS.bmp "BOOT 4" 4
draw LOGOS/WAIT/clock.bmp "WAIT 1" 6
draw LOGOS/WAIT/Sand.Bmp "WAIT 2" 2
draw LOGOS/WAIT/tea.sys "WAIT 3" 5
draw LOGOS/WAIT/STARS.BMP "WAIT 4" 9
draw LOGOS/SHUTDOWN/sunset.bmp "GOOD NIGHT 1" 10
draw LOGOS/SHUTDOWN/Moon.SYS "GOOD NIGHT 2" 7
draw LOGOS/SHUTDOWN/door.bmp "GOOD NIGHT 3" 11
draw LOGOS/SHUTDOWN/LAMP.bmp "GOOD NIGHT 4" 0

# Files that must never be chosen: wrong name, and right name but not a logo's size.
echo "Pictures for the start-up screen." >"$drive_c/LOGOS/BOOT/readme.txt"
head -c 1000 /dev/zero >"$drive_c/LOGOS/WAIT/tiny.bmp"

run=(-n -l 'C:\LOGOS\BOOT' -w 'C:\LOGOS\WAIT' -s 'C:\LOGOS\SHUTDOWN')
echo "Demo machine: $prefix (drive C: is $drive_c)"
echo "Running: zorvelin ${run[*]}"
ZORVELIN_PREFIX=$prefix "$zorvelin" "${run[@]}" || {
    status=$?
    echo "demo: zorvelin ended with status $status" >&2
    exit "$status"
}

# The label of the picture a logo file now holds, found by comparing contents.
describe() { # C-RELATIVE-PATH
    local logo=$drive_c/$1 file windows_name
    for file in "${!label_of[@]}"; do
        cmp -s "$logo" "$file" || continue
        if [[ $file == "$drive_c"/* ]]; then
            windows_name=C:\\${file#"$drive_c"/}
            echo "\"${label_of[$file]}\"  (${windows_name//\//\\})"
        else
            echo "\"${label_of[$file]}\"  (unchanged)"
        fi
        return
    done
    echo "something that is none of the samples"
}

echo
printf '  %-18s %-22s now shows %s\n' \
    "Start-up picture" 'C:\Logo.sys' "$(describe Logo.sys)" \
    "Wait picture" 'C:\WINDOWS\Logow.sys' "$(describe WINDOWS/Logow.sys)" \
    "Shut-down picture" 'C:\WINDOWS\Logos.sys' "$(describe WINDOWS/Logos.sys)"
echo
echo "Run it again (./run demo) for another pick."
