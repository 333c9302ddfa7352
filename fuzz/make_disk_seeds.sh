#!/usr/bin/env bash
# Makes the seed inputs of the disk fuzzers with the real tools (mkfs.fat, mtools, sfdisk,
# qemu-img), so that no image is kept in the repository: OUT/<fuzzer>/<seed>. Each seed is small:
# the start of a volume (the fuzzers read zeros past it), a directory's slots, or a whole VHD of
# a small or empty disk. Tools that are missing only mean fewer seeds.
set -euo pipefail

out=${1:?usage: fuzz/make_disk_seeds.sh OUT_DIR}
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"/{fat_volume,disk_probe,vhd_image,directory_entries}
have() { command -v "$1" >/dev/null; }

# A few files with long and short names, attributes and a subdirectory.
fill() {
    local image=$1
    printf 'a logo' >"$work/small"
    head -c 3000 /dev/urandom >"$work/medium"
    mmd -i "$image" ::/WINDOWS "::/Program Files"
    mcopy -i "$image" "$work/small" ::/readme.txt
    mcopy -i "$image" "$work/medium" ::/WINDOWS/Logow.sys
    mcopy -i "$image" "$work/small" "::/Program Files/A long name that needs several entries.txt"
    mattrib -i "$image" +h +s ::/readme.txt
}

if have mkfs.fat && have mcopy; then
    mkfs.fat -C -F 12 -n SEED "$work/fat12.img" 360 >/dev/null
    fill "$work/fat12.img"
    head -c 16384 "$work/fat12.img" >"$out/fat_volume/fat12"
    head -c 16384 "$work/fat12.img" >"$out/disk_probe/fat12"
    # The root directory of a 360 KB floppy: sectors 5 to 11.
    dd if="$work/fat12.img" of="$out/directory_entries/root" bs=512 skip=5 count=7 status=none
    mkfs.fat -C -F 16 -s 1 -r 32 "$work/fat16.img" 2200 >/dev/null
    fill "$work/fat16.img"
    head -c 32768 "$work/fat16.img" >"$out/fat_volume/fat16"
    mkfs.fat -C -F 32 -s 1 -f 1 "$work/fat32.img" 34000 >/dev/null
    fill "$work/fat32.img"
    head -c 300000 "$work/fat32.img" >"$out/fat_volume/fat32"
fi
if have mkfs.fat && have sfdisk; then
    head -c 65536 /dev/zero >"$work/mbr.img"
    printf 'label: dos\nstart=8, size=112, type=1\n' | sfdisk -q "$work/mbr.img"
    mkfs.fat -F 12 --offset=8 "$work/mbr.img" 56 >/dev/null 2>&1
    cp "$work/mbr.img" "$out/disk_probe/mbr"
    # A primary partition and two logical drives, and the same with its chain made to loop and
    # with its second logical drive beyond its extended partition.
    head -c 196608 /dev/zero >"$work/logical.img"
    printf 'label: dos\nstart=8, size=112, type=1\nstart=120, size=240, type=5\nstart=128, size=112, type=1\nstart=248, size=112, type=6\n' |
        sfdisk -q "$work/logical.img"
    for start in 8 128 248; do
        mkfs.fat -F 12 --offset=$start "$work/logical.img" 56 >/dev/null 2>&1
    done
    cp "$work/logical.img" "$out/disk_probe/logical"
    # The second boot record (sector 240) links back to the first.
    cp "$work/logical.img" "$work/loop.img"
    printf '\x05\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' |
        dd of="$work/loop.img" bs=1 seek=$((240 * 512 + 446 + 16 + 4)) conv=notrunc status=none
    cp "$work/loop.img" "$out/disk_probe/logical-loop"
    # The extended partition cut to 130 sectors, short of the second logical drive.
    cp "$work/logical.img" "$work/beyond.img"
    printf '\x82\x00\x00\x00' |
        dd of="$work/beyond.img" bs=1 seek=$((446 + 16 + 12)) conv=notrunc status=none
    cp "$work/beyond.img" "$out/disk_probe/logical-beyond"
    head -c 65536 /dev/zero >"$work/gpt.img"
    printf 'label: gpt\nstart=40, size=40\n' | sfdisk -q "$work/gpt.img"
    head -c 17408 "$work/gpt.img" >"$out/disk_probe/gpt"
fi

# VHD fields are big-endian; a checksum is the ones' complement of the sum of a structure's
# bytes, its own field counted as zeros.
put_be() { # FILE OFFSET WIDTH VALUE
    local bytes="" i
    for ((i = $3 - 1; i >= 0; i--)); do
        bytes+=$(printf '\\x%02x' $((($4 >> (8 * i)) & 255)))
    done
    printf %b "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
fix_checksum() { # FILE START LENGTH FIELD
    put_be "$1" $(($2 + $4)) 4 0
    local sum
    sum=$(od -An -v -tu1 -j "$2" -N "$3" "$1" | tr -s ' ' '\n' | awk '{ s += $1 } END { print s }')
    put_be "$1" $(($2 + $4)) 4 $((~sum & 0xFFFFFFFF))
}
bytes_of() { head -c "$1" /dev/zero | tr '\0' "$2"; }

# A dynamic VHD of a 16 KB disk (qemu-img's copy of the footer, header and BAT sector, and its
# footer) laid out in blocks of BLOCK bytes: block 0 at sector 4, block 1 just past it, each
# with a sector bitmap of BITMAP bytes.
small_vhd() { # OUT BLOCK BITMAP
    local out=$1 block=$2 bitmap=$3
    {
        head -c 2048 "$work/base.vhd"
        for letter in A B; do
            bytes_of "$bitmap" '\377'
            bytes_of "$block" "$letter"
        done
        tail -c 512 "$work/base.vhd"
    } >"$out"
    put_be "$out" $((512 + 28)) 4 $((16384 / block))
    put_be "$out" $((512 + 32)) 4 "$block"
    fix_checksum "$out" 512 1024 36
    put_be "$out" 1536 4 4
    put_be "$out" 1540 4 $((4 + (bitmap + block) / 512))
}

if have qemu-img; then
    qemu-img create -q -f raw "$work/zero.img" 4M
    qemu-img convert -O vpc -o subformat=dynamic "$work/zero.img" "$out/vhd_image/dynamic"
    cp "$out/vhd_image/dynamic" "$out/disk_probe/vhd-dynamic"
    qemu-img create -q -f raw "$work/tiny.img" 16K
    qemu-img convert -O vpc -o subformat=fixed,force_size=on "$work/tiny.img" "$out/vhd_image/fixed"
    qemu-img convert -O vpc -o subformat=dynamic,force_size=on "$work/tiny.img" "$work/base.vhd"
    # Blocks of 4096 bytes, the smallest that can be opened, and hostile layouts of them: block 1
    # on block 0, inside it, over the BAT, the header or the footer, or past the end; the
    # footer at the end lost; blocks too small for a sector bitmap, as QEMU lays them out.
    vhd=$out/vhd_image
    small_vhd "$vhd/blocks-4096" 4096 512
    for hostile in equal:4 inside:8 over-bat:3 over-header:1 over-footer:14 past-end:40; do
        cp "$vhd/blocks-4096" "$vhd/bat-${hostile%:*}"
        put_be "$vhd/bat-${hostile%:*}" 1540 4 "${hostile#*:}"
    done
    cp "$vhd/blocks-4096" "$vhd/footer-lost"
    put_be "$vhd/footer-lost" $(($(stat -c %s "$vhd/footer-lost") - 512)) 8 0
    for block in 512 1024 2048; do
        small_vhd "$vhd/blocks-$block" "$block" 0
    done
    for seed in blocks-4096 bat-equal bat-over-header footer-lost blocks-512; do
        cp "$vhd/$seed" "$out/disk_probe/vhd-$seed"
    done
    qemu-img create -q -f qcow2 "$work/disk.qcow2" 1M
    head -c 512 "$work/disk.qcow2" >"$out/disk_probe/qcow2"
fi
