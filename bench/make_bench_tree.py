#!/usr/bin/env python3
"""Fills directories for the silent-run benchmark: COUNT files each, one in ten of a logo's
size, the rest of other sizes or names, with the extensions spelt in mixed case.

Usage: make_bench_tree.py COUNT DIRECTORY...
Files are sparse, so a directory of 10,000 files takes almost no disk space."""

import os
import sys

SMALLEST_LOGO = 129078
LOGO_WINDOW = 131000 - SMALLEST_LOGO

LOGO_EXTENSIONS = ["bmp", "BMP", "sys", "Sys", "bMp"]

# For the other nine in ten: (extension, size). Some match the masks but not the size window,
# including both of its edges, so the size test matters as much as the name test.
OTHERS = [
    (".bmp", 1000),
    (".txt", 2000),
    (".SYS", 40000),
    (".ini", 300),
    ("", 5000),
    (".bmp.txt", SMALLEST_LOGO),
    (".dat", SMALLEST_LOGO),
    (".BMP", 131000),
    (".sys", SMALLEST_LOGO - 1),
]


def fill(directory, count):
    os.makedirs(directory, exist_ok=True)
    for index in range(count):
        kind = index % 10
        if kind == 0:
            extension = "." + LOGO_EXTENSIONS[index // 10 % len(LOGO_EXTENSIONS)]
            size = SMALLEST_LOGO + index % LOGO_WINDOW
        else:
            extension, size = OTHERS[kind - 1]
        path = os.path.join(directory, f"pic{index:05d}{extension}")
        with open(path, "wb") as file:
            file.truncate(size)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    count = int(sys.argv[1])
    for directory in sys.argv[2:]:
        fill(directory, count)


if __name__ == "__main__":
    main()
