#!/bin/sh
# tools/flash/flash.sh refuses every target that is not the board's mounted drive, and copies
# the image when it is. A mount cannot be made here, so a findmnt of the test's own (first on
# PATH, answering from a table) stands in for the mounts where a mounted drive is needed.
set -u
flash=$1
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

if [ "$failures" -ne 0 ]; then
    echo "$failures flash check(s) failed"
    exit 1
fi
echo "flash checks passed"
