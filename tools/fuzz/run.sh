#!/usr/bin/env bash
# Runs each fuzz target of the fuzz build for a bounded time, from its seed corpus.
#
#   tools/fuzz/run.sh BUILD_DIR [SECONDS]        (make fuzz [FUZZ_SECONDS=60])
#
# BUILD_DIR is the fuzz build (build/fuzz). Each target runs SECONDS (default 60) under
# libFuzzer's fork mode, which goes on after a crash, leak or timeout, with FUZZ_JOBS jobs
# (default 1). New inputs go to BUILD_DIR/corpus/TARGET (the seeds in tools/fuzz/corpus/TARGET
# are only read); what fails is kept in BUILD_DIR/findings/TARGET/ as crash-*, leak-*,
# timeout-* or oom-*, the log in BUILD_DIR/logs/TARGET.log. Prints the executions and the
# findings of each target; exits 1 when this run found anything new, 2 on a set-up error.
# Reproduce a finding with BUILD_DIR/tools/fuzz/fuzz_TARGET FILE.
set -euo pipefail

me=run.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
root=$(cd -P -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || {
    echo "usage: $me BUILD_DIR [SECONDS]" >&2
    exit 2
}
build=$1
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}
case "$seconds" in '' | *[!0-9]*) echo "$me: SECONDS must be a whole number" >&2 && exit 2 ;; esac

status=0
summary=()
for target in loader trace; do
    program=$build/tools/fuzz/fuzz_$target
    [ -x "$program" ] || {
        echo "$me: $program not built (cmake --build --preset fuzz)" >&2
        exit 2
    }
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    log=$build/logs/$target.log
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    before=$(ls "$findings")
    command=("$program" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$findings/" "$corpus" "$root/tools/fuzz/corpus/$target")
    echo "$me: ${command[*]}"
    "${command[@]}" >"$log" 2>&1 || true
    # fork mode's last progress line: "#EXECS: cov: ... oom/timeout/crash: O/T/C time: ..."
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
    execs=$(printf '%s' "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
    fresh=$(comm -13 <(printf '%s\n' "$before" | sort) <(ls "$findings" | sort) | sed '/^$/d')
    count() { printf '%s\n' "$fresh" | grep -c "^$1-" || true; }
    summary+=("$(printf '%-7s %4ss %12s executions, new findings: %s crashes, %s leaks, %s timeouts, %s out of memory' \
        "$target" "$seconds" "${execs:-?}" "$(count crash)" "$(count leak)" "$(count timeout)" \
        "$(count oom)")")
    if [ -n "$fresh" ]; then
        status=1
        printf '%s\n' "$fresh" | sed "s|^|  new in $findings/: |"
    fi
    if [ -z "$execs" ]; then
        echo "$me: $target did not run; see $log" >&2
        tail -n 20 "$log" >&2
        status=2
    fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
