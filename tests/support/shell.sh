# What every shell test starts with (sourced, POSIX sh and bash alike): a scratch folder,
# $work, removed when the test exits, and fail, which says what went wrong and counts it in
# $failures, so that a test reports every failure before it exits with their count.
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0

fail() {
    printf 'FAIL: %s\n' "$*"
    failures=$((failures + 1))
}
