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
# lock is meant. OpenOCD's exit status is the script's. OpenOCD's output is shown as it comes;
# when it fails for a reason the script knows (no probe, no permission to open it, a probe
# that finds no target), one line after it says what to do. The texts it knows are OpenOCD
# 0.12's messages for those cases, as its sources word them: nobody here has run it on a
# board.
set -eu

me=flash-swd.sh
here=$(cd -P -- "$(dirname -- "$0")" && pwd)
# shellcheck source=tools/flash/lib/crp.sh
. "$here/../flash/lib/crp.sh"
# shellcheck source=tools/flash/lib/options.sh
. "$here/../flash/lib/options.sh"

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
flash_options "--serial --allow-crp" "$@"
shift "$flash_used"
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
crp_allowed "$image" "$allow_crp" flash-swd
command -v openocd >/dev/null 2>&1 || fail "openocd is not installed (make deps installs it)"

set -- -f "$here/halcyra.cfg"
if [ -n "$serial" ]; then
    set -- "$@" -c "adapter serial {$serial}"
fi
# OpenOCD's output as it comes, and kept for the hint; its status through a file, as a pipe's
# last command gives its own.
log=$(mktemp)
trap 'rm -f -- "$log" "$log.status"' EXIT
{
    code=0
    openocd "$@" -c "program {$image}$address verify reset exit" 2>&1 || code=$?
    echo "$code" >"$log.status"
} | tee -- "$log"
status=$(cat -- "$log.status")
[ "$status" -ne 0 ] || exit 0

said() { grep -q -i -E -e "$1" -- "$log"; }
if said 'unable to find a matching CMSIS-DAP device|no CMSIS-DAP device found'; then
    hint="no CMSIS-DAP probe found: plug the board in by USB (its interface chip is the probe, USB 0d28:0204, whose firmware must offer CMSIS-DAP)"
elif said 'LIBUSB_ERROR_ACCESS|Access denied|insufficient permissions|Permission denied'; then
    hint="no permission to open the probe: add a udev rule for USB 0d28:0204 (Debian's openocd has one, 60-openocd.rules), then plug the board in again"
elif said 'cannot read IDR|Could not initialize the debug port|Target not examined|examination failed|Error connecting DP'; then
    hint="the probe finds no target on SWD: check that the LPC1768 is powered and not held in reset; a part locked by CRP1 to CRP3 does not answer"
else
    exit "$status"
fi
printf '%s: %s\n' "$me" "$hint" >&2
exit "$status"
