#!/usr/bin/env bash
# The capture checker against a healthy board over the whole grid of analysers a bench may
# bring (about 1,700 captures): every start each 0.1 s across the cycle at 4 MHz, at 0 and at
# ±50 ppm; every analyser crystal error from -200 to +200 ppm in steps of 10, at ten starts
# over the test pattern; 1, 2, 4, 12 and 24 MHz at those starts, at ±100 ppm; and all of it
# again with a sample of jitter on every edge and ringing. Each capture is made from the
# emulator's VCD of the image as tests/check/analyser.h models an analyser, and checked by the
# same code as halcyra-check --capture; every one must pass, with the board clock it measures
# the analyser's own error the other way. Prints how many pass, and the first failure and when
# it came; exits with 1 if any failed. Outside the test suite, which keeps a few rows of each
# kind (tests/check/bench_test.cpp).
#
#   tools/check/sweep-captures.sh [BUILD_HOST] [FIRMWARE_DIR] [JOBS]
#       (defaults: build/host build/firmware, the number of cores)
#
# KEEP=PATH keeps the first failing capture there.
set -euo pipefail

me=sweep-captures.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"

host=${1:-build/host}
firmware=${2:-build/firmware}
jobs=${3:-$(nproc)}
emu=$host/emu/halcyra-emu
sweep=$host/tests/check/capture_sweep
for program in "$emu" "$sweep"; do
    [ -x "$program" ] || { echo "$me: no $program: build first (make)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three cycles: a 12 s capture fits from any start in the first, whatever the crystal.
"$emu" "$firmware/halcyra.elf" --cycles 3 --vcd "$work/source.vcd" --quiet
keep=()
if [ -n "${KEEP:-}" ]; then
    keep=(--keep "$KEEP")
fi
TMPDIR=$work "$sweep" "$work/source.vcd" --jobs "$jobs" "${keep[@]}"
