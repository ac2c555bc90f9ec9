#!/usr/bin/env bash
# Lints halcyra's own sources (src/, platform/, emu/, sim/, lib/, tools/): their layout against
# .clang-format, the emulator's layers (layers.sh) and the chip's facts (facts.sh), then
# clang-tidy, clangd and cppcheck.
#
#   tools/lint/run-lint.sh BUILD_DIR [FIRMWARE_BUILD_DIR]
#
# BUILD_DIR is the host build (build/host): its compile_commands.json lists the simulated
# board, the emulator, the tools and the board drivers compiled for the host
# (lpc1768_drivers_host). clang-tidy (checks in .clang-tidy) and cppcheck read the files of
# our folders listed there; tests and third-party headers are left out. The few firmware-only
# files (start-up code, vectors) are not compiled for the host: when FIRMWARE_BUILD_DIR
# (default build/firmware) has a compile_commands.json, cppcheck checks them from there.
# clang-tidy does not, as it cannot take the cross compiler's options. clangd checks every
# source and header of src/, platform/, emu/, lib/ and sim/ as an editor sees them through
# .clangd, which names build/host and build/firmware (both must have been built).
#
# Exits 0 when there is nothing to report, 1 on any finding, 2 on a usage or set-up error.
# CLANG_TIDY, CLANGD and CPPCHECK name the programs (default clang-tidy-14 or clang-tidy,
# clangd-14 or clangd, cppcheck);
# JOBS the number run at once (default: nproc).
set -euo pipefail

me=run-lint.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
root=$(cd -P -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)

usage() {
    echo "usage: $me BUILD_DIR [FIRMWARE_BUILD_DIR]" >&2
    exit 2
}
die() {
    echo "$me: $*" >&2
    exit 2
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    usage
fi
build=$(cd -P -- "$1" 2>/dev/null && pwd) || die "no build folder $1"
firmware=${2:-$root/build/firmware}
# Absolute, as BUILD_DIR is: cppcheck shortens a file under the current folder to a relative
# path when the database is named by a relative one, and the absolute file filters would
# then match nothing.
if [ -d "$firmware" ]; then
    firmware=$(cd -P -- "$firmware" && pwd)
fi
db=$build/compile_commands.json
[ -f "$db" ] || die "$db not found; configure the host build first (cmake --preset host)"

clang_tidy=${CLANG_TIDY:-$(command -v clang-tidy-14 || command -v clang-tidy || true)}
cppcheck=${CPPCHECK:-$(command -v cppcheck || true)}
[ -n "$clang_tidy" ] || die "clang-tidy not found (apt-get install clang-tidy)"
[ -n "$cppcheck" ] || die "cppcheck not found (apt-get install cppcheck)"
jobs=${JOBS:-$(nproc)}

ours_re="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|/]/\\&/g')/(src|platform|emu|sim|lib|tools)/"

# The sources of a compile database that are ours, one a line. CMake writes one "file" key
# a line, with an absolute path.
our_files() {
    sed -n 's/^[[:space:]]*"file":[[:space:]]*"\(.*\)",\{0,1\}[[:space:]]*$/\1/p' "$1" |
        grep -E "$ours_re" | sort -u || true
}

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

our_files "$db" >"$work/host-files"
[ -s "$work/host-files" ] || die "no sources of ours in $db"
: >"$work/firmware-files"
if [ -f "$firmware/compile_commands.json" ]; then
    our_files "$firmware/compile_commands.json" | comm -23 - "$work/host-files" \
        >"$work/firmware-files"
fi

status=0

# ---- clang-format and the layers ------------------------------------------------------------
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
[ -n "$clang_format" ] || die "clang-format not found (apt-get install clang-format)"
git -C "$root" ls-files -z -- '*.cpp' '*.h' >"$work/tracked"
echo "$me: clang-format on $(tr -cd '\0' <"$work/tracked" | wc -c) files"
if ! (cd "$root" && xargs -0 "$clang_format" --dry-run -Werror <"$work/tracked") \
    >"$work/format" 2>&1; then
    grep -E '^[^ ]+:[0-9]+:[0-9]+: ' "$work/format" | sed "s|^$root/||" || cat "$work/format"
    echo "$me: clang-format: these lines differ from .clang-format's layout"
    status=1
fi
echo "$me: the emulator's layers"
if ! "$root/tools/lint/layers.sh"; then
    status=1
fi
echo "$me: the chip's facts in their homes"
if ! "$root/tools/lint/facts.sh"; then
    status=1
fi

# ---- clang-tidy ---------------------------------------------------------------------------
echo "$me: clang-tidy on $(wc -l <"$work/host-files") files ($("$clang_tidy" --version |
    sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -n 1))"
mkdir "$work/tidy"
# Each file's output goes to a log of its own, so parallel runs do not interleave.
# shellcheck disable=SC2016 # the inner script expands its own arguments
tr '\n' '\0' <"$work/host-files" |
    xargs -0 -P "$jobs" -I{} sh -c '
        log="$1/$(printf "%s" "$4" | tr "/" "_").log"
        "$2" -p "$3" --quiet --header-filter="$5" "$4" >"$log" 2>&1 || echo "$4" >>"$1/failed"
    ' _ "$work/tidy" "$clang_tidy" "$build" {} "$ours_re" || true
# A header's finding is reported by every file that includes it: keep one of each.
cat "$work/tidy"/*.log |
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
    sed "s|^$root/||" | sort -u >"$work/tidy-findings" || true
if [ -s "$work/tidy-findings" ]; then
    cat "$work/tidy-findings"
    echo "$me: clang-tidy: $(wc -l <"$work/tidy-findings") finding(s)"
    status=1
elif [ -s "$work/tidy/failed" ]; then
    # A run failed without a diagnostic of ours: show what it said.
    while IFS= read -r file; do
        cat "$work/tidy/$(printf '%s' "$file" | tr '/' '_').log"
    done <"$work/tidy/failed"
    echo "$me: clang-tidy failed on $(wc -l <"$work/tidy/failed") file(s)"
    status=1
fi

# ---- clangd -------------------------------------------------------------------------------
# What an editor's clangd makes of every source and header of ours, as .clangd sets it up
# (build/host's database, build/firmware's for the chip's sources, the cross compiler's
# headers through --query-driver): a file it cannot compile is a finding. --check-lines=0
# leaves out the tests of clangd's own features (its refactorings at each token), which
# exercise clangd rather than our code and crash clangd 14 on some files.
clangd=${CLANGD:-$(command -v clangd-14 || command -v clangd || true)}
[ -n "$clangd" ] || die "clangd not found (apt-get install clangd)"
for editor_db in "$root/build/host" "$root/build/firmware"; do
    [ -f "$editor_db/compile_commands.json" ] ||
        die "$editor_db/compile_commands.json not found (.clangd reads it): run make first"
done
git -C "$root" ls-files -- 'src/*' 'platform/*' 'emu/*' 'lib/*' 'sim/*' |
    grep -E '\.(cpp|h)$' >"$work/clangd-files" || true
echo "$me: clangd --check on $(wc -l <"$work/clangd-files") files ($("$clangd" --version |
    sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -n 1))"
mkdir "$work/clangd"
# shellcheck disable=SC2016 # the inner script expands its own arguments
tr '\n' '\0' <"$work/clangd-files" |
    xargs -0 -P "$jobs" -I{} sh -c '
        cd "$3" && "$2" --query-driver=/usr/bin/arm-none-eabi-g++,/usr/bin/arm-none-eabi-gcc \
            --check-lines=0 --check="$4" >"$1/$(printf "%s" "$4" | tr "/" "_").log" 2>&1
    ' _ "$work/clangd" "$clangd" "$root" {} || true
: >"$work/clangd-findings"
while IFS= read -r file; do
    log=$work/clangd/$(printf '%s' "$file" | tr '/' '_').log
    # Each error is logged as "E[time] [name] Line N: message"; the last line counts them.
    if ! grep -q '^I\[[^]]*\] All checks completed, 0 errors$' "$log"; then
        found=$(sed -n 's/^E\[[^]]*\] \[\([^]]*\)\] Line \([0-9]*\): \(.*\)/\2: error: \3 [\1]/p' "$log")
        if [ -n "$found" ]; then
            # The first few of a file's errors: a missing header brings a hundred after it.
            printf '%s\n' "$found" | head -n 5 | sed "s|^|$file:|" >>"$work/clangd-findings"
            n=$(printf '%s\n' "$found" | wc -l)
            [ "$n" -le 5 ] || echo "$file: ... and $((n - 5)) more error(s)" >>"$work/clangd-findings"
        else # no diagnostic: clangd itself failed (no database, a crash); its last words
            {
                echo "$file: clangd did not complete its check; it ended with:"
                tail -n 5 "$log" | sed "s|^|$file:   |"
            } >>"$work/clangd-findings"
        fi
    fi
done <"$work/clangd-files"
if [ -s "$work/clangd-findings" ]; then
    cat "$work/clangd-findings"
    echo "$me: clangd: errors in $(cut -d: -f1 "$work/clangd-findings" | sort -u | wc -l) file(s)"
    status=1
fi

# ---- cppcheck -----------------------------------------------------------------------------
run_cppcheck() { # DATABASE FILE-LIST
    local filters=()
    while IFS= read -r file; do
        filters+=("--file-filter=$file")
    done <"$2"
    "$cppcheck" --project="$1" "${filters[@]}" \
        --enable=warning,style,performance,portability --std=c++20 --library=posix \
        --inline-suppr --suppressions-list="$root/tools/lint/cppcheck-suppressions.txt" \
        --error-exitcode=1 --quiet -j "$jobs" --cppcheck-build-dir="$work/cppcheck-$3" \
        --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1 |
        sed "s|^$root/||"
}
echo "$me: cppcheck on $(wc -l <"$work/host-files") files ($("$cppcheck" --version))"
mkdir "$work/cppcheck-host" "$work/cppcheck-firmware"
if ! run_cppcheck "$db" "$work/host-files" host; then
    status=1
fi
if [ -s "$work/firmware-files" ]; then
    echo "$me: cppcheck on $(wc -l <"$work/firmware-files") firmware-only files"
    if ! run_cppcheck "$firmware/compile_commands.json" "$work/firmware-files" firmware; then
        status=1
    fi
fi

if [ "$status" -eq 0 ]; then
    echo "$me: clean"
fi
exit "$status"
