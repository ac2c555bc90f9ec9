#!/usr/bin/env bash
# tools/lint/layers.sh passes on the emulator's sources, and fails on a copy of them with one
# include that breaks each rule, naming the file and line.
set -euo pipefail
layers=$1
emu=$2

"$layers" "$emu" || {
    echo "the emulator's own includes break a layer rule (above)"
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=(
    "chip/bus.cpp|halcyra/cycle.h|chip/ includes halcyra/cycle.h"
    "observers/summary.cpp|halcyra/view.h|observers/ includes halcyra/view.h"
    "chip/machine.h|halcyra/view/interrupt.h|chip/ includes halcyra/view/interrupt.h"
    "models/timer.h|chip/machine.h|models/ includes chip/machine.h, of the layer chip/"
    "time/clock.h|models/peripheral.h|time/ includes models/peripheral.h, of the layer models/"
    "chip/machine.h|observers/trace.h|chip/ includes observers/trace.h, of the layer observers/"
    "gdb/server.h|front/run.h|gdb/ includes front/run.h, of the layer front/"
    "chip/bus.cpp|fastpath/poll_loop.h|chip/ includes fastpath/poll_loop.h: of fastpath/ it may include fastpath/fastpath.h alone"
    "models/sysctl.cpp|fastpath/fastpath.h|models/ includes fastpath/fastpath.h, of the layer fastpath/"
    "observers/summary.cpp|fastpath/fastpath.h|observers/ includes fastpath/fastpath.h, of the layer fastpath/"
    "fastpath/poll_loop.h|observers/trace.h|fastpath/ includes observers/trace.h, of the layer observers/"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file header expected <<<"$c"
    rm -rf "$work/emu"
    cp -r "$emu" "$work/emu"
    sed -i "1i #include \"$header\"" "$work/emu/$file"
    if out=$("$layers" "$work/emu"); then
        echo "not refused: $file including $header"
        exit 1
    fi
    case "$out" in
    *"emu/$file:1: $expected"*) ;;
    *)
        echo "$file including $header: expected '$expected', got: $out"
        exit 1
        ;;
    esac
done
echo "layers: the tree passes, and each of ${#cases[@]} bad includes is refused"
