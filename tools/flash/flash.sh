#!/bin/sh
# Copies the board image onto the LPC1768 board's USB drive (the mbed interface chip shows
# the flash as a small FAT drive; it programs the newest .bin it finds there on reset).
#
#   tools/flash/flash.sh [--dry-run] [--any-fs] [--allow-crp] IMAGE DRIVE
#
# DRIVE must be the mount point of a mounted, writable drive that is not the root file
# system and is FAT (the board's drive always is; --any-fs lifts that check). An image whose
# word at 0x2FC sets the boot ROM's code read protection, which would lock the part, is
# refused unless --allow-crp says the lock is meant. With --dry-run every check is made and
# the copy is only described.
set -eu

me=flash.sh
here=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source=tools/flash/lib/crp.sh
. "$here/lib/crp.sh"
# shellcheck source=tools/flash/lib/options.sh
. "$here/lib/options.sh"
dry_run=0
any_fs=0
allow_crp=0

fail() {
    printf '%s: %s\n' "$me" "$*" >&2
    exit 1
}

usage() {
    printf 'usage: %s [--dry-run] [--any-fs] [--allow-crp] IMAGE DRIVE\n' "$me" >&2
    exit 2
}

flash_options "--dry-run --any-fs --allow-crp" "$@"
shift "$flash_used"
[ $# -eq 2 ] || usage
image=$1
drive=$2

# The image: a non-empty regular file.
[ -n "$image" ] || fail "no image given"
[ -e "$image" ] || fail "image $image does not exist (build it with: make firmware)"
[ -f "$image" ] || fail "image $image is not a regular file"
[ -s "$image" ] || fail "image $image is empty"
[ -r "$image" ] || fail "image $image cannot be read"
# The boot ROM's code read protection word, before anything is written; what --allow-crp lets
# through is said once the drive passes too.
crp_note=$(crp_allowed "$image" "$allow_crp" flash) || exit 1

# The drive: an existing folder that is itself a mount point.
[ -n "$drive" ] || fail "no drive given (make flash DRIVE=<mount point of the board's drive>)"
[ -e "$drive" ] || fail "drive $drive does not exist; is the board plugged in and its drive mounted?"
[ -d "$drive" ] || fail "drive $drive is not a folder"
command -v findmnt >/dev/null 2>&1 || fail "findmnt (util-linux) is needed to check the drive"
target=$(cd -P -- "$drive" && pwd) || fail "cannot enter drive $drive"
[ "$target" != / ] || fail "refusing to write to the root file system (/)"
mount=$(findmnt -n -r -f -o SOURCE,FSTYPE --mountpoint "$target") ||
    fail "drive $drive is not a mount point; give the folder where the board's drive is mounted"
source=${mount%% *}
fstype=${mount#* }
root_source=$(findmnt -n -r -f -o SOURCE --mountpoint /) || root_source=
if [ -n "$root_source" ] && [ "$source" = "$root_source" ]; then
    fail "drive $drive is on the root file system's device ($source); refusing"
fi
case $fstype in
vfat | msdos | fat) ;;
*)
    [ "$any_fs" -eq 1 ] ||
        fail "drive $drive holds a $fstype file system, not the board's FAT drive (--any-fs to write anyway)"
    ;;
esac
[ -w "$target" ] || fail "drive $drive is not writable"

dest=$target/$(basename -- "$image")
[ -z "$crp_note" ] || printf '%s\n' "$crp_note"
if [ "$dry_run" -eq 1 ]; then
    printf '%s: would copy %s to %s (%s on %s) and sync\n' "$me" "$image" "$dest" "$fstype" "$source"
    exit 0
fi

printf '%s: copying %s to %s\n' "$me" "$image" "$dest"
cp -- "$image" "$dest" || fail "copy to $dest failed"
sync -f -- "$dest" 2>/dev/null || sync
cmp -s -- "$image" "$dest" || fail "$dest differs from $image after the copy"
printf '%s: done; the board takes the new image when it is reset\n' "$me"
