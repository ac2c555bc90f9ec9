#!/bin/sh
# tools/build/junit on JUnit XML as CTest writes it (one suite "(empty)", every failure with
# an empty message): each test in the suite its name gives, each failure with its message from
# what the test reported (GoogleTest's first failure on one line, a script's first FAIL: line,
# or the last line of anything else), skipped tests skipped, the totals kept.
#
#   sh tests/build/junit_test.sh JUNIT
set -u
junit=$1
. "$(dirname -- "$0")/../support/shell.sh"

cat >"$work/ctest.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="3" disabled="0" skipped="1" hostname="" time="4" timestamp="2026-01-01T00:00:00">
	<testcase name="gdb.GdbOnTheImage.KillEndsTheSessionCleanly" classname="gdb.GdbOnTheImage.KillEndsTheSessionCleanly" time="0.5" status="fail">
		<failure message=""/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] GdbOnTheImage.KillEndsTheSessionCleanly
/src/tests/gdb/emulator_test.cpp:199: Failure
Expected equality of these values:
  s.gdb.exit_code
    Which is: 1
  0
/src/tests/gdb/emulator_test.cpp:201: Failure
Value of: says(out, "killed")
  Actual: false (it does not say "killed")
[  FAILED  ] GdbOnTheImage.KillEndsTheSessionCleanly (500 ms)
</system-out>
	</testcase>
	<testcase name="build.makefile" classname="build.makefile" time="12" status="fail">
		<failure message=""/>
		<system-out>FAIL: make help has lines wider than 80 columns: x
FAIL: make install: exit 2
2 Makefile check(s) failed
</system-out>
	</testcase>
	<testcase name="Captures/AlteredCapture.GetsItsVerdictAndStatus/SigrokAt1MHz  # GetParam() = SigrokAt1MHz" classname="Captures/AlteredCapture.GetsItsVerdictAndStatus/SigrokAt1MHz  # GetParam() = SigrokAt1MHz" time="1" status="fail">
		<failure message=""/>
		<system-out>Segmentation fault
</system-out>
	</testcase>
	<testcase name="EditedApplication.TheViewNamesSteps" classname="EditedApplication.TheViewNamesSteps" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Skipped</system-out>
	</testcase>
	<testcase name="gdb.GdbOnTheImage.StartsAtTheResetVector" classname="gdb.GdbOnTheImage.StartsAtTheResetVector" time="0.25" status="run">
		<system-out>[  PASSED  ] 1 test.</system-out>
	</testcase>
</testsuite>
XML
"$junit" "$work/ctest.xml" "$work/junit.xml" || fail "junit on CTest's file: exit $?"
# value XPATH: what xmllint finds there
value() { xmllint --xpath "$1" "$work/junit.xml" 2>/dev/null; }
[ "$(value 'string(/testsuites/@tests)')" = 5 ] || fail "tests in all: $(value 'string(/testsuites/@tests)')"
[ "$(value 'string(/testsuites/@failures)')" = 3 ] || fail "failures in all"
[ "$(value 'string(/testsuites/@skipped)')" = 1 ] || fail "skipped in all"
[ "$(value 'count(/testsuites/testsuite)')" = 4 ] || fail "suites: $(value '/testsuites/testsuite/@name')"
for suite in 'gdb.GdbOnTheImage;2;1' 'build;1;1' 'Captures/AlteredCapture;1;1' 'EditedApplication;1;0'; do
    name=${suite%%;*}
    rest=${suite#*;}
    tests=${rest%;*}
    failed=${rest#*;}
    [ "$(value "string(/testsuites/testsuite[@name='$name']/@tests)")" = "$tests" ] ||
        fail "suite $name: not $tests tests: $(cat "$work/junit.xml")"
    [ "$(value "string(/testsuites/testsuite[@name='$name']/@failures)")" = "$failed" ] ||
        fail "suite $name: not $failed failures"
done
message() { value "string(//testcase[@classname='$1' and @name='$2']/failure/@message)"; }
[ "$(message gdb.GdbOnTheImage KillEndsTheSessionCleanly)" = \
    "/src/tests/gdb/emulator_test.cpp:199: Expected equality of these values: s.gdb.exit_code Which is: 1 0" ] ||
    fail "GoogleTest's first failure as the message: $(message gdb.GdbOnTheImage KillEndsTheSessionCleanly)"
value "string(//testcase[@name='KillEndsTheSessionCleanly']/failure)" | grep -q 'it does not say "killed"' ||
    fail "the second failure is not in the failure's text"
[ "$(message build makefile)" = "make help has lines wider than 80 columns: x" ] ||
    fail "a script's first FAIL: line as the message: $(message build makefile)"
[ "$(message Captures/AlteredCapture 'GetsItsVerdictAndStatus/SigrokAt1MHz')" = "failed: Segmentation fault" ] ||
    fail "the last line of anything else: $(message Captures/AlteredCapture 'GetsItsVerdictAndStatus/SigrokAt1MHz')"
[ "$(value 'count(//testcase[@name="TheViewNamesSteps"]/skipped)')" = 1 ] || fail "a skipped test not skipped"
[ "$(value 'count(//testcase[@name="StartsAtTheResetVector"]/failure)')" = 0 ] || fail "a test that ran well failed"
[ "$(value 'string(//testcase[@name="StartsAtTheResetVector"]/@time)')" = 0.25 ] || fail "its time"
[ "$(value 'count(//failure[@message=""])')" = 0 ] || fail "a failure without its message"

# Not CTest's XML: refused, in one line.
echo '<html/>' >"$work/other.xml"
out=$("$junit" "$work/other.xml" "$work/out.xml" 2>&1)
[ $? -eq 1 ] && [ "$out" = "junit: $work/other.xml: not CTest's JUnit XML (no <testsuite>)" ] ||
    fail "junit on another XML: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures junit check(s) failed"
    exit 1
fi
echo "junit checks passed"
