#!/usr/bin/env python3
"""Writes a machine hive of SIZE bytes made of the smallest pieces the format has, the shapes
that cost a reader the most memory for their size:
  keys    key lines of one short new key each
  values  one key holding value lines of a short name and an empty text
  chains  key lines of 512 levels each, every one a new chain of keys

Usage: make_dense_hive.py SHAPE SIZE FILE"""

import sys


def lines(shape):
    index = 0
    while True:
        if shape == "keys":
            yield "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K%x]\r\n" % index
        elif shape == "values":
            yield '"%x"=""\r\n' % index
        else:
            yield "[HKEY_LOCAL_MACHINE\\C%x%s]\r\n" % (index, "\\k" * 511)
        index += 1


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("keys", "values", "chains"):
        sys.exit(__doc__)
    shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "w", newline="") as out:
        written = out.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n")
        for line in lines(shape):
            if written >= size:
                break
            written += out.write(line)


if __name__ == "__main__":
    main()
