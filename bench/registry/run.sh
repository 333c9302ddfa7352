#!/usr/bin/env bash
# Times the registry on a machine hive the size of a whole imported Windows 9x registry (50,000
# keys, 200,000 values), and on a quarter and a half of it to show how the cost grows:
#   (a) the silent run, zorvelin -n, against one read and parse of the hive: target <= 3x;
#   (b) the seven durable TRegistry::WriteString calls of a settings save against one durable
#       write of the hive: target <= 10x;
#   (c) the peak memory of parsing the whole-registry hive, and 20 MB hives of the smallest key
#       lines, value lines and 512-level key lines, against the file's size: target <= 12x.
# Usage: bench/registry/run.sh BUILD_DIR (a build with -DZORVELIN_BENCH=ON)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: bench/registry/run.sh BUILD_DIR" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
programs=$build_dir/bench/registry
zorvelin=$build_dir/zorvelin
full_keys=50000
full_values=200000

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvelin-registry-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
summary=()

# The median run time of a command in a hyperfine export, in milliseconds.
median_ms() { # EXPORT INDEX
    python3 -c 'import json, sys
print("%.1f" % (json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"] * 1000))' "$1" "$2"
}

# compare WHAT EXPORT LIMIT NAME COMMAND NAME COMMAND: times both commands, prints a PASS or FAIL
# line for the first against the second, and leaves the two medians in $candidate and $floor.
compare() {
    local what=$1 export=$2 limit=$3
    if ! hyperfine -N --warmup 2 --runs 10 --style basic --export-json "$export" \
        -n "$4" "$5" -n "$6" "$7" >"$export.log" 2>&1; then
        cat "$export.log"
        echo "FAIL $what: a command failed"
        failures=$((failures + 1))
        candidate=- floor=-
        return
    fi
    candidate=$(median_ms "$export" 0)
    floor=$(median_ms "$export" 1)
    if ! awk -v what="$what" -v a="$4" -v b="$6" -v c="$candidate" -v f="$floor" -v limit="$limit" \
        'BEGIN {
            ratio = c / f
            printf "%s %s: %s %.1f ms vs %s %.1f ms = %.2fx, target <= %sx\n",
                (ratio <= limit ? "PASS" : "FAIL"), what, a, c, b, f, ratio, limit
            exit ratio <= limit ? 0 : 1
        }'; then
        failures=$((failures + 1))
    fi
}

for part in 4 2 1; do
    keys=$((full_keys / part))
    values=$((full_values / part))
    size="$keys keys, $values values"
    prefix=$work/prefix-$part
    hive=$prefix/system.reg
    mkdir -p "$prefix"
    "$programs/registry_bench_make_hive" "$hive" "$keys" "$values"
    export ZORVELIN_PREFIX=$prefix
    echo "== $size: system.reg of $(($(stat -c %s "$hive") / 1024)) KiB =="

    if [ -x "$zorvelin" ]; then
        compare "silent run ($size)" "$work/load-$part.json" 3 \
            "zorvelin -n" "$zorvelin -n" "parse once" "$programs/registry_bench_parse_once $hive"
        load=$candidate parse=$floor
    else
        echo "SKIP silent run ($size): $zorvelin is not built"
        load=- parse=-
    fi

    compare "settings save ($size)" "$work/save-$part.json" 10 \
        "7 x WriteString" "$programs/registry_bench_seven_writes" \
        "write once" "$programs/registry_bench_write_once $hive"
    summary+=("$(printf '%-30s %12s %12s %12s %14s' "$size" "$parse" "$load" "$floor" "$candidate")")
    unset ZORVELIN_PREFIX
done

# The peak resident set of one run, in KiB: GNU time where it is installed, else our own probe.
if /usr/bin/time -f %M true >/dev/null 2>&1; then
    peak_kib() { /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out" && cat "$work/rss"; }
else
    peak_kib() { "$build_dir/bench/peak_rss" "$@" 2>/dev/null | tail -n 1; }
fi

# weigh_parse WHAT FILE: the peak memory of parsing FILE against its size, with a PASS or FAIL
# line; a hive the reader refuses is weighed up to its refusal.
weigh_parse() {
    local what=$1 file=$2 size_kib peak outcome
    size_kib=$(($(stat -c %s "$file") / 1024))
    peak=$(peak_kib "$programs/registry_bench_parse_peak" "$file")
    outcome=$("$programs/registry_bench_parse_peak" "$file" | cut -c1-60)
    if ! awk -v what="$what" -v p="$peak" -v s="$size_kib" -v outcome="$outcome" 'BEGIN {
            ratio = p / s
            printf "%s peak memory, %s: %d KiB for a file of %d KiB = %.1fx, target <= 12x (%s)\n",
                (ratio <= 12 ? "PASS" : "FAIL"), what, p, s, ratio, outcome
            exit ratio <= 12 ? 0 : 1
        }'; then
        failures=$((failures + 1))
    fi
}

echo "== Peak memory of a parse against the hive's size =="
weigh_parse "whole registry ($full_keys keys, $full_values values)" "$work/prefix-1/system.reg"
for shape in keys values chains; do
    python3 "$(dirname "$0")/make_dense_hive.py" "$shape" $((20 * 1024 * 1024)) "$work/$shape.reg"
    weigh_parse "20 MB of $shape" "$work/$shape.reg"
done

echo "== Growth with the hive's size (medians, ms) =="
printf '%-30s %12s %12s %12s %14s\n' "hive" "parse once" "zorvelin -n" "write once" "7 x WriteString"
printf '%s\n' "${summary[@]}"

if [ "$failures" -gt 0 ]; then
    echo "$failures registry target(s) missed"
    exit 1
fi
