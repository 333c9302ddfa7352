#!/usr/bin/env bash
# What a user would script with mtools for the three slots of a disk image: for each slot, one
# name of its directory taken at random, copied out of the image and over the slot's file.
# Usage: bench/mtools_slots.sh IMAGE SCRATCH_FILE DIRECTORY TARGET [DIRECTORY TARGET]...
set -euo pipefail
export MTOOLS_SKIP_CHECK=1
image=$1 scratch=$2
shift 2
while [ $# -ge 2 ]; do
    name=$(mdir -b -i "$image" "::/$1" | shuf -n 1)
    mcopy -n -i "$image" "$name" "$scratch"
    mcopy -o -i "$image" "$scratch" "::/$2"
    shift 2
done
