#!/usr/bin/env bash
# tools/lint/facts.sh passes on the emulator's sources, and fails on a copy of them with one
# line in front/ that restates a flash sector or a code read protection word, naming the file
# and line.
set -euo pipefail
facts=$1
emu=$2

"$facts" "$emu" || {
    echo "the emulator's front end restates a fact of the chip (above)"
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=(
    "front/debug_target.cpp|    {0x0000'0000, 0x0001'0000, 0x1000},|0x0001'0000 (a flash sector's size or bound)"
    "front/debug_target.h|// erase blocks of 32 KiB above the first 64 KiB|32 KiB (a flash sector's size or bound)"
    "front/run.cpp|constexpr std::uint32_t crp1 = 0x1234'5678;|0x1234'5678 (a code read protection word)"
    "front/options.cpp|// the word at 0x2fc|0x2fc (a code read protection word)"
    "front/run.h|constexpr unsigned no_isp = 1315533680;|1315533680 (a code read protection word)"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file text expected <<<"$c"
    rm -rf "$work/emu"
    cp -r "$emu" "$work/emu"
    printf '%s\n' "$text" >>"$work/emu/$file"
    line=$(wc -l <"$work/emu/$file")
    if out=$("$facts" "$work/emu"); then
        echo "not refused: $file with $text"
        exit 1
    fi
    case "$out" in
    *"emu/$file:$line: front/ restates $expected"*) ;;
    *)
        echo "$file with $text: expected '$expected' at line $line, got: $out"
        exit 1
        ;;
    esac
done
echo "facts: the tree passes, and each of ${#cases[@]} restatements is refused"
