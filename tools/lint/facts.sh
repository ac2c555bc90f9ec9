#!/usr/bin/env bash
# The chip's facts stay in their homes: the flash sectors in the memory map's column
# (chip/memory_map.cpp, flash_sectors) and the code read protection words with the image's
# rules (image/loader.h, crp_address and crp_levels). The front end uses them from there and
# restates neither: no file of front/ may write one of their values as a hex number, a CRP
# word in decimal, or a sector's size or bound in KiB.
#
#   tools/lint/facts.sh [EMU_DIR]     (default: emu/ of this tree)
#
# Prints each line that restates one, as FILE:LINE: what it restates; exits 1 if any does.
set -euo pipefail

root=$(cd -P -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
emu=${1:-$root/emu}
me=facts.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
[ -d "$emu/front" ] || {
    echo "$me: no folder $emu/front" >&2
    exit 2
}

# The hex numbers of a block of FILE, from the line matching START to the first line that
# ends in ";", in decimal, one a line.
hex_values() { # FILE START
    awk -v start="$2" '$0 ~ start { on = 1 } on { print } on && /;[[:space:]]*$/ { exit }' "$1" |
        sed 's|//.*||' | { grep -oE "0[xX][0-9A-Fa-f']+" || true; } | tr -d "'" |
        while IFS= read -r h; do echo $((16#${h:2})); done
}

crp=$(hex_values "$emu/image/loader.h" 'crp_address =' && hex_values "$emu/image/loader.h" 'crp_levels\[\] =')
sectors=$(hex_values "$emu/chip/memory_map.cpp" 'flash_sectors\[\] =' | awk '$1 != 0')
if [ "$(wc -w <<<"$crp")" -lt 5 ] || [ "$(wc -w <<<"$sectors")" -lt 2 ]; then
    echo "$me: the facts' homes have moved: no crp_address and crp_levels in image/loader.h, or no flash_sectors in chip/memory_map.cpp" >&2
    exit 2
fi

# Each number of a line, in every spelling the rule covers, against the facts.
find "$emu/front" -type f \( -name '*.cpp' -o -name '*.h' \) | sort |
    xargs awk -v crp="$crp" -v sectors="$sectors" -v emu="$emu/" '
    function value(digits, base,    v, i) {
        v = 0
        for (i = 1; i <= length(digits); i++) {
            v = v * base + index("0123456789abcdef", tolower(substr(digits, i, 1))) - 1
        }
        return v
    }
    function report(what, kind) {
        printf "emu/%s:%d: front/ restates %s (%s): use it from its home\n", substr(FILENAME, length(emu) + 1), FNR, what, kind
        bad = 1
    }
    BEGIN {
        n = split(crp, c, "\n"); for (i = 1; i <= n; i++) is_crp[c[i] + 0] = 1
        n = split(sectors, s, "\n"); for (i = 1; i <= n; i++) is_sector[s[i] + 0] = 1
    }
    {
        text = $0
        while (match(text, /0[xX][0-9A-Fa-f'\'']+/)) {
            h = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
            d = h; gsub(/'\''/, "", d); v = value(substr(d, 3), 16)
            if (v in is_crp) report(h, "a code read protection word")
            else if (v in is_sector) report(h, "a flash sector'\''s size or bound")
        }
        text = $0
        while (match(text, /(^|[^0-9A-Za-z_'\''])[1-9][0-9'\''][0-9'\''][0-9'\''][0-9'\''][0-9'\''][0-9'\'']+/)) {
            d = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
            gsub(/[^0-9]/, "", d)
            if (value(d, 10) in is_crp) report(d, "a code read protection word")
        }
        text = $0
        while (match(text, /[0-9]+ KiB/)) {
            k = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
            if ((value(substr(k, 1, length(k) - 4), 10) * 1024) in is_sector)
                report(k, "a flash sector'\''s size or bound")
        }
    }
    END { exit bad }' || exit 1
