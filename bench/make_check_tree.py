#!/usr/bin/env python3
"""Fills a directory for the benchmark of zorvelin-logo check: COUNT names of one good logo file.

Usage: make_check_tree.py COUNT LOGO DIRECTORY
The names are hard links, so that a directory of 100,000 logos takes one logo's disk space while
the check still opens and reads every one. A fresh copy of the logo takes over every 50,000
links, below the link limit of the usual file systems."""

import os
import shutil
import sys

LINKS_PER_COPY = 50000


def fill(count, logo, directory):
    os.makedirs(directory, exist_ok=True)
    source = None
    for index in range(count):
        if index % LINKS_PER_COPY == 0:
            source = os.path.join(directory, f"logo{index:06d}.bmp")
            shutil.copyfile(logo, source)
        else:
            os.link(source, os.path.join(directory, f"logo{index:06d}.bmp"))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    fill(int(sys.argv[1]), sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
