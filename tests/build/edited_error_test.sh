#!/bin/sh
# A syntax error in src/main.cpp, on a copy of the source tree: the firmware build reports it
# once, in src/main.cpp, and not again in the edited copies of the application
# (cmake/edited.cmake), which carry the same line. Built as make does it, and with ninja on the
# edited images alone (which must then wait for src/main.cpp, whatever the order of the jobs).
# Mended, the same tree builds the image and the edited images again.
#
#   sh tests/build/edited_error_test.sh SOURCE_DIR
set -u
src=$1
. "$(dirname -- "$0")/../support/shell.sh"

tree=$work/tree
mkdir "$tree"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf - ||
    { echo "FAIL: could not copy the source tree"; exit 1; }
main=$tree/src/main.cpp
cp "$main" "$work/main.cpp.good"
# A declaration the compiler refuses with one error, before the first #include.
line=$(grep -n -m 1 '^#include' "$main" | cut -d: -f1)
sed -i "${line}i int halcyra_broken = ;" "$main"

# errors_once WHAT: the build's output ($out, status $rc) fails with exactly one error, the
# one in src/main.cpp at the broken line.
errors_once() {
    [ "$rc" -ne 0 ] || fail "$1: the build succeeded with a syntax error in src/main.cpp"
    errors=$(printf '%s\n' "$out" | grep 'error:')
    n=$(printf '%s\n' "$errors" | grep -c 'error:')
    [ "$n" -eq 1 ] || fail "$1: $n errors reported, wanted one: $errors"
    case $errors in
    "$main:$line:"*) ;;
    *) fail "$1: the error does not name src/main.cpp:$line: $errors" ;;
    esac
}

out=$(cd "$tree" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -o deps firmware \
    JOBS=8 2>&1)
rc=$?
errors_once "make firmware"

out=$(ninja -C "$tree/build/firmware" -j 8 edited-pattern-8 edited-sweep-200ms 2>&1)
rc=$?
errors_once "ninja edited-pattern-8 edited-sweep-200ms"

cp "$work/main.cpp.good" "$main"
out=$(cd "$tree" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -o deps firmware \
    JOBS=8 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "make firmware, mended: exit $rc: $out"
for image in halcyra fixtures/edited-pattern-8 fixtures/edited-sweep-200ms; do
    [ -f "$tree/build/firmware/$image.bin" ] || fail "make firmware, mended: no $image.bin"
done
grep -q 'i < 8' "$tree/build/firmware/edited/pattern-8/main.cpp" 2>/dev/null ||
    fail "make firmware, mended: the edited copy pattern-8 does not have its edit"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of an error in src/main.cpp failed"
    exit 1
fi
echo "an error in src/main.cpp is reported once"
