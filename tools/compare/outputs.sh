#!/usr/bin/env bash
# Runs two builds of halcyra-emu on the same images and compares everything they write: the
# trace, the VCD, the picture, standard output, standard error and the exit status. For a
# change that must not change what the emulator does (a redesign, a speed-up).
#
#   tools/compare/outputs.sh OLD_EMU NEW_EMU [WORK_DIR]
#   tools/compare/outputs.sh --build REF [WORK_DIR]
#
# The second form builds REF (a commit, e.g. the one before the change) in a worktree under
# WORK_DIR, compares its firmware images with this tree's byte for byte, then its emulator
# with this tree's. Both emulators run this tree's images: the shipped image, every fixture
# image and every image the emulator's tests assemble. Exit status 0 when all is the same, 1
# with the differences listed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

usage() {
    sed -n '/^#   /s/^#   //p' "$0" >&2
    exit 2
}
me=outputs.sh
# shellcheck source=tools/build/lib/script.sh
. "$top/tools/build/lib/script.sh"
case ${1:-} in
--build) ;;
*)
    script_options "$@"
    shift "$script_used"
    ;;
esac

work=build/compare
if [ "${1:-}" = "--build" ]; then
    [ $# -ge 2 ] || usage
    ref=$2
    work=${3:-$work}
    base="$work/base"
    mkdir -p "$work"
    if [ ! -d "$base" ]; then
        git worktree add --detach "$base" "$ref" >/dev/null
    else
        git -C "$base" checkout -q --detach "$ref"
    fi
    (cd "$base" && make host >/dev/null)
    status=0
    for bin in build/firmware/halcyra.bin build/firmware/fixtures/*.bin; do
        rel=${bin#build/firmware/}
        if ! cmp -s "$bin" "$base/build/firmware/$rel"; then
            echo "image differs: $rel"
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "images: the same"
    old="$base/build/host/emu/halcyra-emu"
    new=build/host/emu/halcyra-emu
else
    [ $# -ge 2 ] || usage
    old=$1
    new=$2
    work=${3:-$work}
    status=0
fi
[ -x "$old" ] && [ -x "$new" ] || {
    echo "$me: no emulator at $old or $new" >&2
    exit 2
}

# The emulator's test images are linked without the boot ROM's checksum: each is run as a
# binary with it put in (vector word 7: minus the sum of words 0 to 6).
with_checksum() { # elf bin
    arm-none-eabi-objcopy -O binary "$1" "$2"
    local sum=0 word
    for word in $(od -An -v -t u4 -N 28 "$2"); do
        sum=$(((sum + word) & 0xFFFFFFFF))
    done
    local c=$(((0x100000000 - sum) & 0xFFFFFFFF))
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((c & 255)) $((c >> 8 & 255)) \
        $((c >> 16 & 255)) $((c >> 24 & 255)))" | dd of="$2" bs=1 seek=28 conv=notrunc status=none
}
mkdir -p "$work/images"
test_images=()
for elf in build/host/tests/emu/images/*.elf; do
    bin="$work/images/$(basename "$elf" .elf).bin"
    with_checksum "$elf" "$bin"
    test_images+=("$bin")
done
firmware=(build/firmware/halcyra.elf build/firmware/fixtures/*.elf
    build/firmware/fixtures/bad-checksum.bin)
images=("${firmware[@]}" "${test_images[@]}")
# name and options of each run; every run also writes a trace and a VCD, the first a picture
# too (which needs a whole cycle). A test image follows no cycle: it is given up after two
# virtual seconds.
runs=("cycles:--cycles 2 --svg"
    "duration:--duration 1 --live --no-color"
    "every-pass:--duration 1 --no-fast-forward"
    "mmio:--duration 1 --no-fast-poll")

out="$work/runs"
rm -rf "$out"
mkdir -p "$out/old" "$out/new"

run_one() { # which emulator image run-name options...
    local side=$1 emu=$2 image=$3 name=$4
    shift 4
    local stem
    stem="$out/$side/$(basename "$image")-$name"
    set +e
    local args=()
    for a in "$@"; do
        [ "$a" = --svg ] && args+=(--svg "$stem.svg") || args+=("$a")
    done
    timeout 300 "$emu" "$image" "${args[@]}" --trace "$stem.trace" --vcd "$stem.vcd" \
        >"$stem.out" 2>"$stem.err"
    echo $? >"$stem.status"
    set -e
    # the files' own paths differ between the two sides
    sed -i "s|$out/$side/||g" "$stem.out" "$stem.err"
}
export -f run_one
export out

jobs=()
for image in "${images[@]}"; do
    for r in "${runs[@]}"; do
        name=${r%%:*}
        opts=${r#*:}
        case "$image" in "$work"/images/*) [ "$name" != cycles ] || opts+=" --max-duration 2" ;; esac
        jobs+=("old $old $image $name $opts" "new $new $image $name $opts")
    done
done
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'

differ=0
for f in "$out"/old/*; do
    g="$out/new/$(basename "$f")"
    if [ ! -e "$g" ] || ! cmp -s "$f" "$g"; then
        echo "differs: $(basename "$f")"
        differ=$((differ + 1))
    fi
done
count=$(find "$out/old" -type f | wc -l)
echo "${#images[@]} images, ${#runs[@]} runs each: $count files compared, $differ differ"
[ $differ -eq 0 ] || status=1
exit $status
