#!/bin/sh
# halcyra-emu-bench on the shipped image, in short: a speed run, a soak of two cycles and the
# memory runs of an hour and of 0.05 virtual days. It passes (every cycle of the soak equal to
# the first, every wait one of the cycle's, the peaks the same within 10 %), prints a line for
# each part and writes its table, with a row for each. It needs the image to follow the
# shipped cycle (label cycle).
#
#   sh tests/emu/bench/bench_test.sh BENCH
set -u
bench=$1
. "$(dirname -- "$0")/../../support/shell.sh"

out=$("$bench" --speed-cycles 20 --soak-cycles 2 --memory-days 0.05 --table "$work/bench.md" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "the bench: exit $rc: $out"
for part in '^engine: ' '^speed: 20 cycles, .*: ok$' '^soak: 2 cycles, .* 144 waits, 144 exactly 100,000 or 500,000 us, 0 cycles differing from the first, 0 wraps of the counter crossed: ok$' \
    '^memory: peak resident set .* for 1 virtual hour (.* s wall), .* for 0.05 virtual days (.* s wall): ok$' \
    '^where the time went, over both runs: inside Unicorn'; do
    printf '%s\n' "$out" | grep -q -e "$part" || fail "the bench prints no line matching '$part': $out"
done
[ "$(head -n 2 "$work/bench.md" 2>/dev/null)" = "$(printf '| what | figure | command |\n|---|---|---|')" ] ||
    fail "no table header in the file it wrote: $(cat "$work/bench.md" 2>&1)"
for row in '| emulator speed | ' '| engine | ' '| soak | 2 cycles (0.0 h virtual) in ' \
    '| peak memory over long runs | ' "| where the emulator's time goes | inside Unicorn"; do
    grep -q -F -- "$row" "$work/bench.md" 2>/dev/null || fail "no row '$row' in its table: $(cat "$work/bench.md")"
done
grep -q -F 'for 0.05 virtual days (' "$work/bench.md" || fail "the memory row gives no wall times: $(cat "$work/bench.md")"

if [ "$failures" -ne 0 ]; then
    echo "$failures bench check(s) failed"
    exit 1
fi
echo "bench checks passed"
