#!/usr/bin/env bash
# Installs a package into a clean Debian 12 system (a debootstrap chroot, downloaded afresh) with
# apt, so that its dependencies are resolved as on a user's machine, then runs the programs there:
# the silent run, the companion's help, the manual page and the window on the offscreen platform.
# Needs root and the network, and takes minutes: ./run package --chroot.
set -euo pipefail
package=$(realpath "$1")
root=$(mktemp -d /tmp/zorvelin-chroot-XXXXXX)
# The system's own users (_apt, man) walk through its root directory.
chmod 755 "$root"
cleanup() {
    for mount in proc dev; do
        umount -l "$root/$mount" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== A minimal Debian 12 in $root =="
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount --bind /proc "$root/proc"
mount --bind /dev "$root/dev"
cp "$package" "$root/tmp/"
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}

echo "== apt installs $(basename "$package") with its dependencies =="
in_root apt-get install -y -qq --no-install-recommends man-db "/tmp/$(basename "$package")" >/dev/null

echo "== The installed programs run =="
in_root sh -euc '
    export ZORVELIN_PREFIX=/tmp/machine
    zorvelin -n
    test -L /tmp/machine/dosdevices/c:
    zorvelin-logo --help | head -n 1
    man -P cat zorvelin | head -n 4
    # The window comes up, and SIGTERM closes it as its close box does (exit status 0).
    QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 10 zorvelin
    test -f /tmp/machine/system.reg
'
echo "chroot: the package installs and runs on a clean Debian 12"
