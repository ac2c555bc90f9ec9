#!/usr/bin/env bash
# A lint of the emulator's sources passes on them, and fails on a copy of them with one line
# planted that breaks its rule, case by case, naming the file and the line: layers.sh (an
# include at the top of a file) and facts.sh (a line at the end of a front/ file).
#
#   bash tests/build/lint_test.sh LINT EMU_DIR
set -euo pipefail
lint=$1
emu=$2
name=$(basename "$lint")

"$lint" "$emu" || {
    echo "the emulator's own sources break a rule of $name (above)"
    exit 1
}

# file|line planted|where: first or last|what the lint says of it
case $name in
layers.sh)
    cases=(
        "chip/bus.cpp|#include \"halcyra/cycle.h\"|first|chip/ includes halcyra/cycle.h"
        "observers/summary.cpp|#include \"halcyra/view.h\"|first|observers/ includes halcyra/view.h"
        "chip/machine.h|#include \"halcyra/view/interrupt.h\"|first|chip/ includes halcyra/view/interrupt.h"
        "models/timer.h|#include \"chip/machine.h\"|first|models/ includes chip/machine.h, of the layer chip/"
        "time/clock.h|#include \"models/peripheral.h\"|first|time/ includes models/peripheral.h, of the layer models/"
        "chip/machine.h|#include \"observers/trace.h\"|first|chip/ includes observers/trace.h, of the layer observers/"
        "gdb/server.h|#include \"front/run.h\"|first|gdb/ includes front/run.h, of the layer front/"
        "chip/bus.cpp|#include \"fastpath/poll_loop.h\"|first|chip/ includes fastpath/poll_loop.h: of fastpath/ it may include fastpath/fastpath.h alone"
        "models/sysctl.cpp|#include \"fastpath/fastpath.h\"|first|models/ includes fastpath/fastpath.h, of the layer fastpath/"
        "observers/summary.cpp|#include \"fastpath/fastpath.h\"|first|observers/ includes fastpath/fastpath.h, of the layer fastpath/"
        "fastpath/poll_loop.h|#include \"observers/trace.h\"|first|fastpath/ includes observers/trace.h, of the layer observers/"
    )
    ;;
facts.sh)
    cases=(
        "front/debug_target.cpp|    {0x0000'0000, 0x0001'0000, 0x1000},|last|front/ restates 0x0001'0000 (a flash sector's size or bound)"
        "front/debug_target.h|// erase blocks of 32 KiB above the first 64 KiB|last|front/ restates 32 KiB (a flash sector's size or bound)"
        "front/run.cpp|constexpr std::uint32_t crp1 = 0x1234'5678;|last|front/ restates 0x1234'5678 (a code read protection word)"
        "front/options.cpp|// the word at 0x2fc|last|front/ restates 0x2fc (a code read protection word)"
        "front/run.h|constexpr unsigned no_isp = 1315533680;|last|front/ restates 1315533680 (a code read protection word)"
    )
    ;;
*)
    echo "lint_test.sh: no cases for $name"
    exit 2
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for c in "${cases[@]}"; do
    IFS='|' read -r file text where expected <<<"$c"
    rm -rf "$work/emu"
    cp -r "$emu" "$work/emu"
    if [ "$where" = first ]; then
        sed -i "1i $text" "$work/emu/$file"
        line=1
    else
        printf '%s\n' "$text" >>"$work/emu/$file"
        line=$(wc -l <"$work/emu/$file")
    fi
    if out=$("$lint" "$work/emu"); then
        echo "not refused: $file with $text"
        exit 1
    fi
    case "$out" in
    *"emu/$file:$line: $expected"*) ;;
    *)
        echo "$file with $text: expected '$expected' at line $line, got: $out"
        exit 1
        ;;
    esac
done
echo "$name: the tree passes, and each of ${#cases[@]} planted lines is refused"
