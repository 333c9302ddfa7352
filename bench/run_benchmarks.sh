#!/usr/bin/env bash
# Measures the silent run against the floors it should stay near, the windowed start against an
# empty Qt window, how zorvelin-logo check grows with a directory, then runs the platform
# micro-benchmarks, zorvelin-logo make's time and colour quality, and the registry's benchmarks. Builds nothing: ./run bench has built BUILD_DIR.
# Usage: bench/run_benchmarks.sh BUILD_DIR
set -euo pipefail
shopt -s inherit_errexit

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/run_benchmarks.sh BUILD_DIR" >&2
    exit 2
fi
bench_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "$1" && pwd)
zorvelin=$build_dir/zorvelin
minimal=$build_dir/bench/minimal
reference_run=$build_dir/bench/reference_run
platform_benchmarks=$build_dir/bench/platform_benchmarks
directory_list_benchmarks=$build_dir/bench/directory_list_benchmarks
first_paint=$build_dir/bench/first_paint
minimal_window=$build_dir/bench/minimal_window
make_logo=$build_dir/make_logo
zorvelin_logo=$build_dir/zorvelin-logo

files_per_directory=10000
failures=0

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvelin-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# verdict WHAT CANDIDATE VALUE REFERENCE VALUE UNIT LIMIT: one PASS or FAIL line.
verdict() {
    if ! awk -v what="$1" -v candidate="$2" -v c="$3" -v reference="$4" -v r="$5" \
        -v unit="$6" -v limit="$7" 'BEGIN {
            ratio = c / r
            value = unit == "ms" ? "%.2f" : "%d"
            printf "%s %s: %s " value " %s vs %s " value " %s = %.2fx, target <= %sx\n",
                (ratio <= limit ? "PASS" : "FAIL"), what, candidate, c, unit, reference, r, unit,
                ratio, limit
            exit ratio <= limit ? 0 : 1
        }'; then
        failures=$((failures + 1))
    fi
}

# verdict_added WHAT CANDIDATE VALUE REFERENCE VALUE LIMIT: PASS when the candidate takes at most
# LIMIT milliseconds more than the reference.
verdict_added() {
    if ! awk -v what="$1" -v candidate="$2" -v c="$3" -v reference="$4" -v r="$5" \
        -v limit="$6" 'BEGIN {
            added = c - r
            printf "%s %s: %s %.2f ms vs %s %.2f ms = %+.2f ms, target <= +%s ms\n",
                (added <= limit ? "PASS" : "FAIL"), what, candidate, c, reference, r, added, limit
            exit added <= limit ? 0 : 1
        }'; then
        failures=$((failures + 1))
    fi
}

# The median of a command's run times in a hyperfine export, in milliseconds.
median_ms() { # EXPORT INDEX
    python3 -c 'import json, sys
print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"] * 1000)' "$1" "$2"
}

# The peak resident set of one run, in KiB: GNU time where it is installed, else our own probe.
if /usr/bin/time -f %M true >/dev/null 2>&1; then
    peak_kib() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null && cat "$work/rss"; }
else
    peak_kib() { "$build_dir/bench/peak_rss" "$@"; }
fi

# The median peak of five runs, in KiB.
median_peak_kib() {
    local peaks
    peaks=$(for _ in 1 2 3 4 5; do peak_kib "$@"; done)
    sort -n <<<"$peaks" | sed -n 3p
}

drive_c=$work/drive_c
targets=("$drive_c/Logo.sys" "$drive_c/WINDOWS/Logow.sys" "$drive_c/WINDOWS/Logos.sys")
silent_run=("$zorvelin" -n -l 'C:\D1' -w 'C:\D2' -s 'C:\D3')
reference=("$reference_run" "$drive_c/D1" "${targets[0]}" "$drive_c/D2" "${targets[1]}"
    "$drive_c/D3" "${targets[2]}")

saved_prefix=$work/saved
never_saved_prefix=$work/never-saved

# Drive C: holding three logo targets and three crowded picture directories, shared by two
# machines: one whose settings were saved and one whose settings never were.
make_machines() {
    mkdir -p "$drive_c/WINDOWS"
    python3 "$bench_dir/make_bench_tree.py" "$files_per_directory" \
        "$drive_c/D1" "$drive_c/D2" "$drive_c/D3"
    local prefix
    for prefix in "$saved_prefix" "$never_saved_prefix"; do
        mkdir -p "$prefix/dosdevices"
        ln -s ../../drive_c "$prefix/dosdevices/c:"
        ln -s / "$prefix/dosdevices/z:"
    done
    write_saved_settings "$saved_prefix/system.reg"
}

# The settings as the window saves them, which is the state every start-up run finds once they
# have been saved: the startup entry exists only then. A load then finds every value.
write_saved_settings() { # FILE
    printf '%s\r\n' 'REGEDIT4' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run]' \
        '"Zorvelin"="Z:\\usr\\local\\bin\\zorvelin -n -l -w -s"' '' \
        '[HKEY_LOCAL_MACHINE\SOFTWARE\Taldrin\Zorvelin]' \
        '"Logo.sys"=""' '"Logow.sys"=""' '"Logos.sys"=""' \
        '"BootDir"="C:\\"' '"WinDir"="C:\\WINDOWS"' '"Logo File Mask"="*.bmp,*.sys"' \
        >"$1"
}

# A machine that never saved must stay so: its silent runs write no hive.
check_nothing_saved() { # WHAT
    if [ -e "$never_saved_prefix/system.reg" ] || [ -e "$never_saved_prefix/user.reg" ]; then
        echo "FAIL $1: a run on the never-saved machine wrote a hive"
        failures=$((failures + 1))
    fi
}

# Checks that a run put a logo-sized file into every slot, so that no measurement times a run
# that quietly did nothing. The targets start at a size outside the logo window.
copies_all_slots() { # COMMAND...
    local target size
    for target in "${targets[@]}"; do truncate -s 1000 "$target"; done
    "$@" || return 1
    for target in "${targets[@]}"; do
        size=$(stat -c %s "$target")
        [ "$size" -ge 129078 ] && [ "$size" -lt 131000 ] || return 1
    done
}

# One command line for hyperfine, which splits it as a shell would.
command_line() {
    printf '%q ' "$@"
}

# time_pair EXPORT RUNS NAME COMMAND NAME COMMAND: false when a command failed.
time_pair() {
    hyperfine -N --warmup 3 --runs "$2" --export-json "$1" -n "$3" "$4" -n "$5" "$6"
}

compare_start_up() { # MACHINE
    local export=$work/start-up-$1.json candidate floor what="start-up, $1 machine"
    time_pair "$export" 300 "zorvelin -n" "$(command_line "$zorvelin" -n)" \
        minimal "$(command_line "$minimal")" || {
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        return
    }
    candidate=$(median_ms "$export" 0)
    floor=$(median_ms "$export" 1)
    verdict "$what" "zorvelin -n" "$candidate" minimal "$floor" ms 1.5
}

compare_silent_run() { # MACHINE
    local export=$work/silent-run-$1.json candidate floor what
    what="silent run, three slots of $files_per_directory files, $1 machine"
    if ! copies_all_slots "${silent_run[@]}" || ! copies_all_slots "${reference[@]}"; then
        echo "FAIL $what: a run did not fill every slot"
        failures=$((failures + 1))
        return
    fi
    time_pair "$export" 40 "zorvelin -n -l D1 -w D2 -s D3" "$(command_line "${silent_run[@]}")" \
        reference_run "$(command_line "${reference[@]}")" || {
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        return
    }
    candidate=$(median_ms "$export" 0)
    floor=$(median_ms "$export" 1)
    verdict "$what" zorvelin "$candidate" reference_run "$floor" ms 1.0
}

compare_peak_memory() {
    local candidate floor
    candidate=$(median_peak_kib "$zorvelin" -n)
    floor=$(median_peak_kib "$minimal")
    verdict "peak memory (median of 5)" "zorvelin -n" "$candidate" minimal "$floor" KiB 1.2
}

echo "== The silent run against its floors =="
if [ -x "$zorvelin" ]; then
    make_machines
    export ZORVELIN_PREFIX=$saved_prefix
    compare_start_up saved
    compare_silent_run saved
    compare_peak_memory
    export ZORVELIN_PREFIX=$never_saved_prefix
    compare_start_up never-saved
    compare_silent_run never-saved
    check_nothing_saved "never-saved machine"
    unset ZORVELIN_PREFIX
else
    echo "FAIL: $zorvelin is missing, so the silent run was not measured"
    failures=$((failures + 1))
fi

# The real time of one benchmark in a Google Benchmark JSON export, in milliseconds.
benchmark_ms() { # EXPORT NAME
    python3 -c 'import json, sys
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run["name"] == sys.argv[2]:
        print(run["real_time"] * scale[run["time_unit"]])' "$1" "$2"
}

# compare_benchmarks EXPORT WHAT CANDIDATE-ROW CANDIDATE FLOOR-ROW FLOOR LIMIT: one verdict on two
# rows of a Google Benchmark export.
compare_benchmarks() {
    local candidate floor
    candidate=$(benchmark_ms "$1" "$3")
    floor=$(benchmark_ms "$1" "$5")
    if [ -z "$candidate" ] || [ -z "$floor" ]; then
        echo "FAIL $2: a benchmark did not run"
        failures=$((failures + 1))
        return
    fi
    verdict "$2" "$4" "$candidate" "$6" "$floor" ms "$7"
}

# The windowed start, from process start to the first painted main window, against a Qt Widgets
# program that shows one empty window of the same size, on the same private X server. The main
# window's machine has saved settings and a logo to preview, as a real one has.
compare_first_paint() {
    local display_file server candidate floor
    export ZORVELIN_PREFIX=$work/window-machine
    if ! "$zorvelin" -n || ! write_saved_settings "$ZORVELIN_PREFIX/system.reg" ||
        ! "$make_logo" "$ZORVELIN_PREFIX/drive_c/Logo.sys" --label START >/dev/null; then
        echo "FAIL first painted window: the window's machine could not be made"
        failures=$((failures + 1))
        unset ZORVELIN_PREFIX
        return
    fi
    display_file=$work/display
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    server=$!
    while [ ! -s "$display_file" ] && kill -0 "$server" 2>/dev/null; do sleep 0.1; done
    export DISPLAY=:$(head -n 1 "$display_file")
    mkdir -p -m 0700 "$work/runtime"
    export XDG_RUNTIME_DIR=$work/runtime
    # Rounds alternate the two programs, so that neither gets the quieter moments of the machine;
    # the first run only warms the caches.
    local candidates=() floors=() round
    "$first_paint" 1 "$zorvelin" >/dev/null || true
    for round in 1 2 3 4 5 6 7; do
        candidates+=("$("$first_paint" 5 "$zorvelin" || true)")
        floors+=("$("$first_paint" 5 "$minimal_window" || true)")
    done
    candidate=$(printf '%s\n' "${candidates[@]}" | sort -n | sed -n 4p)
    floor=$(printf '%s\n' "${floors[@]}" | sort -n | sed -n 4p)
    if printf '%s\n' "${candidates[@]}" "${floors[@]}" | grep -qx ''; then
        candidate=
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    unset DISPLAY ZORVELIN_PREFIX XDG_RUNTIME_DIR
    if [ -z "$candidate" ] || [ -z "$floor" ]; then
        echo "FAIL first painted window: a program painted no window"
        failures=$((failures + 1))
        return
    fi
    verdict "start to the first painted window (median)" zorvelin "$candidate" minimal_window \
        "$floor" ms 1.3
}

echo "== The windowed start against an empty window =="
compare_first_paint

# zorvelin-logo check of a directory of 20,000 and of 100,000 good logos: the time grows with the
# number of files and no faster, and the memory not at all, since each file is reported and
# forgotten before the next is read.
compare_check_growth() {
    local small=20000 large=100000 export=$work/check.json
    "$make_logo" "$work/check-logo.bmp" --label CHECK >/dev/null
    python3 "$bench_dir/make_check_tree.py" "$small" "$work/check-logo.bmp" "$work/check-$small"
    python3 "$bench_dir/make_check_tree.py" "$large" "$work/check-logo.bmp" "$work/check-$large"
    export ZORVELIN_PREFIX=$work/check-machine
    local checks=()
    for count in "$small" "$large"; do
        checks+=("$(command_line "$zorvelin_logo" check --json "$work/check-$count")")
    done
    if ! hyperfine -N --warmup 1 --runs 3 --export-json "$export" \
        -n "check of $small" "${checks[0]}" -n "check of $large" "${checks[1]}"; then
        echo "FAIL check: a check failed"
        failures=$((failures + 1))
    else
        verdict "check, time for $large files against $small" "$large files" \
            "$(median_ms "$export" 1)" "$small files" "$(median_ms "$export" 0)" ms 6
        verdict "check, peak memory for $large files against $small (median of 5)" \
            "$large files" "$(median_peak_kib "$zorvelin_logo" check --json "$work/check-$large")" \
            "$small files" "$(median_peak_kib "$zorvelin_logo" check --json "$work/check-$small")" \
            KiB 1.2
    fi
    unset ZORVELIN_PREFIX
    rm -rf "$work/check-$small" "$work/check-$large"
}

echo "== zorvelin-logo check =="
compare_check_growth

# zorvelin-logo check of a directory of 10,000 files on a FAT disk image against the same files in
# a host directory: each name it lists is looked at again by its path, which on an image must not
# read the directory again (small files, too short to be logos, so that the row measures the
# directory and not the reading of logos; check says so of each, and ends with status 1).
compare_check_on_image() {
    local count=10000 export=$work/check-image.json
    python3 "$bench_dir/make_check_image.py" "$count" 100 "$work/check.img" "$work/check-host/LOGOS"
    mkdir -p "$work/check-image-machine/dosdevices" "$work/check-host-machine/dosdevices"
    ln -s "$work/check.img" "$work/check-image-machine/dosdevices/c:"
    ln -s "$work/check-host" "$work/check-host-machine/dosdevices/c:"
    local image_check host_check
    image_check=$(command_line env "ZORVELIN_PREFIX=$work/check-image-machine" "$zorvelin_logo" \
        check --json 'C:\LOGOS')
    host_check=$(command_line env "ZORVELIN_PREFIX=$work/check-host-machine" "$zorvelin_logo" \
        check --json 'C:\LOGOS')
    local image_report host_report status=0
    image_report=$(ZORVELIN_PREFIX=$work/check-image-machine "$zorvelin_logo" check --json \
        'C:\LOGOS') || status=$?
    host_report=$(ZORVELIN_PREFIX=$work/check-host-machine "$zorvelin_logo" check --json \
        'C:\LOGOS') || true
    if [ "$status" -ne 1 ] || [ "$image_report" != "$host_report" ]; then
        echo "FAIL check on an image: it did not tell of every short file as on the host directory"
        failures=$((failures + 1))
    elif ! hyperfine -N -i --warmup 1 --runs 5 --export-json "$export" \
        -n "check on an image" "$image_check" -n "check on a host directory" "$host_check"; then
        echo "FAIL check on an image: a check failed"
        failures=$((failures + 1))
    else
        verdict "check of $count files, on a disk image against a host directory" image \
            "$(median_ms "$export" 0)" "host directory" "$(median_ms "$export" 1)" ms 2
    fi
    rm -rf "$work/check.img" "$work/check-host" "$work/check-image-machine" \
        "$work/check-host-machine"
}

compare_check_on_image

echo "== Platform layer: directory search and path resolution =="
"$platform_benchmarks" --benchmark_out="$work/platform.json" --benchmark_out_format=json
# Names missing in their exact case cost one reading of their directory per run, not one each.
compare_benchmarks "$work/platform.json" "2,000 case misses in a 200,000-entry directory" \
    ResolveCaseMissesInOneRun/200000 "2,000 lookups" SearchBitmaps/200000 "one search" 2

echo "== The browsing dialogs' directory list =="
"$directory_list_benchmarks" --benchmark_min_time=2 --benchmark_out="$work/directory-list.json" \
    --benchmark_out_format=json
# The directory list of the browsing dialogs opens a crowded directory about as fast as the
# search it is built on reads it.
compare_benchmarks "$work/directory-list.json" "opening a directory of 100,000 subdirectories" \
    OpenDirectoryList "directory list" SearchDirectories "one search" 2

echo "== zorvelin-logo make =="
"$build_dir/bench/make_benchmarks" --benchmark_min_time=2 --benchmark_out="$work/make.json" \
    --benchmark_out_format=json
# The whole command on a 4,000 x 3,000 photograph (read, scale, reduce, write) costs little more
# than decoding the photograph.
compare_benchmarks "$work/make.json" "make of a 4,000 x 3,000 photograph" \
    MakeLogo/real_time make ReadPicture/real_time "reading it" 2.5
# The colour reduction keeps photographs at least 10 dB closer than Qt's 8-bit conversion.
"$build_dir/bench/logo_psnr" || failures=$((failures + 1))

# expect_clean_fat WHAT IMAGE: a FAIL line, with fsck.fat's words, unless the image's FAT file
# system is as clean as mkfs.fat leaves one.
expect_clean_fat() {
    local what=$1 image=$2
    if ! fsck.fat -n "$image" >"$work/fsck.log" 2>&1 || [ "$(wc -l <"$work/fsck.log")" -ne 2 ]; then
        echo "FAIL $what: fsck.fat -n finds fault with the image:"
        cat "$work/fsck.log"
        failures=$((failures + 1))
    fi
}

# fill_image_and_host_machines WHAT TREE IMAGE HOST_PREFIX IMAGE_PREFIX: two saved machines whose
# drive C: is the tree and the FAT image made of it; one run on each must fill all three logos,
# else a FAIL line and status 1.
fill_image_and_host_machines() {
    local what=$1 tree=$2 image=$3 host_prefix=$4 image_prefix=$5 prefix logo size
    for prefix in "$host_prefix" "$image_prefix"; do
        mkdir -p "$prefix/dosdevices"
        ln -s / "$prefix/dosdevices/z:"
        write_saved_settings "$prefix/system.reg"
    done
    ln -s "$tree" "$host_prefix/dosdevices/c:"
    ln -s "$image" "$image_prefix/dosdevices/c:"
    local run=("$zorvelin" -n -l 'C:\D1' -w 'C:\D2' -s 'C:\D3')
    ZORVELIN_PREFIX=$host_prefix "${run[@]}" && ZORVELIN_PREFIX=$image_prefix "${run[@]}"
    for logo in Logo.sys WINDOWS/Logow.sys WINDOWS/Logos.sys; do
        for size in "$(stat -c %s "$tree/$logo")" \
            "$(MTOOLS_SKIP_CHECK=1 mtype -i "$image" "::/$logo" | wc -c)"; do
            if [ "$size" -lt 129078 ] || [ "$size" -ge 131000 ]; then
                echo "FAIL $what: a run did not fill every slot"
                failures=$((failures + 1))
                return 1
            fi
        done
    done
}

# The three-slot silent run with drive C: a FAT32 disk image against the same run with drive C: a
# host directory that holds the same files: the FAT layers may cost the run little.
image_files_per_directory=1000
compare_disk_image() {
    local tree=$work/image-tree image=$work/win98.img export=$work/disk-image.json
    local what="silent run, three slots of $image_files_per_directory files, FAT32 image"
    local host_prefix=$work/host-directory-machine image_prefix=$work/disk-image-machine
    mkdir -p "$tree/WINDOWS"
    python3 "$bench_dir/make_bench_tree.py" "$image_files_per_directory" \
        "$tree/D1" "$tree/D2" "$tree/D3"
    # The logo files start at a size outside the logo window, so that a run that quietly did
    # nothing shows.
    local logos=(Logo.sys WINDOWS/Logow.sys WINDOWS/Logos.sys) logo
    for logo in "${logos[@]}"; do truncate -s 1000 "$tree/$logo"; done
    # Room for the tree and half as much again; mkfs.fat picks the cluster size for that size.
    local kib
    kib=$(($(du -s --apparent-size -k "$tree" | cut -f1) * 3 / 2 + 65536))
    mkfs.fat -F 32 -C "$image" "$kib" >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image" "$tree"/* ::/
    fill_image_and_host_machines "$what" "$tree" "$image" "$host_prefix" "$image_prefix" || return
    local run=("$zorvelin" -n -l 'C:\D1' -w 'C:\D2' -s 'C:\D3')
    time_pair "$export" 40 \
        "zorvelin -n on the image" "$(command_line env ZORVELIN_PREFIX="$image_prefix" "${run[@]}")" \
        "zorvelin -n on the directory" "$(command_line env ZORVELIN_PREFIX="$host_prefix" "${run[@]}")" || {
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        return
    }
    # Some 50 replacements later the file system is as clean as mkfs.fat left it.
    expect_clean_fat "$what" "$image"
    verdict "$what" image "$(median_ms "$export" 0)" "host directory" "$(median_ms "$export" 1)" ms 1.15
    compare_qcow2_image "$image" "$image_prefix" "${run[@]}"
    rm -rf "$tree" "$image"
}

# The same run on a qcow2 copy of the image, which qemu-nbd serves, against the raw image: QEMU's
# driver may cost the run at most 10 ms.
compare_qcow2_image() { # IMAGE RAW_PREFIX RUN...
    local image=$1 raw_prefix=$2 qcow2=$work/win98.qcow2 export=$work/qcow2-image.json
    local qcow2_prefix=$work/qcow2-image-machine what="silent run, three slots, qcow2 image"
    shift 2
    qemu-img convert -f raw -O qcow2 "$image" "$qcow2"
    mkdir -p "$qcow2_prefix/dosdevices"
    ln -s / "$qcow2_prefix/dosdevices/z:"
    ln -s "$qcow2" "$qcow2_prefix/dosdevices/c:"
    write_saved_settings "$qcow2_prefix/system.reg"
    time_pair "$export" 40 \
        "zorvelin -n on the qcow2" "$(command_line env ZORVELIN_PREFIX="$qcow2_prefix" "$@")" \
        "zorvelin -n on the raw image" "$(command_line env ZORVELIN_PREFIX="$raw_prefix" "$@")" || {
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        return
    }
    if ! qemu-img check -q "$qcow2" >"$work/check.log" 2>&1; then
        echo "FAIL $what: qemu-img check finds fault with the image:"
        cat "$work/check.log"
        failures=$((failures + 1))
    fi
    verdict_added "$what" qcow2 "$(median_ms "$export" 0)" "raw image" "$(median_ms "$export" 1)" 10
    rm -f "$qcow2"
}

# The three-slot silent run on an 8 GB FAT32 image that holds a Windows-sized tree beside the
# three picture directories: what a run costs grows with what it touches, not with the volume.
# Against the host run of the same directories, and against what a user would script with
# mtools; all three measured in one run.
compare_large_image() {
    local tree=$work/large-tree image=$work/large.img export=$work/large-image.json
    local what="silent run, three slots of $image_files_per_directory files, 8 GB FAT32 image"
    local host_prefix=$work/large-host-machine image_prefix=$work/large-image-machine
    python3 "$bench_dir/make_windows_tree.py" 600 15000 "$tree"
    python3 "$bench_dir/make_bench_tree.py" "$image_files_per_directory" \
        "$tree/D1" "$tree/D2" "$tree/D3"
    local logos=(Logo.sys WINDOWS/Logow.sys WINDOWS/Logos.sys) logo
    for logo in "${logos[@]}"; do truncate -s 1000 "$tree/$logo"; done
    mkfs.fat -F 32 -C "$image" $((8 * 1024 * 1024)) >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$image" "$tree"/* ::/
    fill_image_and_host_machines "$what" "$tree" "$image" "$host_prefix" "$image_prefix" || return
    local run=("$zorvelin" -n -l 'C:\D1' -w 'C:\D2' -s 'C:\D3')
    local script=(bash "$bench_dir/mtools_slots.sh" "$image" "$work/large-slot"
        D1 Logo.sys D2 WINDOWS/Logow.sys D3 WINDOWS/Logos.sys)
    hyperfine -N --warmup 3 --runs 40 --export-json "$export" \
        -n "zorvelin -n on the image" "$(command_line env ZORVELIN_PREFIX="$image_prefix" "${run[@]}")" \
        -n "zorvelin -n on the directory" "$(command_line env ZORVELIN_PREFIX="$host_prefix" "${run[@]}")" \
        -n "the mtools script" "$(command_line "${script[@]}")" || {
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        return
    }
    expect_clean_fat "$what" "$image"
    local image_ms
    image_ms=$(median_ms "$export" 0)
    verdict "$what" image "$image_ms" "host directory" "$(median_ms "$export" 1)" ms 1.5
    verdict "$what, against mtools" image "$image_ms" "mtools script" "$(median_ms "$export" 2)" ms 1.0
    rm -rf "$tree" "$image" "$work/large-slot"
}

echo "== The silent run on a disk image =="
compare_disk_image
compare_large_image

registry_bench=$bench_dir/registry/run.sh
if [ -f "$registry_bench" ]; then
    echo "== Registry =="
    bash "$registry_bench" "$build_dir"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures target(s) missed"
    exit 1
fi
