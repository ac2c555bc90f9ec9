#!/usr/bin/env bash
# How much faster one build of the emulator runs the firmware image than another, on a shared
# and noisy machine: the two benches run one after the other, PAIRS times, the order swapped
# each pair, and the figure is the median of the pairs' ratios (new speed over old). A control
# runs the old bench against itself the same way, in between, so that the noise the machine
# adds to a ratio can be read off beside it.
#
#   tools/compare/speed.sh OLD_BENCH NEW_BENCH [PAIRS]
#
# Each run is `BENCH IMAGE --speed-cycles 1000 --soak-cycles 0` on this tree's image (3 hours
# of virtual time); PAIRS is 11 by default. A ratio is taken of the wall time the bench
# reports, and, beside it, of the CPU time the process used (user and system), which other
# programs' load on the machine disturbs less. Prints every pair, then the medians.
set -euo pipefail

me=speed.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
top=$(cd "$(dirname "$0")/../.." && pwd)

usage() {
    sed -n '/^#   /s/^#   //p' "$0" >&2
    exit 2
}
if [ $# -lt 2 ] || [ $# -gt 3 ]; then usage; fi
old=$1
new=$2
pairs=${3:-11}
[[ $pairs =~ ^[1-9][0-9]*$ ]] || usage
for b in "$old" "$new"; do
    [ -x "$b" ] || {
        echo "speed.sh: no bench at $b" >&2
        exit 2
    }
done
image="$top/build/firmware/halcyra.elf"
[ -f "$image" ] || {
    echo "speed.sh: no image at $image (make builds it)" >&2
    exit 2
}
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# One speed run: prints its wall seconds (the bench's "... in W s wall: N times real time"),
# its CPU seconds and N.
run() {
    local line
    line=$(/usr/bin/time -f '%U %S' -o "$work/time" "$1" "$image" --speed-cycles 1000 \
        --soak-cycles 0 | grep '^speed: ') || {
        echo "speed.sh: $1 gave no speed line" >&2
        exit 1
    }
    case "$line" in *": ok") ;; *)
        echo "speed.sh: $1's run failed its checks: $line" >&2
        exit 1
        ;;
    esac
    # The bench groups its figures by thousands ("21,606 times real time").
    local wall times
    wall=$(sed -nE 's/.* in ([0-9.]+) s wall.*/\1/p' <<<"$line")
    times=$(sed -nE 's/.* wall: ([0-9,]+) times real time.*/\1/p' <<<"$line" | tr -d ,)
    [ -n "$wall" ] && [ -n "$times" ] || {
        echo "speed.sh: $1's speed line has no wall time or no times real time: $line" >&2
        exit 1
    }
    echo "$wall $(awk '{ print $1 + $2 }' "$work/time") $times"
}

# A pair: A then B. Prints their wall times, CPU times and times real time, then A's wall and
# CPU time over B's: B's speed over A's, above 1 when B is the faster.
pair() {
    local a b aw ac ax bw bc bx
    a=$(run "$1") || exit 1 # a run that fails ends the comparison, not just its subshell
    b=$(run "$2") || exit 1
    read -r aw ac ax <<<"$a"
    read -r bw bc bx <<<"$b"
    awk -v aw="$aw" -v ac="$ac" -v ax="$ax" -v bw="$bw" -v bc="$bc" -v bx="$bx" \
        'BEGIN { printf "%s %s %s %s %s %s %.4f %.4f\n", aw, bw, ac, bc, ax, bx, aw / bw, ac / bc }'
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: >"$work/pairs"
printf '%-4s  %-33s  %-33s\n' "" "new against old" "control: old against old"
printf '%-4s  %7s %7s %8s %8s  %7s %7s %8s %8s\n' pair old new wall cpu old old wall cpu
for ((i = 1; i <= pairs; i++)); do
    # odd pairs run the old bench first, even ones the new; the control likewise
    if ((i % 2)); then
        p=$(pair "$old" "$new") || exit 1
        read -r ow nw _ _ ox nx rw rc <<<"$p"
        p=$(pair "$old" "$old") || exit 1
        read -r cow cnw _ _ _ _ crw crc <<<"$p"
    else
        p=$(pair "$new" "$old") || exit 1
        read -r nw ow _ _ nx ox rw rc <<<"$p"
        rw=$(awk -v r="$rw" 'BEGIN { printf "%.4f", 1 / r }')
        rc=$(awk -v r="$rc" 'BEGIN { printf "%.4f", 1 / r }')
        p=$(pair "$old" "$old") || exit 1
        read -r cnw cow _ _ _ _ crw crc <<<"$p"
        crw=$(awk -v r="$crw" 'BEGIN { printf "%.4f", 1 / r }')
        crc=$(awk -v r="$crc" 'BEGIN { printf "%.4f", 1 / r }')
    fi
    printf '%-4s  %6ss %6ss %8s %8s  %6ss %6ss %8s %8s\n' "$i" "$ow" "$nw" "$rw" "$rc" "$cow" \
        "$cnw" "$crw" "$crc"
    echo "$rw $rc $crw $crc $ox $nx" >>"$work/pairs"
done
col() { awk -v c="$1" '{ print $c }' "$work/pairs" | median; }
echo "median new/old speed, by wall time: $(col 1) (control old/old: $(col 3))"
echo "median new/old speed, by CPU time:  $(col 2) (control old/old: $(col 4))"
echo "median times real time: old $(col 5), new $(col 6)"
