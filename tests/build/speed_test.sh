#!/bin/sh
# tools/compare/speed.sh on two stand-in benches that print the bench's speed line as it is
# (its figures grouped by thousands), one twice the other's speed: the medians it prints are
# the ratio and the two speeds, not a misread of the line.
#   speed_test.sh SOURCE_DIR
set -u
. "$(dirname "$0")/../support/shell.sh"
src=$1
tree=$work/tree
mkdir -p "$tree/tools/compare" "$tree/tools/build/lib" "$tree/build/firmware"
cp "$src/tools/compare/speed.sh" "$tree/tools/compare/"
cp "$src/tools/build/lib/script.sh" "$tree/tools/build/lib/"
: >"$tree/build/firmware/halcyra.elf"
bench() { # NAME WALL TIMES: a bench whose speed run takes WALL s, TIMES times real time
    cat >"$work/$1" <<END
#!/bin/sh
echo "engine: a stand-in"
echo "speed: 1,000 cycles, 10802.954 s virtual (3.00 h) in $2 s wall: $3 times real time, 0.5 ms per cycle; 72,000 waits, 72,000 exactly 100,000 or 500,000 us, 0 cycles differing from the first, 2 wraps of the counter crossed: ok"
END
    chmod +x "$work/$1"
}
bench old 0.500 21,606
bench new 0.250 43,212
out=$(bash "$tree/tools/compare/speed.sh" "$work/old" "$work/new" 3 2>&1)
status=$?
[ $status -eq 0 ] || fail "speed.sh exits $status: $out"
for line in "median new/old speed, by wall time: 2.0000 (control old/old: 1.0000)" \
    "median times real time: old 21606, new 43212"; do
    printf '%s\n' "$out" | grep -qxF "$line" || fail "speed.sh does not say \"$line\": $out"
done
# A bench whose run fails its checks is refused, naming it.
sed -i 's/: ok"$/: FAILED"/' "$work/new"
out=$(bash "$tree/tools/compare/speed.sh" "$work/old" "$work/new" 1 2>&1)
status=$?
[ $status -eq 1 ] || fail "a failed run: speed.sh exits $status, not 1: $out"
printf '%s\n' "$out" | grep -q "new's run failed its checks" || fail "a failed run is not said: $out"
printf '%s\n' "$out" | grep -q "^median" && fail "medians of a failed comparison: $out"
exit "$failures"
