#!/bin/sh
# tools/build/build.sh on a small project of its own (no compiler, one generated file): it
# configures with one line of output, builds, is silent when up to date (also after a changed
# CMakeLists.txt), moves a folder configured for Unix Makefiles over to Ninja, and shows
# configure and build errors in full; it shows the project's lines for the user ("-- halcyra:
# ..."), and configures again when HALCYRA_UNICORN is not what the folder was configured with;
# what the steps report goes to a log, shown only when the build fails, and the line a step
# leaves for the end is printed once, after Ninja's progress.
set -u
build=$1
. "$(dirname -- "$0")/../support/shell.sh"
unset HALCYRA_UNICORN # the steps below set it themselves, whatever make test was run with

# run: build.sh on the project; its output in $out, its status in $rc.
run() {
    out=$(cd "$work/project" && JOBS=2 sh "$build" tiny build/tiny 2>&1)
    rc=$?
}
# expect CODE WHAT: the last run exited with CODE and printed exactly WHAT (a grep -x pattern
# per line, all lines matched in order), or nothing when WHAT is empty.
expect() {
    if [ "$rc" -ne "$1" ]; then
        fail "$step: exit $rc, wanted $1; output: $out"
    fi
    if [ -z "$2" ]; then
        [ -z "$out" ] || fail "$step: wanted no output, got: $out"
    elif ! printf '%s\n' "$out" | grep -q -e "$2"; then
        fail "$step: wanted output matching '$2', got: $out"
    fi
}
built() { # the generated file holds the input's current text
    cmp -s "$work/project/in.txt" "$work/project/build/tiny/out.txt" ||
        fail "$step: build/tiny/out.txt was not made from in.txt"
}
generator() { sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$work/project/build/tiny/CMakeCache.txt"; }

mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(tiny LANGUAGES NONE)
add_custom_command(OUTPUT out.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/in.txt out.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/in.txt)
add_custom_target(copy ALL DEPENDS out.txt)
EOF
cat >"$work/project/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [
    { "name": "tiny", "generator": "Ninja", "binaryDir": "${sourceDir}/build/tiny" }
  ],
  "buildPresets": [{ "name": "tiny", "configurePreset": "tiny" }]
}
EOF
echo one >"$work/project/in.txt"
cp "$work/project/CMakeLists.txt" "$work/CMakeLists.good"

step="first build"
run
expect 0 '^configuring build/tiny (preset tiny)$'
[ "$(printf '%s\n' "$out" | grep -c -v '^\[')" -eq 1 ] ||
    fail "$step: more than the configure line and Ninja's progress: $out"
built

step="up to date"
run
expect 0 ''

step="an input changed"
echo two >"$work/project/in.txt"
run
expect 0 'Generating out.txt'
built

step="CMakeLists.txt touched, nothing else"
sleep 1 # a newer time stamp than build.ninja's on every file system
touch "$work/project/CMakeLists.txt"
run
expect 0 ''

step="configured for Unix Makefiles"
rm -rf "$work/project/build"
(cd "$work/project" && cmake -G "Unix Makefiles" -S . -B build/tiny >/dev/null 2>&1) ||
    fail "$step: could not configure with Unix Makefiles"
run
expect 0 '^build/tiny was configured for Unix Makefiles; building it again from scratch for Ninja$'
[ "$(generator)" = Ninja ] || fail "$step: the cache says $(generator)"
[ ! -e "$work/project/build/tiny/Makefile" ] || fail "$step: the old generator's Makefile is still there"
built
run
step="configured for Unix Makefiles, then again"
expect 0 ''

step="cache without build.ninja (an interrupted configure)"
rm "$work/project/build/tiny/build.ninja"
run
expect 0 '^configuring build/tiny (preset tiny)$'

step="a failing build step"
cat >>"$work/project/CMakeLists.txt" <<'EOF'
add_custom_target(broken ALL COMMAND sh -c "echo 'the compiler says: line 3 is wrong' >&2; exit 1")
EOF
run
expect 1 'the compiler says: line 3 is wrong'
expect 1 '^FAILED: '

step="a configure error"
cp "$work/CMakeLists.good" "$work/project/CMakeLists.txt"
echo 'message(FATAL_ERROR "no cross compiler here")' >>"$work/project/CMakeLists.txt"
rm -rf "$work/project/build"
run
expect 1 'no cross compiler here'
expect 1 'configuring build/tiny failed (this output is also in build/tiny/configure.log)'

step="a configure error on the re-run after a change"
cp "$work/CMakeLists.good" "$work/project/CMakeLists.txt"
rm -rf "$work/project/build"
run
sleep 1
echo 'message(FATAL_ERROR "a typo in the new rule")' >>"$work/project/CMakeLists.txt"
run
expect 1 'a typo in the new rule'
expect 1 'configuring build/tiny again failed'

step="a configure warning"
cp "$work/CMakeLists.good" "$work/project/CMakeLists.txt"
echo 'message(WARNING "this option is going away")' >>"$work/project/CMakeLists.txt"
rm -rf "$work/project/build"
run
expect 0 'this option is going away'
built

step="a line the project prints for the user"
cp "$work/CMakeLists.good" "$work/project/CMakeLists.txt"
cat >>"$work/project/CMakeLists.txt" <<'EOF'
set(HALCYRA_UNICORN "" CACHE STRING "")
message(STATUS "halcyra: engine: tiny's own, HALCYRA_UNICORN '${HALCYRA_UNICORN}'")
message(STATUS "not for the user")
EOF
sed -i 's|"binaryDir": "${sourceDir}/build/tiny"|&, "cacheVariables": { "HALCYRA_UNICORN": "$env{HALCYRA_UNICORN}" }|' \
    "$work/project/CMakePresets.json"
rm -rf "$work/project/build"
run
expect 0 "^engine: tiny's own, HALCYRA_UNICORN ''$"
[ "$(printf '%s\n' "$out" | grep -c -v '^\[')" -eq 2 ] ||
    fail "$step: more than the configure line, the project's and Ninja's progress: $out"
run
expect 0 ''

step="HALCYRA_UNICORN changed in the environment"
out=$(cd "$work/project" && HALCYRA_UNICORN=system JOBS=2 sh "$build" tiny build/tiny 2>&1)
rc=$?
expect 0 '^configuring build/tiny again (preset tiny, HALCYRA_UNICORN=system)$'
expect 0 "^engine: tiny's own, HALCYRA_UNICORN 'system'$"
step="HALCYRA_UNICORN as before"
out=$(cd "$work/project" && HALCYRA_UNICORN=system JOBS=2 sh "$build" tiny build/tiny 2>&1)
rc=$?
expect 0 ''
step="HALCYRA_UNICORN unset again"
run
expect 0 '^configuring build/tiny again (preset tiny, HALCYRA_UNICORN=)$'

step="reports of the steps, and a line for the end"
cp "$work/CMakeLists.good" "$work/project/CMakeLists.txt"
# report.sh OUT LINE [END]: a step that reports LINE to the log (and leaves it for the end).
cat >"$work/project/report.sh" <<'EOF'
echo "$2" >>link-reports.log
[ -z "${3:-}" ] || echo "$2" >at-end.txt
echo done >"$1"
EOF
cat >>"$work/project/CMakeLists.txt" <<'EOF'
add_custom_command(OUTPUT fixture.txt
    COMMAND sh ${CMAKE_SOURCE_DIR}/report.sh fixture.txt "fixture: 12 bytes"
    DEPENDS ${CMAKE_SOURCE_DIR}/in.txt)
add_custom_command(OUTPUT image.txt
    COMMAND sh ${CMAKE_SOURCE_DIR}/report.sh image.txt "image: 34 bytes" end
    DEPENDS fixture.txt)
add_custom_target(images ALL DEPENDS image.txt)
EOF
rm -rf "$work/project/build"
run
expect 0 '^image: 34 bytes$'
[ "$(printf '%s\n' "$out" | tail -n 1)" = "image: 34 bytes" ] || fail "$step: the image's line is not last: $out"
printf '%s\n' "$out" | grep -q 'fixture: 12 bytes' && fail "$step: a step's report was shown: $out"
[ "$(printf '%s\n' "$out" | grep -c 'image: 34 bytes')" -eq 1 ] || fail "$step: the line twice: $out"
grep -q -x 'fixture: 12 bytes' "$work/project/build/tiny/link-reports.log" ||
    fail "$step: the reports are not in build/tiny/link-reports.log"
run
expect 0 ''
step="reports of the steps, when a later step fails"
echo three >"$work/project/in.txt"
cat >>"$work/project/CMakeLists.txt" <<'EOF'
add_custom_target(late ALL COMMAND false DEPENDS image.txt)
EOF
run
expect 1 '^build.sh: what the build reported before it failed (build/tiny/link-reports.log):$'
expect 1 '^fixture: 12 bytes$'

step="usage"
out=$(sh "$build" tiny 2>&1)
rc=$?
expect 2 '^usage: build.sh PRESET BINARY_DIR$'

if [ "$failures" -ne 0 ]; then
    echo "$failures build script check(s) failed"
    exit 1
fi
echo "build script checks passed"
