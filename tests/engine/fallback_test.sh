#!/usr/bin/env bash
# cmake/unicorn.cmake's choice of engine, on a small project of its own that includes it, with
# an empty engine cache and a stand-in apt-get first on PATH (the machine's own still answers
# `apt-get indextargets`): HALCYRA_UNICORN=system takes the system's libunicorn; the archive
# out of reach, the pinned version gone from it, or a file that is not the one pinned each
# fall back to it, with one line that says why; another HALCYRA_UNICORN is refused; and an
# engine already in the cache (the source tree's, when make has built it) is taken without
# asking apt for anything.
#
#   bash tests/engine/fallback_test.sh SOURCE_DIR ENGINE_CACHE BUILT
#
# ENGINE_CACHE and BUILT (ON or OFF) are the build's HALCYRA_UNICORN_CACHE and whether it took
# the engine built there. Where network namespaces can be made (unshare -n, as root), the
# real apt-get is run too, in one with no network at all.
set -u
src=$1
built_cache=$2
built=$3
. "$(dirname -- "$0")/../support/shell.sh"
unset HALCYRA_UNICORN # each case sets its own, whatever make test was run with

real_apt=$(command -v apt-get) || {
    echo "no apt-get here: the engine is the system's by necessity; nothing to test"
    exit 0
}
# The pin, from the module: the version and the files with their SHA-256.
module=$src/cmake/unicorn.cmake
version=$(sed -n 's/^set(HALCYRA_UNICORN_DEBIAN_VERSION \(.*\))$/\1/p' "$module")
pins=$(sed -n '/^set(HALCYRA_UNICORN_DEBIAN_FILES/,/)$/p' "$module" | grep -o 'unicorn-engine_[^ )]*')
dsc_pin=$(printf '%s\n' "$pins" | grep '\.dsc:')
[ -n "$version" ] && [ "$(printf '%s\n' "$pins" | wc -l)" -eq 3 ] && [ -n "$dsc_pin" ] || {
    echo "FAIL: no pinned version and three pinned files in $module"
    exit 1
}
mkdir -p "$work/project" "$work/bin"
cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(fallback LANGUAGES C)
include($src/cmake/unicorn.cmake)
file(WRITE \${CMAKE_BINARY_DIR}/engine.txt "\${HALCYRA_UNICORN_BUILT}: \${HALCYRA_UNICORN_ENGINE}\n")
EOF
# The stand-in: indextargets from the real one; update and source as $APT_UPDATE and
# $APT_SOURCE say (ok, offline, gone, wrong); every call but indextargets noted in calls.
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
for a in "\$@"; do
    case \$a in
    indextargets) exec "$real_apt" "\$@" ;;
    update | source) echo "\$a" >>"$work/calls"; what=\$a ;;
    esac
done
case \$what:\${APT_UPDATE:-ok}:\${APT_SOURCE:-ok} in
update:offline:*) # as apt says it: warnings, and success
    echo "Err:1 http://deb.debian.org/debian bookworm InRelease"
    echo "  Temporary failure resolving 'deb.debian.org'"
    echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'" >&2
    echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2
    exit 0 ;;
update:broken:*)
    echo "E: Could not get lock $work/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100 ;;
update:*) exit 0 ;;
source:offline:*)
    echo "E: Unable to find a source package for unicorn-engine" >&2
    exit 100 ;;
source:*:gone)
    echo "E: Can not find version '$version' of package 'unicorn-engine'" >&2
    exit 100 ;;
source:*:wrong)
    for f in $(printf '%s\n' "$pins" | sed 's/:.*//' | tr '\n' ' '); do
        echo "not the pinned file" >"\$f"
    done
    exit 0 ;;
esac
exit 100
EOF
chmod +x "$work/bin/apt-get"

# configure NAME [VAR=VALUE...]: the project configured anew in a folder of its own, the
# environment given, with the stand-in; its output in $out, its status in $rc, and the
# halcyra line (the engine chosen and why) in $line.
configure() {
    name=$1
    shift
    rm -f "$work/calls"
    out=$(env "$@" PATH="$work/bin:$PATH" cmake -S "$work/project" -B "$work/build-$name" \
        "-DHALCYRA_UNICORN_CACHE=${cache:-$work/cache-$name}" 2>&1)
    rc=$?
    line=$(printf '%s\n' "$out" | sed -n 's/^-- halcyra: //p')
}
# expect_system WHY: the configure took the system's library, saying WHY.
expect_system() {
    [ "$rc" -eq 0 ] || fail "$name: configure failed: $out"
    case $line in
    "unicorn: the system's libunicorn"*": "$1) ;; # $1 a pattern: the real apt words it its way
    *) fail "$name: wanted the system's libunicorn, because $1; got: ${line:-$out}" ;;
    esac
    [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "$name: more than one line: $line"
    grep -q "^OFF: Unicorn [0-9.]*, the system's libunicorn" "$work/build-$name/engine.txt" ||
        fail "$name: the engine named is not the system's: $(cat "$work/build-$name/engine.txt")"
}

configure asked HALCYRA_UNICORN=system
expect_system "HALCYRA_UNICORN=system asks for it"
[ ! -e "$work/calls" ] || fail "asked: apt-get was run: $(cat "$work/calls")"

configure offline APT_UPDATE=offline
expect_system "apt-get update could not reach Debian's archive: W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'"

configure broken APT_UPDATE=broken
expect_system "apt-get update of Debian's source lists failed: E: Could not get lock $work/lists/lock. It is held by process 1 (apt-get)"

configure gone APT_SOURCE=gone
expect_system "apt-get source unicorn-engine=$version failed: E: Can not find version '$version' of package 'unicorn-engine'"

configure wrong APT_SOURCE=wrong
expect_system "${dsc_pin%%:*} has SHA-256 $(echo "not the pinned file" |
    sha256sum | cut -d ' ' -f 1), not the pinned ${dsc_pin#*:}"
[ -z "$(ls "$work/cache-wrong" | grep -v -x -e lock -e '.*\.log')" ] ||
    fail "wrong: a failed build left more than its log in the cache: $(ls "$work/cache-wrong")"

configure bogus HALCYRA_UNICORN=debian
[ "$rc" -ne 0 ] || fail "HALCYRA_UNICORN=debian was taken"
printf '%s\n' "$out" | grep -q "HALCYRA_UNICORN is 'debian'" ||
    fail "HALCYRA_UNICORN=debian: no word of what is wrong: $out"

# No network at all, the real apt-get: the Debian archive cannot be reached.
if unshare -n true 2>/dev/null; then
    name=unreachable
    out=$(unshare -n cmake -S "$work/project" -B "$work/build-$name" \
        "-DHALCYRA_UNICORN_CACHE=$work/cache-$name" 2>&1)
    rc=$?
    line=$(printf '%s\n' "$out" | sed -n 's/^-- halcyra: //p')
    expect_system "apt-get update could not reach Debian's archive: W: Failed to fetch *"
else
    echo "no network namespace can be made here (unshare -n): the real apt-get offline is not tried"
fi

# The build's own cache, when it took the engine built there: taken as it is.
if [ "$built" = ON ]; then
    cache=$built_cache
    configure cached APT_UPDATE=offline
    [ "$rc" -eq 0 ] || fail "cached: configure failed: $out"
    case $line in
    "unicorn: Debian's unicorn-engine $version with cmake/unicorn/store-slow-path.patch, built in "*) ;;
    *) fail "cached: the engine in the cache was not taken: ${line:-$out}" ;;
    esac
    [ ! -e "$work/calls" ] || fail "cached: apt-get was run: $(cat "$work/calls")"
    grep -q "^ON: Unicorn [0-9.]*, built here from Debian's unicorn-engine" \
        "$work/build-cached/engine.txt" || fail "cached: $(cat "$work/build-cached/engine.txt")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures engine choice check(s) failed"
    exit 1
fi
echo "engine choice checks passed"
