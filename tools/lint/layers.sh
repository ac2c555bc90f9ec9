#!/usr/bin/env bash
# The emulator's layers, lowest first, and what each may include of the others:
#
#   time       virtual time, a chip pin and its level          (nothing of the emulator)
#   image      reading image files                             (time)
#   models     one register-level model per peripheral         (time)
#   chip       the LPC1768: core, memory map, bus, waits       (time, image, models, and of
#                                                               fastpath/ its fastpath.h alone)
#   fastpath   the shortcuts through busy-waits                (time, image, models, chip)
#   observers  the trace, the VCD, the summary                 (time, image, models, chip)
#   front      where the chip meets the application            (the layers below, and gdb)
#   gdb        GDB's remote protocol, against its own target   (nothing of the emulator)
#
# A file includes headers of its own layer or of the ones it may use, never of a higher one.
# The chip knows no application: nothing below front/ includes the application's facts
# (halcyra/cycle.h), the view (halcyra/view.h and its pieces, halcyra/view/*.h) or the picture
# (halcyra/svg.h).
#
#   tools/lint/layers.sh [EMU_DIR]     (default: emu/ of this tree)
#
# Prints each include that breaks a rule, as FILE:LINE: what it breaks; exits 1 if any does.
set -euo pipefail

me=layers.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"

root=$(cd -P -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
emu=${1:-$root/emu}
[ -d "$emu" ] || {
    echo "layers.sh: no folder $emu" >&2
    exit 2
}

# What each layer may include, besides itself.
declare -A may=(
    [time]=""
    [image]="time"
    [models]="time"
    [chip]="time image models"
    [fastpath]="time image models chip"
    [observers]="time image models chip"
    [front]="time image models chip observers gdb"
    [gdb]=""
)
# The one header of fastpath/ the chip may include: the two calls it makes and what it hears.
fastpath_interface=fastpath/fastpath.h
application='^halcyra/(cycle|view|svg)(/[^/]+)?\.h$'

status=0
while IFS= read -r file; do
    rel=${file#"$emu"/}
    layer=${rel%%/*}
    [ -n "${may[$layer]+set}" ] || continue # main.cpp, bench/: programs on top of them all
    line=0
    while IFS= read -r text; do
        line=$((line + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
        header=${BASH_REMATCH[1]}
        target=${header%%/*}
        if [[ $header =~ $application ]] && [ "$layer" != front ]; then
            echo "emu/$rel:$line: $layer/ includes $header: the chip and what observes it know no application"
            status=1
        elif [ "$layer" = chip ] && [ "$header" = "$fastpath_interface" ]; then
            continue
        elif [ "$layer" = chip ] && [ "$target" = fastpath ]; then
            echo "emu/$rel:$line: chip/ includes $header: of fastpath/ it may include $fastpath_interface alone"
            status=1
        elif [ "$target" != "$header" ] && [ -n "${may[$target]+set}" ] && [ "$target" != "$layer" ] &&
            [[ " ${may[$layer]} " != *" $target "* ]]; then
            echo "emu/$rel:$line: $layer/ includes $header, of the layer $target/, which it may not use"
            status=1
        fi
    done <"$file"
done < <(find "$emu" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
exit $status
