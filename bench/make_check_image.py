#!/usr/bin/env python3
"""Makes the disk image for the benchmark of zorvelin-logo check on an image: a FAT16 file system
whose directory LOGOS holds COUNT files of SIZE bytes, and the same files in the host directory
HOST, to measure against.

Usage: make_check_image.py COUNT SIZE IMAGE HOST
mkfs.fat formats the image; the directory is written here, since mcopy takes minutes for a
directory of ten thousand names. The names have four digits, so COUNT is at most 10,000. Each file has a short name only (LOGO0001.BMP) and a cluster of
its own, so fsck.fat finds the file system clean."""

import os
import struct
import subprocess
import sys

KIB = 65536  # 64 MiB: FAT16 with clusters of 2 KiB
END = 0xFFFF


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    count, size, image, host = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    os.makedirs(host, exist_ok=True)
    subprocess.run(["mkfs.fat", "-F", "16", "-C", image, str(KIB)], check=True,
                   stdout=subprocess.DEVNULL)
    with open(image, "r+b") as disk:
        boot = disk.read(512)
        sector, per_cluster, reserved, fats, root_entries = struct.unpack_from("<HBHBH", boot, 11)
        per_fat = struct.unpack_from("<H", boot, 22)[0]
        cluster_bytes = sector * per_cluster
        if size > cluster_bytes:
            sys.exit("SIZE must fit one cluster of %d bytes" % cluster_bytes)
        root = (reserved + fats * per_fat) * sector
        data = root + root_entries * 32
        directory_clusters = ((count + 2) * 32 + cluster_bytes - 1) // cluster_bytes
        fat = bytearray(per_fat * sector)
        fat[0:4] = bytes([boot[0x15], 0xFF, 0xFF, 0xFF])

        def chain(first, length):
            for cluster in range(first, first + length):
                struct.pack_into("<H", fat, cluster * 2, cluster + 1 if cluster + 1 < first + length
                                 else END)

        def entry(name, attributes, cluster, length):
            return struct.pack("<11sBBBHHHHHHHI", name, attributes, 0, 0, 0, 0x5A21, 0x5A21, 0,
                               0x6000, 0x5A21, cluster, length)

        def at(cluster):
            return data + (cluster - 2) * cluster_bytes

        chain(2, directory_clusters)
        entries = [entry(b".          ", 0x10, 2, 0), entry(b"..         ", 0x10, 0, 0)]
        content = b"x" * size
        for index in range(count):
            cluster = 2 + directory_clusters + index
            chain(cluster, 1)
            entries.append(entry(b"LOGO%04d" % index + b"BMP", 0x20, cluster, size))
            disk.seek(at(cluster))
            disk.write(content)
            with open(os.path.join(host, "LOGO%04d.BMP" % index), "wb") as file:
                file.write(content)
        disk.seek(at(2))
        disk.write(b"".join(entries))
        disk.seek(root)
        disk.write(entry(b"LOGOS      ", 0x10, 2, 0))
        for copy in range(fats):
            disk.seek((reserved + copy * per_fat) * sector)
            disk.write(fat)


if __name__ == "__main__":
    main()
