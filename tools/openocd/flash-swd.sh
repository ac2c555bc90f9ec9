#!/bin/sh
# Writes the board image into the LPC1768's flash over SWD, verifies it and resets the board,
# with OpenOCD and the CMSIS-DAP probe of the board's USB interface chip: the way in when the
# board's USB drive is not mounted. Untested on hardware.
#
#   tools/openocd/flash-swd.sh [--serial SERIAL] [--allow-crp] IMAGE
#
# IMAGE is the .bin, written at address 0 (the same bytes make flash copies onto the drive),
# or the .elf or .hex, which carry their addresses. SERIAL picks one probe by its serial
# number when more than one is plugged in. An image whose word at 0x2FC sets the boot ROM's
# code read protection, which would lock the part, is refused unless --allow-crp says the
# lock is meant. OpenOCD's exit status is the script's.
set -eu

me=flash-swd.sh
here=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source=tools/flash/crp.sh
. "$here/../flash/crp.sh"

fail() {
    printf '%s: %s\n' "$me" "$*" >&2
    exit 1
}

usage() {
    printf 'usage: %s [--serial SERIAL] [--allow-crp] IMAGE\n' "$me" >&2
    exit 2
}

serial=
allow_crp=0
while [ $# -gt 0 ]; do
    case $1 in
    --serial)
        [ $# -ge 2 ] || usage
        serial=$2
        shift
        ;;
    --allow-crp) allow_crp=1 ;;
    -h | --help)
        sed -n '2,12s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    --) shift; break ;;
    -*) printf '%s: unknown option %s\n' "$me" "$1" >&2; usage ;;
    *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || usage
image=$1

[ -e "$image" ] || fail "image $image does not exist (build it with: make firmware)"
[ -f "$image" ] || fail "image $image is not a regular file"
[ -s "$image" ] || fail "image $image is empty"
case $image in
*[{}\\]*) fail "image path $image holds a brace or backslash, which OpenOCD's command line cannot take" ;;
esac
case $image in
*.bin) address=" 0x00000000" ;;
*.elf | *.hex) address= ;;
*) fail "image $image is neither .bin, .elf nor .hex" ;;
esac
# The boot ROM's code read protection word, as OpenOCD would write it: the .bin from address
# 0, the .elf and .hex at their addresses. CRP1 to CRP3 close the SWD port this very script
# needs: after such an image is written, nothing can ever be flashed over SWD again.
word=$(crp_word "$image") || fail "image $image: $word, so its code read protection word cannot be checked"
level=$(crp_level "$word")
if [ -n "$level" ]; then
    crp="code read protection ${level%%|*} (word 0x000002FC is $word)"
    [ "$allow_crp" -eq 1 ] ||
        fail "image $image sets $crp, which would lock the part: ${level#*|} (--allow-crp, make flash-swd ALLOW_CRP=1, if the lock is meant)"
    printf '%s: image %s sets %s, which --allow-crp allows: %s\n' "$me" "$image" "$crp" "${level#*|}"
fi
command -v openocd >/dev/null 2>&1 || fail "openocd is not installed (make deps installs it)"

set -- -f "$here/halcyra.cfg"
if [ -n "$serial" ]; then
    set -- "$@" -c "adapter serial {$serial}"
fi
exec openocd "$@" -c "program {$image}$address verify reset exit"
