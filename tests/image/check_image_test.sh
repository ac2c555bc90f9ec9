#!/bin/sh
# The build's image check (cmake/check_image.cmake), run as the build runs it after a link, on
# the crp1 fixture (built with the check told that its lock is meant) and on copies of the
# shipped image with a word written at 0x2FC: each of the four code read protection values
# fails the check, naming its level, and the refused .bin and .hex are removed; words that
# only look like one, and an image that ends before the word, pass.
#
#   sh tests/image/check_image_test.sh CMAKE CHECK_SCRIPT FIRMWARE_DIR SIZE_TOOL
set -u
cmake=$1
check=$2
fw=$3
size_tool=$4
. "$(dirname -- "$0")/../support/shell.sh"

# check BIN ELF HEX [-DALLOW_CRP=ON]: the check as the build runs it; output, CMake's wrapped
# lines joined, in $out, status in $rc. Only ever on copies where it may refuse: a refusal
# removes the .bin and .hex.
check() {
    bin=$1 elf=$2 hex=$3
    shift 3
    out=$("$cmake" -DELF="$elf" -DBIN="$bin" -DHEX="$hex" -DSIZE_TOOL="$size_tool" \
        -DREPORT="$work/report" "$@" -P "$check" 2>&1)
    rc=$?
    out=$(printf '%s\n' "$out" | tr '\n' ' ' | tr -s ' ')
}

# with_word WORD [LENGTH]: a copy of the shipped .bin with WORD (8 hex digits) written
# little-endian at 0x2FC, cut to LENGTH bytes when given, beside a copy of the .hex (a refusal
# removes both); prints the .bin's path.
with_word() {
    f=$work/$1-${2:-whole}.bin
    cp "$fw/halcyra.bin" "$f"
    cp "$fw/halcyra.hex" "${f%.bin}.hex"
    escapes=
    for at in 7 5 3 1; do # the low byte first
        escapes="$escapes\\$(printf %03o "0x$(printf %s "$1" | cut -c"$at-$((at + 1))")")"
    done
    # shellcheck disable=SC2059 # the escapes are the format
    printf "$escapes" | dd of="$f" bs=1 seek=764 conv=notrunc status=none
    if [ -n "${2:-}" ]; then
        head -c "$2" "$f" >"$f.cut" && mv "$f.cut" "$f"
    fi
    printf '%s\n' "$f"
}

[ -s "$fw/fixtures/crp1.bin" ] || {
    echo "FAIL: $fw/fixtures/crp1.bin not built"
    exit 1
}

# ---- the shipped image passes, and its report is as it was -------------------------------
check "$fw/halcyra.bin" "$fw/halcyra.elf" "$fw/halcyra.hex"
[ "$rc" -eq 0 ] || fail "the shipped image: exit $rc: $out"
grep -q '; boot checksum valid$' "$work/report" ||
    fail "the shipped image's report: $(cat "$work/report")"

# ---- the crp1 fixture: refused, naming CRP1; passed when the lock is meant ------------------
# On copies: a refusal removes the .bin and .hex.
for f in crp1.bin crp1.elf crp1.hex; do cp "$fw/fixtures/$f" "$work/$f"; done
check "$work/crp1.bin" "$work/crp1.elf" "$work/crp1.hex"
[ "$rc" -ne 0 ] || fail "crp1: the check passed it"
case $out in
*"crp1.bin: word 0x000002FC is 0x12345678, code read protection CRP1: the boot ROM would lock the part (SWD disabled,"*) ;;
*) fail "crp1: the refusal does not name the word and CRP1: $out" ;;
esac
if [ -e "$work/crp1.bin" ] || [ -e "$work/crp1.hex" ]; then
    fail "crp1: the refused image's .bin or .hex is still there"
fi
[ -e "$work/crp1.elf" ] || fail "crp1: the refusal removed the .elf, which shows where the word lies"
for f in crp1.bin crp1.hex; do cp "$fw/fixtures/$f" "$work/$f"; done
check "$work/crp1.bin" "$work/crp1.elf" "$work/crp1.hex" -DALLOW_CRP=ON
[ "$rc" -eq 0 ] || fail "crp1 with ALLOW_CRP: exit $rc: $out"
grep -q '; code read protection CRP1 on purpose (0x12345678 at 0x000002FC: ' "$work/report" ||
    fail "crp1's report does not name the level: $(cat "$work/report")"

# The build ran the check on the fixture too, told the same.
grep -q '; code read protection CRP1 on purpose (0x12345678 at 0x000002FC: ' "$fw/fixtures/crp1.size" ||
    fail "the build's report of crp1 does not name the level: $(cat "$fw/fixtures/crp1.size")"

# ---- each of the four values fails; look-alikes and a short image pass ----------------------
# expect WHAT WANT SAYS: the check just run ($rc, $out) passed where WANT is pass, else was
# refused saying SAYS.
expect() {
    if [ "$2" = pass ]; then
        [ "$rc" -eq 0 ] || fail "$1: refused: $out"
    else
        [ "$rc" -ne 0 ] || fail "$1: passed"
        case $out in
        *"$3"*) ;;
        *) fail "$1: the refusal does not say '$3': $out" ;;
        esac
    fi
}
# word;cut the image to this many bytes (empty: whole);exit 0 or not;the level named
while IFS=';' read -r word length want level; do
    [ -n "$word" ] || continue
    bin=$(with_word "$word" "$length")
    check "$bin" "$fw/halcyra.elf" "${bin%.bin}.hex"
    expect "word $word${length:+ in an image of $length bytes}" "$want" \
        "word 0x000002FC is 0x$word, code read protection $level: "
done <<'EOF'
12345678;;refuse;CRP1
87654321;;refuse;CRP2
43218765;;refuse;CRP3
4E697370;;refuse;NO_ISP
12345679;;pass;
78563412;;pass;
FFFFFFFF;;pass;
12345678;766;pass;
12345678;768;refuse;CRP1
EOF

# ---- the budget: the build holds the shipped image to it, and fails one byte beyond ---------
grep -q 'flash [0-9]* of a budget of 9216 bytes (the part has 524288), static RAM [0-9]* of a budget of 256 bytes' "$fw/halcyra.size" ||
    fail "the build's report of the shipped image does not give its budget: $(cat "$fw/halcyra.size")"
flash=$(sed -n 's/^halcyra: flash \([0-9]*\) .*/\1/p' "$fw/halcyra.size")
ram=$(sed -n 's/.*static RAM \([0-9]*\) .*/\1/p' "$fw/halcyra.size")
[ "$(wc -c <"$fw/halcyra.bin")" -eq "$flash" ] ||
    fail "the report's flash $flash is not the .bin's length $(wc -c <"$fw/halcyra.bin")"
# flash budget;RAM budget;exit 0 or not;what the refusal says
while IFS=';' read -r fb rb want says; do
    [ -n "$fb$rb" ] || continue
    check "$fw/halcyra.bin" "$fw/halcyra.elf" "$fw/halcyra.hex" ${fb:+-DFLASH_BUDGET=$fb} \
        ${rb:+-DRAM_BUDGET=$rb}
    expect "budget flash ${fb:-none}, RAM ${rb:-none}" "$want" "$says"
done <<BUDGETS
$flash;$ram;pass;
$((flash - 1));;refuse;flash $flash bytes, over its budget of $((flash - 1)) bytes
;$((ram - 1));refuse;static RAM $ram bytes (.data
BUDGETS

# ---- the word at 0x2FC is kept erased in the shipped image -----------------------------------
[ "$(od -An -tx4 -j764 -N4 "$fw/halcyra.bin" | tr -d ' ')" = ffffffff ] ||
    fail "the shipped image's word at 0x2FC is not erased"

if [ "$failures" -ne 0 ]; then
    echo "$failures image check case(s) failed"
    exit 1
fi
echo "image check cases passed"
