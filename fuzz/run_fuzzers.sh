#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for its share of about 30 seconds, starting from the
# committed seed corpus, or for the disk layers from seeds the real tools make now
# (make_disk_seeds.sh); fails when a target finds a crash (the input is kept in the build dir).
set -euo pipefail

build=${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
fuzzers=(hive_reader disk_probe fat_volume directory_entries vhd_image)
seconds=$((30 / ${#fuzzers[@]}))

# New inputs go to scratch corpora, so the committed seeds stay as they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$here/make_disk_seeds.sh" "$scratch/seeds"

# A FAT32 volume's start holds its whole FAT, and a disk with logical drives holds each of them:
# those inputs may be longer.
max_len_of() {
    case $1 in
    fat_volume) echo 327680 ;;
    disk_probe) echo 196608 ;;
    vhd_image) echo 65536 ;;
    *) echo 8192 ;;
    esac
}

for name in "${fuzzers[@]}"; do
    binary="$build/fuzz/${name}_fuzzer"
    [ -x "$binary" ] || { echo "missing fuzzer: $binary" >&2; exit 1; }
    artifacts="$build/fuzz/artifacts/$name/"
    mkdir -p "$artifacts" "$scratch/$name"
    options=(-max_total_time="$seconds" -timeout=10 -max_len="$(max_len_of "$name")"
             -print_final_stats=1 -artifact_prefix="$artifacts")
    [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
    echo "== $name: ${seconds}s =="
    seeds="$here/corpus/$name"
    [ -d "$seeds" ] || seeds="$scratch/seeds/$name"
    "$binary" "${options[@]}" "$scratch/$name" "$seeds"
done
