#!/bin/sh
# tools/flash/flash.sh refuses every target that is not the board's mounted drive, and copies
# the image when it is. A mount cannot be made here, so a findmnt of the test's own (first on
# PATH, answering from a table) stands in for the mounts where a mounted drive is needed.
# It refuses an image that sets the boot ROM's code read protection, in each file format, and
# copies it with --allow-crp; the crp1 fixture and the shipped image come from FIRMWARE_DIR.
#
#   sh tests/build/flash_test.sh FLASH_SCRIPT FIRMWARE_DIR
set -u
flash=$1
fw=$(cd -P -- "$2" && pwd) || exit 1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0

image=$work/halcyra.bin
printf 'image bytes\001\002' >"$image"
: >"$work/empty.bin"
drive="$work/board drive" # a space, to catch unquoted paths
mkdir -p "$drive"
: >"$work/plain-file"

# expect CODE PATTERN COMMAND...: the command exits with CODE and its output matches PATTERN.
expect() {
    code=$1 pattern=$2
    shift 2
    out=$("$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$code" ] || ! printf '%s' "$out" | grep -q -e "$pattern"; then
        printf 'FAIL: %s\n  exit %s (wanted %s), output: %s\n  wanted output matching: %s\n' \
            "$*" "$rc" "$code" "$out" "$pattern"
        failures=$((failures + 1))
    fi
}

# With the real mounts.
expect 2 'usage' "$flash"
expect 2 'usage' "$flash" "$image"
expect 2 'unknown option' "$flash" --force "$image" "$drive"
expect 1 'does not exist' "$flash" "$work/missing.bin" "$drive"
expect 1 'is empty' "$flash" "$work/empty.bin" "$drive"
expect 1 'not a regular file' "$flash" "$work" "$drive"
expect 1 'does not exist' "$flash" "$image" "$work/no-such-drive"
expect 1 'not a folder' "$flash" "$image" "$work/plain-file"
expect 1 'not a mount point' "$flash" "$image" "$drive"
expect 1 'not a mount point' "$flash" --dry-run "$image" "$drive"
expect 1 'root file system' "$flash" --dry-run "$image" /
[ ! -e "$drive/halcyra.bin" ] || { echo "FAIL: a refused run wrote the image"; failures=$((failures + 1)); }

# With a table of mounts: TARGET SOURCE FSTYPE, tab-separated.
mkdir -p "$work/bin"
cat >"$work/bin/findmnt" <<'FAKE'
#!/bin/sh
fields= mountpoint=
while [ $# -gt 0 ]; do
    case $1 in
    -o) fields=$2; shift ;;
    --mountpoint) mountpoint=$2; shift ;;
    esac
    shift
done
tab=$(printf '\t')
while IFS=$tab read -r target source fstype; do
    if [ "$target" = "$mountpoint" ]; then
        case $fields in
        SOURCE) printf '%s\n' "$source" ;;
        SOURCE,FSTYPE) printf '%s %s\n' "$source" "$fstype" ;;
        *) exit 3 ;;
        esac
        exit 0
    fi
done <"$FAKE_MOUNTS"
exit 1
FAKE
chmod +x "$work/bin/findmnt"
real_drive=$(cd -P -- "$drive" && pwd)
mounts() { printf '/\t/dev/vda\text4\n%s\t%s\t%s\n' "$real_drive" "$1" "$2" >"$work/mounts"; }
fake() { PATH="$work/bin:$PATH" FAKE_MOUNTS="$work/mounts" "$@"; }

mounts /dev/vda vfat
expect 1 "root file system's device" fake "$flash" "$image" "$drive"
mounts /dev/sdb1 ext4
expect 1 'ext4 file system, not the board' fake "$flash" "$image" "$drive"
expect 0 'would copy' fake "$flash" --dry-run --any-fs "$image" "$drive"
mounts /dev/sdb1 vfat
expect 0 'would copy' fake "$flash" --dry-run "$image" "$drive"
[ ! -e "$drive/halcyra.bin" ] || { echo "FAIL: --dry-run wrote the image"; failures=$((failures + 1)); }
if [ "$(id -u)" -ne 0 ]; then # root may write anywhere
    chmod a-w "$drive"
    expect 1 'not writable' fake "$flash" "$image" "$drive"
    chmod u+w "$drive"
fi
expect 0 'done' fake "$flash" "$image" "$drive"
cmp -s -- "$image" "$drive/halcyra.bin" || {
    echo "FAIL: the image on the drive differs from the one given"
    failures=$((failures + 1))
}

# ---- code read protection ---------------------------------------------------------------
# The word at 0x2FC, which the boot ROM reads at reset: each of the four values that lock the
# part is refused before anything is written, in whichever format the image comes; a word
# that only looks like one, or one no loaded byte gives, is not. A file that cannot be read
# in its format is refused too: a word misread could be a lock missed.
mkdir -p "$work/crp"
# poke FILE OFFSET WORD: WORD (8 hex digits) written little-endian at byte OFFSET of FILE.
poke() {
    escapes=
    for at in 7 5 3 1; do # the low byte first
        escapes="$escapes\\$(printf %03o "0x$(printf %s "$3" | cut -c"$at-$((at + 1))")")"
    done
    # shellcheck disable=SC2059 # the escapes are the format
    printf "$escapes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# bin NAME WORD [LENGTH]: 1 KiB of zeros with WORD at 0x2FC, cut to LENGTH bytes if given.
bin() {
    head -c 1024 /dev/zero >"$work/crp/$1"
    poke "$work/crp/$1" 764 "$2"
    if [ -n "${3:-}" ]; then
        head -c "$3" "$work/crp/$1" >"$work/crp/cut" && mv "$work/crp/cut" "$work/crp/$1"
    fi
}
# hex NAME RECORD...: an Intel HEX file of records given as TYPE:ADDRESS:DATA (hex digits),
# each with its byte count and checksum worked out; CR LF line ends when NAME ends in
# -crlf.hex.
hex() {
    name=$1
    shift
    cr=
    case $name in *-crlf.hex) cr=$(printf '\r') ;; esac
    for r in "$@"; do
        printf '%s\n' "$r" | awk -F: -v cr="$cr" '
            function byte(s) { return (index(digits, substr(s, 1, 1)) - 1) * 16 + index(digits, substr(s, 2, 1)) - 1 }
            {
                digits = "0123456789ABCDEF"
                address = sprintf("%04s", $2); gsub(/ /, "0", address)
                body = sprintf("%02X%s%02X%s", length($3) / 2, address, $1, $3)
                sum = 0
                for (i = 1; i < length(body); i += 2)
                    sum += byte(substr(body, i, 2))
                printf ":%s%02X%s\n", body, (256 - sum % 256) % 256, cr
            }'
    done >"$work/crp/$name"
}
crp1=78563412 # 0x12345678, the low byte first
bin crp1.bin 12345678
bin crp2.bin 87654321
bin crp3.bin 43218765
bin no-isp.bin 4E697370
bin near.bin 12345679
bin swapped.bin 78563412
bin half.bin 12345678 766
bin whole.bin 12345678 768
hex plain.hex "0:02FC:$crp1" 1::
hex plain-crlf.hex "0:02FC:$crp1" 1::
hex split.hex "0:02FC:7856" "0:02FE:3412" 1::
hex above.hex 4:0:0001 "0:02FC:$crp1" 1::
hex linear.hex 4:0:0001 4:0:0000 "0:02FC:$crp1" 1::
hex segment.hex 2:0:0020 "0:00FC:$crp1" 1::
hex no-eof.hex "0:02FC:$crp1"
hex after-eof.hex 1:: "0:02FC:$crp1"
printf ':04\n' >"$work/crp/short.hex"
sed '1s/..$/00/' "$work/crp/plain.hex" >"$work/crp/bad-sum.hex"
cp "$work/crp/crp1.bin" "$work/crp/named.hex" # a binary named .hex is read as Intel HEX
# ELF: the crp1 fixture with its program headers changed. Segment 0 (flash from address 0,
# at file offset 0x1000) has p_vaddr at byte 60, p_paddr at 64 and p_filesz at 68.
elf() {
    cp "$fw/fixtures/crp1.elf" "$work/crp/$1"
    [ -z "${2:-}" ] || poke "$work/crp/$1" "$2" "$3"
}
elf vaddr.elf 60 00001000  # the run-time address moved: the load address still holds it
elf paddr.elf 64 00001000  # loaded at 0x1000: nothing at 0x2FC
elf filesz.elf 68 000002FC # the file bytes end before the word
head -c 40 "$fw/fixtures/crp1.elf" >"$work/crp/header.elf"
head -c 4600 "$fw/fixtures/crp1.elf" >"$work/crp/cut.elf" # ends before file offset 0x12FC

mounts /dev/sdb1 vfat
# image;exit status;output (a pattern)
while IFS=';' read -r image code pattern; do
    [ -n "$image" ] || continue
    case $image in /*) ;; *) image=$work/crp/$image ;; esac
    expect "$code" "$pattern" fake "$flash" --dry-run "$image" "$drive"
done <<CASES
$fw/fixtures/crp1.bin;1;sets code read protection CRP1 (word 0x000002FC is 0x12345678), which would lock the part: SWD disabled
$fw/fixtures/crp1.elf;1;sets code read protection CRP1 (word 0x000002FC is 0x12345678)
$fw/fixtures/crp1.hex;1;sets code read protection CRP1 (word 0x000002FC is 0x12345678)
$fw/halcyra.bin;0;would copy
$fw/halcyra.elf;0;would copy
$fw/halcyra.hex;0;would copy
crp1.bin;1;code read protection CRP1 (word 0x000002FC is 0x12345678)
crp2.bin;1;code read protection CRP2 (word 0x000002FC is 0x87654321), which would lock the part: SWD disabled, ISP limited to erasing
crp3.bin;1;code read protection CRP3 (word 0x000002FC is 0x43218765), which would lock the part: SWD and ISP entry disabled for good
no-isp.bin;1;code read protection NO_ISP (word 0x000002FC is 0x4E697370), which would lock the part: ISP entry
near.bin;0;would copy
swapped.bin;0;would copy
half.bin;0;would copy
whole.bin;1;code read protection CRP1
plain.hex;1;code read protection CRP1
plain-crlf.hex;1;code read protection CRP1
split.hex;1;code read protection CRP1
above.hex;0;would copy
linear.hex;1;code read protection CRP1
segment.hex;1;code read protection CRP1
no-eof.hex;1;no end-of-file record, so its code read protection word cannot be checked
after-eof.hex;1;line 2: a record after the end-of-file record
short.hex;1;line 1: not an Intel HEX record
bad-sum.hex;1;line 1: checksum wrong
named.hex;1;line 1: not an Intel HEX record
vaddr.elf;1;code read protection CRP1
paddr.elf;0;would copy
filesz.elf;0;would copy
header.elf;1;ELF header cut short
cut.elf;1;an ELF segment runs past the end of the file
CASES
# Meant: the image is written as any other, and the script says what it sets.
expect 0 'sets code read protection CRP1 (word 0x000002FC is 0x12345678), which --allow-crp allows' \
    fake "$flash" --allow-crp "$fw/fixtures/crp1.bin" "$drive"
cmp -s -- "$fw/fixtures/crp1.bin" "$drive/crp1.bin" || {
    echo "FAIL: --allow-crp did not copy the crp1 image as it is"
    failures=$((failures + 1))
}
rm -f -- "$drive/crp1.bin"
expect 1 'code read protection CRP1' fake "$flash" "$fw/fixtures/crp1.bin" "$drive"
[ ! -e "$drive/crp1.bin" ] || { echo "FAIL: a refused image was written"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
    echo "$failures flash check(s) failed"
    exit 1
fi
echo "flash checks passed"
