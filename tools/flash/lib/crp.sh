# The boot ROM's code read protection, for the flash scripts (sourced by tools/flash/flash.sh
# and tools/openocd/flash-swd.sh). At reset the LPC1768's boot ROM reads the word at flash
# address 0x2FC; four values there lock the part, any other leaves it open. Nothing in the
# image's layout keeps that word for itself, so code can land on one of the four by chance:
# an image is checked before anything is written.
#
#   crp_word IMAGE    prints the word IMAGE puts at 0x2FC, as 0x%08X; a byte it does not give
#                     is erased flash (0xFF). The format is told by the content, as the
#                     emulator tells it: an ELF file (its loadable segments' file bytes at
#                     their physical addresses, where OpenOCD writes them), Intel HEX (a
#                     leading ':' or a name ending in .hex), or else a raw binary from address
#                     0. Fails, printing the reason instead, on a file it cannot read that
#                     way: a word misread could be a lock missed.
#   crp_level WORD    prints "NAME|EFFECT" when WORD sets a level, nothing when it does not.
#   crp_allowed IMAGE ALLOW TARGET
#                     the scripts' check: an image that sets a level is refused (the script's
#                     fail, naming make TARGET's ALLOW_CRP=1) unless ALLOW is 1, when it prints
#                     what --allow-crp allows; an open image prints nothing.
#
# POSIX sh with od and awk; nothing of the build is needed. Names other than these begin with
# _crp, so as not to touch the scripts' own; crp_allowed uses their $me and fail.

_crp_address=764 # 0x2FC

# The four levels: word|name|what the boot ROM then does to the part.
_crp_levels='0x12345678|CRP1|SWD disabled, ISP limited to a partial update without reading the flash
0x87654321|CRP2|SWD disabled, ISP limited to erasing the whole flash
0x43218765|CRP3|SWD and ISP entry disabled for good: the part can never again be programmed from outside
0x4E697370|NO_ISP|ISP entry by pin P2.10 at reset disabled, SWD still open'

crp_level() {
    printf '%s\n' "$_crp_levels" | while IFS='|' read -r _crp_w _crp_name _crp_effect; do
        if [ "$_crp_w" = "$1" ]; then
            printf '%s|%s\n' "$_crp_name" "$_crp_effect"
        fi
    done
}

# _crp_bytes FILE OFFSET COUNT: the bytes as decimal numbers, one a line (fewer at the end).
_crp_bytes() {
    od -A n -v -t u1 -j "$2" -N "$3" -- "$1" 2>/dev/null | tr -s ' \t' '\n' | sed '/^$/d'
}

# _crp_print B0 B1 B2 B3: the word from its bytes, low first; "-" is a byte not given (0xFF).
_crp_print() {
    awk -v b="$1 $2 $3 $4" 'BEGIN {
        split(b, x, " ")
        v = 0
        for (i = 4; i >= 1; i--)
            v = v * 256 + (x[i] == "-" ? 255 : x[i])
        printf "0x%08X\n", v
    }'
}

_crp_word_bin() {
    # shellcheck disable=SC2046 # the bytes, one word each
    set -- $(_crp_bytes "$1" "$_crp_address" 4) - - - -
    _crp_print "$1" "$2" "$3" "$4"
}

# Intel HEX: records 00 (data), 01 (end of file), 02 (segment base x 16, the offset wrapping
# inside the 64 KiB segment), 04 (linear base x 65536), 03 and 05 (start addresses, ignored).
# A record that is not well formed, or whose checksum is wrong, is refused.
_crp_word_hex() {
    _crp_got=$(tr -d '\r' <"$1" | awk -v want="$_crp_address" '
        function fail(why) {
            printf "line %d: %s\n", NR, why
            bad = 1
            exit 1
        }
        function hexval(s,    i, v) {
            v = 0
            for (i = 1; i <= length(s); i++)
                v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        BEGIN { segment = -1; linear = 0; got[0] = got[1] = got[2] = got[3] = "-" }
        {
            sub(/[ \t]+$/, "")
            if ($0 == "")
                next
            if (ended)
                fail("a record after the end-of-file record")
            line = tolower($0)
            if (line !~ /^:([0-9a-f][0-9a-f])+$/ || length(line) < 11)
                fail("not an Intel HEX record")
            n = hexval(substr(line, 2, 2))
            if (length(line) != 11 + 2 * n)
                fail("the byte count does not match the record")
            sum = 0
            for (i = 2; i < length(line); i += 2)
                sum += hexval(substr(line, i, 2))
            if (sum % 256 != 0)
                fail("checksum wrong")
            offset = hexval(substr(line, 4, 4))
            type = hexval(substr(line, 8, 2))
            if (type == 0) {
                for (i = 0; i < n; i++) {
                    a = segment >= 0 ? segment + (offset + i) % 65536 : linear + offset + i
                    if (a >= want && a < want + 4)
                        got[a - want] = hexval(substr(line, 10 + 2 * i, 2))
                }
            } else if (type == 1 && n == 0) {
                ended = 1
            } else if (type == 2 && n == 2) {
                segment = hexval(substr(line, 10, 4)) * 16
            } else if (type == 4 && n == 2) {
                linear = hexval(substr(line, 10, 4)) * 65536
                segment = -1
            } else if (!((type == 3 || type == 5) && n == 4)) {
                fail("a record of type " type " and " n " bytes, which no image holds")
            }
        }
        END {
            if (bad)
                exit 1
            if (!ended) {
                print "no end-of-file record"
                exit 1
            }
            printf "%s %s %s %s\n", got[0], got[1], got[2], got[3]
        }') || {
        printf '%s\n' "$_crp_got"
        return 1
    }
    # shellcheck disable=SC2086 # four words
    set -- $_crp_got
    _crp_print "$1" "$2" "$3" "$4"
}

# ELF: a 32-bit little-endian file. Each PT_LOAD segment's p_filesz file bytes from p_offset
# go to its physical address p_paddr. The header and the program header table are each read
# in one piece, so that a file claiming many segments costs no more than its table.
_crp_word_elf() {
    _crp_where=$(_crp_bytes "$1" 0 52 | awk '
        { b[NR - 1] = $1 }
        function le(at, n,    v, i) { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + b[at + i]; return v }
        END {
            if (NR < 52) { print "cut"; exit }
            if (b[4] != 1 || b[5] != 1) { print "class"; exit }
            printf "%.0f %d %d\n", le(28, 4), le(42, 2), le(44, 2)
        }')
    case $_crp_where in
    cut) echo "ELF header cut short"; return 1 ;;
    class) echo "not a 32-bit little-endian ELF file"; return 1 ;;
    esac
    # shellcheck disable=SC2086 # three numbers
    set -- "$1" $_crp_where
    [ "$3" -ge 20 ] || { echo "ELF program headers of $3 bytes, too short"; return 1; }
    # The file offset of each of the word's four bytes, or "-".
    _crp_where=$(_crp_bytes "$1" "$2" $(($3 * $4)) | awk -v want="$_crp_address" -v size="$3" \
        -v count="$4" '
        { b[NR - 1] = $1 }
        function le(at,    v, i) { v = 0; for (i = 3; i >= 0; i--) v = v * 256 + b[at + i]; return v }
        END {
            if (NR < size * count) { print "cut"; exit }
            for (k = 0; k < 4; k++) where[k] = "-"
            for (s = 0; s < count; s++) {
                at = s * size
                if (le(at) != 1)
                    continue
                offset = le(at + 4); paddr = le(at + 12); filesz = le(at + 16)
                for (k = 0; k < 4; k++)
                    if (want + k >= paddr && want + k < paddr + filesz)
                        where[k] = sprintf("%.0f", offset + want + k - paddr)
            }
            printf "%s %s %s %s\n", where[0], where[1], where[2], where[3]
        }')
    [ "$_crp_where" != cut ] || { echo "ELF program header table cut short"; return 1; }
    _crp_image=$1
    _crp_got=
    for _crp_at in $_crp_where; do
        _crp_b=-
        if [ "$_crp_at" != - ]; then
            _crp_b=$(_crp_bytes "$_crp_image" "$_crp_at" 1)
            [ -n "$_crp_b" ] || {
                echo "an ELF segment runs past the end of the file"
                return 1
            }
        fi
        _crp_got="$_crp_got $_crp_b"
    done
    # shellcheck disable=SC2086 # four words
    set -- $_crp_got
    _crp_print "$1" "$2" "$3" "$4"
}

crp_word() {
    if [ ! -f "$1" ] || [ ! -r "$1" ]; then
        echo "cannot be read"
        return 1
    fi
    case $(_crp_bytes "$1" 0 4 | tr '\n' ' ') in
    '127 69 76 70 ') _crp_word_elf "$1" ;;
    '58 '*) _crp_word_hex "$1" ;;
    *)
        case $1 in
        *.hex | *.HEX) _crp_word_hex "$1" ;;
        *) _crp_word_bin "$1" ;;
        esac
        ;;
    esac
}

crp_allowed() {
    _crp_w=$(crp_word "$1") || fail "image $1: $_crp_w, so its code read protection word cannot be checked"
    _crp_l=$(crp_level "$_crp_w")
    [ -n "$_crp_l" ] || return 0
    _crp_set="code read protection ${_crp_l%%|*} (word 0x000002FC is $_crp_w)"
    [ "$2" -eq 1 ] ||
        fail "image $1 sets $_crp_set, which would lock the part: ${_crp_l#*|} (--allow-crp, make $3 ALLOW_CRP=1, if the lock is meant)"
    printf '%s: image %s sets %s, which --allow-crp allows: %s\n' "$me" "$1" "$_crp_set" "${_crp_l#*|}"
}
