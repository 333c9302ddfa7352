#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for its share of about 30 seconds, starting from the
# committed seed corpus; fails when a target finds a crash (the input is kept in the build dir).
set -euo pipefail

build=${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
fuzzers=(hive_reader)
seconds=$((30 / ${#fuzzers[@]}))

# New inputs go to scratch corpora, so the committed seeds stay as they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for name in "${fuzzers[@]}"; do
    binary="$build/fuzz/${name}_fuzzer"
    [ -x "$binary" ] || { echo "missing fuzzer: $binary" >&2; exit 1; }
    artifacts="$build/fuzz/artifacts/$name/"
    mkdir -p "$artifacts" "$scratch/$name"
    options=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
             -artifact_prefix="$artifacts")
    [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
    echo "== $name: ${seconds}s =="
    "$binary" "${options[@]}" "$scratch/$name" "$here/corpus/$name"
done
