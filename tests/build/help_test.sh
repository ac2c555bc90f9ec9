#!/bin/sh
# Every script under tools/ and every program halcyra builds answers --help with its usage on
# standard output and exit status 0, and refuses an option it does not have with exit status 2
# and one line on standard error, `NAME: unknown option ...`, having done nothing else.
#
#   sh tests/build/help_test.sh SOURCE_DIR PROGRAM...
#
# The scripts are every SOURCE_DIR/tools/*/*.sh; PROGRAM... are the programs' paths.
set -u
src=$1
shift
. "$(dirname -- "$0")/../support/shell.sh"

# check NAME COMMAND...: COMMAND --help and COMMAND with a made-up option.
check() {
    name=$1
    shift
    out=$("$@" --help 2>"$work/err")
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name --help: exit $rc, wanted 0: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "$name --help wrote to standard error: $(cat "$work/err")"
    printf '%s\n' "$out" | grep -q -F -- "$name" ||
        fail "$name --help does not say how $name is called: $out"
    printf '%s\n' "$out" | grep -q -i 'usage\|^ *tools/' ||
        fail "$name --help shows no usage line: $out"
    out=$("$@" --no-such-option-at-all 2>"$work/err")
    rc=$?
    err=$(cat "$work/err")
    [ "$rc" -eq 2 ] || fail "$name --no-such-option-at-all: exit $rc, wanted 2: $err"
    [ -z "$out" ] || fail "$name --no-such-option-at-all printed on standard output: $out"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] ||
        fail "$name --no-such-option-at-all: not one line on standard error: $err"
    case $err in
    "$name: "*--no-such-option-at-all*) ;;
    *) fail "$name --no-such-option-at-all: not '$name: ...' naming the option: $err" ;;
    esac
}

scripts=0
for script in "$src"/tools/*/*.sh; do
    scripts=$((scripts + 1))
    check "$(basename -- "$script")" "$script"
done
[ "$scripts" -ge 14 ] || fail "found $scripts scripts under $src/tools, too few"
for program in "$@"; do
    check "$(basename -- "$program")" "$program"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of --help and unknown options failed"
    exit 1
fi
echo "--help and unknown options: $scripts scripts and $# programs checked"
