#!/bin/sh
# Configures (when needed) and builds one CMake preset with Ninja, quietly: a build that is up
# to date prints nothing; one with work shows Ninja's progress (a single line in a terminal)
# and every error in full.
#
#   tools/build/build.sh PRESET BINARY_DIR
#
# Run from the source folder (the one holding CMakePresets.json); BINARY_DIR is the preset's
# binary folder. A folder that was configured with another generator (build folders from the
# time the presets used Unix Makefiles) is removed and built again from scratch for Ninja.
# Configuring prints one line; CMake's own output goes to BINARY_DIR/configure.log and is
# shown when it fails or warns. A line the project prints for the user ("-- halcyra: ...",
# such as which engine the emulator links) is shown after it. A folder configured with
# another HALCYRA_UNICORN than the environment's is configured again.
#
# What the build's steps report goes to BINARY_DIR/link-reports.log (the images' sizes),
# shown when the build fails; what a step leaves in BINARY_DIR/at-end.txt (the shipped
# image's size) is printed once the build is done, so that Ninja's progress stays one line.
#
# JOBS sets the number of parallel jobs (default: nproc); V=1 shows every command line, and
# the steps print their reports as they go.
set -eu

me=build.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
generator=Ninja

[ $# -eq 2 ] || {
    echo "usage: $me PRESET BINARY_DIR" >&2
    exit 2
}
preset=$1
dir=$2
jobs=${JOBS:-$(nproc)}

# quietly WHAT COMMAND...: runs a configuring command with its output in the log, which is
# shown when the command fails or CMake warns.
quietly() {
    what=$1
    shift
    log=$dir/configure.log
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "$me: $what failed (this output is also in $log)" >&2
        exit 1
    fi
    if grep -q '^CMake \(Deprecation \)\{0,1\}Warning' "$log"; then
        cat "$log" >&2
    fi
    sed -n 's/^-- halcyra: //p' "$log"
}
configure() {
    mkdir -p "$dir"
    quietly "configuring $dir" cmake --preset "$preset"
}

cache=$dir/CMakeCache.txt
if [ -f "$cache" ]; then
    configured=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
    if [ "$configured" != "$generator" ]; then
        # A fresh cache alone would leave the old generator's files about (a Makefile in
        # every folder that no longer works): the folder is the build's own, so it goes.
        [ "$(cd -P -- "$dir" && pwd)" != "$(pwd -P)" ] || {
            echo "$me: $dir is the source folder; configure it again by hand" >&2
            exit 1
        }
        echo "$dir was configured for ${configured:-an unknown generator}; building it again from scratch for $generator"
        rm -rf -- "$dir"
        configure
    elif [ ! -f "$dir/build.ninja" ]; then
        echo "configuring $dir (preset $preset)"
        configure
    elif grep -q '^HALCYRA_UNICORN:' "$cache" &&
        [ "$(sed -n 's/^HALCYRA_UNICORN:[A-Z]*=//p' "$cache")" != "${HALCYRA_UNICORN:-}" ]; then
        echo "configuring $dir again (preset $preset, HALCYRA_UNICORN=${HALCYRA_UNICORN:-})"
        configure
    fi
else
    echo "configuring $dir (preset $preset)"
    configure
fi

# What Ninja would do, without doing it. Up to date: nothing to print. A changed CMakeLists.txt
# first re-runs CMake: that is done here with its output kept back, like a first configure.
ninja=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$cache")
plan() { "${ninja:-ninja}" -C "$dir" -n 2>&1 || true; }
todo=$(plan)
case $todo in
*"Re-running CMake"*)
    quietly "configuring $dir again" "${ninja:-ninja}" -C "$dir" build.ninja
    todo=$(plan)
    ;;
esac
case $todo in
*"ninja: no work to do."*) exit 0 ;;
esac

reports=$dir/link-reports.log
at_end=$dir/at-end.txt
rm -f -- "$reports" "$at_end"
verbose=
[ "${V:-0}" != 1 ] || verbose=--verbose
if ! cmake --build --preset "$preset" -j "$jobs" $verbose; then
    if [ -s "$reports" ] && [ "${V:-0}" != 1 ]; then
        echo "$me: what the build reported before it failed ($reports):" >&2
        cat -- "$reports" >&2
    fi
    exit 1
fi
if [ -f "$at_end" ]; then
    cat -- "$at_end"
    rm -f -- "$at_end"
fi
