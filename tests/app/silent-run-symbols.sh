#!/bin/bash
# The boot-time program holds only what a silent run uses: none of the window's work (saving the
# settings, restoring the kept originals, the start-up entry's writing), and nothing of Qt.
# Usage: silent-run-symbols.sh PROGRAM; prints each symbol that should not be there.
program=$1
symbols=$(nm -C --defined-only "$program") || exit 2
# The program's own symbols are read: the silent run's entry points are among them.
for needed in 'StartUp()' 'RunMainRoutine('; do
    if ! grep -qF " $needed" <<<"$symbols"; then
        echo "$program: no symbol $needed: not the silent run's program, or stripped"
        exit 2
    fi
done
window_only='(RestoreOriginals|WriteAutostartEntry|RemoveAutostartEntry|TZorvelin::SaveSettings|WriteStartupEntry|SaveHostStartupEntry)\(|(^| )Q[A-Z][A-Za-z]*::'
if found=$(grep -E "$window_only" <<<"$symbols"); then
    echo "$found"
    echo "$program links what only the window uses"
    exit 1
fi
echo "silent run: only its own symbols"
