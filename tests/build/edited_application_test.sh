#!/bin/sh
# The suite on an edited application, as a developer meets it: a two-line edit of src/main.cpp
# (the sweep in steps of 0.2, the test pattern's steps a quarter of a second) on a copy of the
# source tree, its image and simulated boards built there, and the suite of BUILD_DIR run on
# them. Every test without the label `cycle` still passes: they hold whatever the application
# does. Those with it (the tests that pin the shipped cycle) fail on it, and each failure says
# what differs in words: no comparison of npos, the first failure's place and what it found.
#
#   sh tests/build/edited_application_test.sh SOURCE_DIR BUILD_DIR JUNIT
#
# BUILD_DIR is the host build whose tests run (their images and simulated board named by
# HALCYRA_TEST_FIRMWARE_DIR, HALCYRA_TEST_SIM and HALCYRA_TEST_SIM_DIR, see tests/CMakeLists.txt);
# JUNIT its tools/build/junit, which gives each failure's message. Not run here: the tests of
# the tree's own scripts and Makefile (build.*), which take the source tree as they find it,
# and this test. JOBS sets the parallel jobs (default: nproc).
set -u
src=$1
build=$2
junit=$3
. "$(dirname -- "$0")/../support/shell.sh"
jobs=${JOBS:-$(nproc)}

# The tree, its engine's cache shared (nothing is fetched or built again for it).
tree=$work/tree
mkdir "$tree"
tar -C "$src" --exclude=./build --exclude=./.git --exclude=./.cache -cf - . | tar -C "$tree" -xf - ||
    { echo "FAIL: could not copy the source tree"; exit 1; }
[ ! -d "$src/.cache" ] || ln -s "$src/.cache" "$tree/.cache"
main=$tree/src/main.cpp
sed -i 's/p = p + 0\.1f;/p = p + 0.2f;/; s/wait(0\.5f);/wait(0.25f);/' "$main"
if [ "$(diff "$src/src/main.cpp" "$main" | grep -c '^>')" -ne 2 ]; then
    # An application edited already (the lines are gone): this is its own test then.
    echo "src/main.cpp no longer has the lines this edit changes: skipped"
    exit 77
fi

# The edited image and its fixtures; the edited simulated board and the boards of the edits
# of it (cmake/edited.cmake). The host tree builds only those.
log=$work/build.log
(cd "$tree" && cmake --preset firmware && cmake --build --preset firmware -j "$jobs") >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: the edited image did not build"; exit 1; }
(cd "$tree" && cmake --preset host -DHALCYRA_FIRMWARE_DIR="$tree/build/firmware") >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: the edited host tree did not configure"; exit 1; }
boards=$(cd "$tree/build/host" && ninja -t targets all | sed -n 's|^\(halcyra-sim[^:]*\): .*|\1|p' | sort -u)
(cd "$tree/build/host" && ninja -j "$jobs" $boards) >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: the edited simulated boards did not build"; exit 1; }
cmp -s "$tree/build/firmware/halcyra.bin" "$src/build/firmware/halcyra.bin" &&
    fail "the edited image is the shipped one"

export HALCYRA_TEST_FIRMWARE_DIR="$tree/build/firmware"
export HALCYRA_TEST_SIM="$tree/build/host/src/halcyra-sim"
export HALCYRA_TEST_SIM_DIR="$tree/build/host/tests/system"
# run LABEL_OPTION XML: the suite's tests of BUILD_DIR but these, their results as JUnit's XML.
run() {
    ctest --test-dir "$build" -j "$jobs" "$1" cycle -E '^(build\.|edited\.)' \
        --output-junit "$2" >"$work/ctest.log" 2>&1
}

# Without the label: everything passes on the edited application.
run -LE "$work/rest.xml"
rc=$?
ran=$(grep -c '<testcase ' "$work/rest.xml" 2>/dev/null || echo 0)
[ "$ran" -ge 200 ] || fail "ctest -LE cycle ran $ran tests on the edited application, too few: $(tail -n 20 "$work/ctest.log")"
[ "$rc" -eq 0 ] || fail "ctest -LE cycle fails on the edited application: $(sed -n '/tests FAILED/,$p' "$work/ctest.log")"

# With it: they fail, each saying in words what differs.
run -L "$work/cycle.xml"
rc=$?
"$junit" "$work/cycle.xml" "$work/cycle-junit.xml" || fail "junit on the cycle tests' XML failed"
failed=$(xmllint --xpath 'string(/testsuites/@failures)' "$work/cycle-junit.xml" 2>/dev/null)
[ "$rc" -ne 0 ] && [ "${failed:-0}" -ge 20 ] ||
    fail "the tests of the shipped cycle do not fail on the edited application ($failed failed)"
if grep -q '18446744073709551615' "$work/cycle.xml"; then
    fail "a failure compares npos, not what it looked for: $(grep -m 3 -B 3 '18446744073709551615' "$work/cycle.xml")"
fi
empty=$(xmllint --xpath 'count(//failure[@message=""])' "$work/cycle-junit.xml" 2>/dev/null)
[ "$empty" = 0 ] || fail "$empty failures of the cycle's tests have no message"

if [ "$failures" -ne 0 ]; then
    echo "$failures edited-application check(s) failed"
    exit 1
fi
echo "edited application: $ran tests pass without the label cycle; $failed with it fail, each with its message"
