#!/usr/bin/env python3
"""Fills a directory with a tree shaped like a Windows 98 installation: DIRECTORIES directories
(nested some five deep under a few top-level ones) holding FILES files in all, of small sizes,
with long and short names, so that a FAT image holding it has a volume's worth of directories
and chains beside the few a run touches.

Usage: make_windows_tree.py DIRECTORIES FILES ROOT"""

import os
import sys

TOP = ["WINDOWS", "Program Files", "My Documents", "DRIVERS", "TEMP"]
EXTENSIONS = ["dll", "exe", "inf", "txt", "hlp", "ini", "cab", "Sys"]


def directories(count):
    # The first few at the top; each later one inside an earlier one, four to a parent, so the
    # tree runs some five deep.
    paths = []
    for index in range(count):
        if index < len(TOP):
            paths.append(TOP[index])
            continue
        name = f"Folder number {index}" if index % 3 else f"DIR{index:05d}"
        paths.append(os.path.join(paths[index // 4], name))
    return paths


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    directory_count, file_count, root = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    paths = directories(directory_count)
    for path in paths:
        os.makedirs(os.path.join(root, path), exist_ok=True)
    for index in range(file_count):
        directory = paths[index % len(paths)]
        extension = EXTENSIONS[index % len(EXTENSIONS)]
        name = f"file{index:05d}.{extension}" if index % 2 else f"A longer file name {index}.{extension}"
        with open(os.path.join(root, directory, name), "wb") as file:
            # Sizes from empty to a few clusters, so that chains of one and of several clusters
            # both occur.
            file.write(bytes(index * 37 % 9000))


if __name__ == "__main__":
    main()
