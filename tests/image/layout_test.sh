#!/bin/sh
# The board's linker script as the build links with it (--orphan-handling=error), on tiny
# objects of our own: every symbol the script needs, in a start-up object as the platform's
# (startup/), and one section more where a case says so.
# A section the script does not place by name fails the link, naming it; the same object
# without it links, with the code read protection word at 0x2FC erased.
#
#   sh tests/image/layout_test.sh AS LD OBJCOPY LINKER_SCRIPT
set -u
as=$1
ld=$2
objcopy=$3
script=$4
. "$(dirname -- "$0")/../support/shell.sh"

# link NAME [EXTRA]: assembles the symbols the script names, and EXTRA, and links them as the
# build does; output in $out, status in $rc.
link() {
    {
        printf '    .syntax unified\n    .thumb\n    .section .vectors,"a"\n    .word 0\n'
        printf '    .text\n    .thumb_func\n'
        for s in Reset_Handler NMI_Handler HardFault_Handler MemManage_Handler \
            BusFault_Handler UsageFault_Handler; do
            printf '    .global %s\n%s:\n' "$s" "$s"
        done
        printf '    b .\n%s\n' "${2:-}"
    } >"$work/$1.s"
    mkdir -p "$work/startup"
    out=$("$as" -mcpu=cortex-m3 -o "$work/startup/$1.o" "$work/$1.s" 2>&1 &&
        "$ld" -T "$script" --orphan-handling=error --no-warn-rwx-segments -o "$work/$1.elf" \
            "$work/startup/$1.o" 2>&1)
    rc=$?
}

link plain
[ "$rc" -eq 0 ] || fail "an object of placed sections only: the link failed: $out"
if [ "$rc" -eq 0 ]; then
    "$objcopy" -O binary "$work/plain.elf" "$work/plain.bin"
    [ "$(od -An -tx4 -j764 -N4 "$work/plain.bin" | tr -d ' ')" = ffffffff ] ||
        fail "the word at 0x2FC is not erased: $(od -An -tx4 -j764 -N4 "$work/plain.bin")"
fi

# the section;what the link says about it
while IFS=';' read -r section says; do
    [ -n "$section" ] || continue
    link orphan "    .section $section,\"a\"
    .word 1"
    [ "$rc" -ne 0 ] || fail "$section: linked, though the script does not place it"
    case $out in
    *"$section"*"$says"* | *"$says"*"$section"*) ;;
    *) fail "$section: the link's error does not name it: $out" ;;
    esac
done <<'SECTIONS'
.orphan;orphan
.rodata_elsewhere;orphan
.fini_array;orphan
SECTIONS

if [ "$failures" -ne 0 ]; then
    echo "$failures layout case(s) failed"
    exit 1
fi
echo "layout cases passed"
