#!/usr/bin/env bash
# The capture checker's memory and time against a capture's length: a 1-minute and a 1-hour
# capture at 1 MHz, made as a bench would make them (the emulator's VCD of the image, turned
# into a sigrok session file by sigrok-cli), each checked under /usr/bin/time -v. Peak memory
# must not grow with the length; the time grows linearly.
#
#   tools/check/bench-capture.sh [BUILD_HOST] [FIRMWARE_DIR]     (defaults: build/host build/firmware)
#
# The session files (about 2 MB for the hour) and the reports go to a fresh temporary folder,
# removed at the end.
set -euo pipefail

me=bench-capture.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"

host=${1:-build/host}
firmware=${2:-build/firmware}
emu=$host/emu/halcyra-emu
check=$host/tools/check/halcyra-check
for program in "$emu" "$check"; do
    [ -x "$program" ] || { echo "$me: no $program: build first (make)" >&2; exit 2; }
done
command -v sigrok-cli >/dev/null || { echo "$me: no sigrok-cli: run tools/deps/install.sh" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$me: no /usr/bin/time (Debian's time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() { # NAME SECONDS
    local name=$1 seconds=$2
    "$emu" "$firmware/halcyra.elf" --duration "$seconds" --vcd "$work/$name.vcd" --quiet
    sigrok-cli -I vcd:downsample=1000000 -i "$work/$name.vcd" -o "$work/$name.sr"
    rm "$work/$name.vcd"
    local status=0
    /usr/bin/time -v "$check" --capture "$work/$name.sr" >"$work/$name.out" 2>"$work/$name.time" ||
        status=$?
    local wall peak
    wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time")
    peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/$name.time")
    # The verdict, its folded lines joined again.
    local verdict
    verdict=$(sed -n '/^\(ok\|FAILED\): /,$p' "$work/$name.out" | sed 's/^ *//' | tr '\n' ' ')
    printf '%-8s %6s s at 1 MHz: exit %d, %s wall, peak %s kB\n         %s\n' "$name" "$seconds" \
        "$status" "$wall" "$peak" "$verdict"
    echo "$peak" >"$work/$name.peak"
}

measure minute 60
measure hour 3600
minute=$(cat "$work/minute.peak")
hour=$(cat "$work/hour.peak")
awk -v m="$minute" -v h="$hour" 'BEGIN {
    printf "peak memory: the hour %.1f %% of the minute (goal: within 10 %%)\n", 100 * h / m
    exit (h > 1.1 * m) ? 1 : 0
}'
