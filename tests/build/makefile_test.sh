#!/usr/bin/env bash
# The Makefile as a user meets it, on the source tree after a build (make test builds first):
# make help lists every target within 80 columns; make run and make sim pass SPEED before ARGS,
# print nothing of their own, take the programs' Ctrl-C status 130 (and a closed pipe's 141)
# for success and end without a make error line on Ctrl-C or under head; make debug connects
# GDB to the emulator, paced at SPEED, and leaves the terminal as it was; make debug-server
# waits for a debugger on GDB_PORT (3333 unless given, on the command line or in the
# environment), paced at SPEED, takes nothing but a number for it, and says that PORT is the
# serial port when given a number there; make bench prints its table and writes it to a file,
# leaving README.md as it is, and make bench-readme copies it in; make install puts the
# programs, the image, the SVD, one cycle's VCD with GTKWave's view of it, the docs and the
# licences (Unicorn's too, which halcyra-emu links) under PREFIX (and DESTDIR), and make
# uninstall takes them all away again; make monitor hands PORT to the monitor script; make
# flash and make flash-swd pass --allow-crp for ALLOW_CRP=1; make test's results are written
# as JUnit XML; make vcd takes VCD_TIMESCALE (one of four units, nothing else) and writes
# GTKWave's save file too, which make wave opens.
#
#   bash tests/build/makefile_test.sh SOURCE_DIR
set -u
src=$1
. "$(dirname -- "$0")/../support/shell.sh"

# What the checks below run, each from the Debian package that brings it. They are installed
# before the build (tools/deps/install.sh, from make and .ci/run), never by a test: one that
# is missing fails here, named.
for need in make:make gdb-multiarch:gdb-multiarch script:util-linux timeout:coreutils; do
    command -v "${need%%:*}" >/dev/null 2>&1 ||
        fail "${need%%:*} is missing: Debian package ${need#*:} (tools/deps/install.sh installs it)"
    grep -q -w -- "${need#*:}" "$src/tools/deps/install.sh" ||
        fail "tools/deps/install.sh does not install ${need#*:}, which this test needs"
done
[ "$failures" -eq 0 ] || exit 1

# mk ARG...: make in the source tree, as from a shell of its own (not as a sub-make of the
# make that runs the tests); output in $out, status in $rc. `-o deps`: the packages the build
# needs were installed before it; a test does not install them again (apt-get in the middle of
# a test suite, with other builds about, fails now and then on the package lists' state).
mk() {
    out=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u PORT -u GDB_PORT \
        make --no-print-directory -o deps "$@" 2>&1)
    rc=$?
}

# ---- what the tests run of the Makefile installs nothing ------------------------------------
mk -n run SPEED=0
printf '%s\n' "$out" | grep -q -F 'tools/deps/install.sh' &&
    fail "make -o deps run would still install packages: $out"
out=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -n run 2>&1)
printf '%s\n' "$out" | grep -q -F 'tools/deps/install.sh' ||
    fail "make run no longer installs what the build needs first: $out"

# ---- make help --------------------------------------------------------------------------
mk help
[ "$rc" -eq 0 ] || fail "make help: exit $rc: $out"
# The .PHONY line with its continuation lines.
phony=$(awk '/^\.PHONY:/ { on = 1 } on { print; if (!/\\$/) exit }' "$src/Makefile" |
    sed 's/^\.PHONY://; s/\\//g' | tr -s ' \t' '\n' | sed '/^$/d')
[ "$(printf '%s\n' "$phony" | wc -l)" -ge 10 ] || fail "found too few .PHONY targets: $phony"
listed=$(printf '%s\n' "$out" | sed -n '/^targets:$/,/^$/s/^  \([^ ]*\)  *[^ ].*/\1/p')
for t in $phony; do
    n=$(printf '%s\n' "$listed" | grep -c -x -- "$t")
    [ "$n" -eq 1 ] || fail "make help lists target $t $n time(s), wanted once"
done
for t in $listed; do
    printf '%s\n' "$phony" | grep -q -x -- "$t" || fail "make help lists $t, which is not in .PHONY"
done
for v in SPEED ARGS PREFIX PORT GDB_PORT; do
    printf '%s\n' "$out" | grep -q "^  $v=" || fail "make help does not list the variable $v"
done
printf '%s\n' "$out" | grep -q '^  PORT=/dev/ttyACM0 ' || fail "make help does not show PORT's default"
printf '%s\n' "$out" | grep -q '^  GDB_PORT=3333 ' || fail "make help does not show GDB_PORT's default"
wide=$(printf '%s\n' "$out" | awk 'length($0) > 80')
[ -z "$wide" ] || fail "make help has lines wider than 80 columns: $wide"
# A name and its description never run into each other.
printf '%s\n' "$out" | grep -q '^  debug-server  the real image' ||
    fail "make help: debug-server runs into its description: $(printf '%s\n' "$out" | grep debug-server)"

# ---- make test's JUnit file -------------------------------------------------------------------
# The command make test runs writes CTest's JUnit XML, then build/host/junit.xml from it with
# tools/build/junit (whose own test is build.junit), and ends with CTest's status; the same
# commands on one quick test and with files of the test's own give that test's result, in its
# suite.
mk -n -o host test JOBS=3
raw=$src/build/host/ctest-junit.xml
printf '%s\n' "$out" | grep -q -F -- "ctest --preset host -j 3 --output-junit $raw || s=\$?; build/host/tools/build/junit build/host/ctest-junit.xml build/host/junit.xml || s=1; exit \$s" ||
    fail "make test does not write build/host/junit.xml from CTest's: $out"
r=$(cd "$src" && ctest --preset host -j 3 --output-junit "$work/ctest.xml" -R '^build\.script$' 2>&1) ||
    fail "make test's ctest on build.script: $r"
"$src/build/host/tools/build/junit" "$work/ctest.xml" "$work/junit.xml" || fail "junit on CTest's file failed"
grep -q '<testsuite name="build" tests="1" failures="0"' "$work/junit.xml" 2>/dev/null ||
    fail "no suite build in $work/junit.xml: $(cat "$work/junit.xml" 2>&1)"
grep -q '<testcase name="script" classname="build"' "$work/junit.xml" 2>/dev/null ||
    fail "the JUnit file has no build.script: $(cat "$work/junit.xml" 2>&1)"

# ---- make run and make sim with stand-ins for the programs ----------------------------------
# The stand-in writes its arguments, one a line, and exits with FAKE_STATUS.
cat >"$work/program" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE_ARGS"
exit "${FAKE_STATUS:-0}"
EOF
chmod +x "$work/program"
export FAKE_ARGS=$work/args
# target, variables, status of the program, status of make, the program's arguments (|-separated)
while IFS=';' read -r target vars status want_rc want_args; do
    [ -n "$target" ] || continue
    rm -f "$FAKE_ARGS"
    eval "set -- $vars"
    FAKE_STATUS=$status mk "$target" EMU="$work/program" SIM="$work/program" "$@"
    what="make $target $vars (program exits $status)"
    [ "$rc" -eq "$want_rc" ] || fail "$what: exit $rc, wanted $want_rc; output: $out"
    args=$(tr '\n' '|' <"$FAKE_ARGS" 2>/dev/null | sed 's/|$//')
    [ "$args" = "$want_args" ] || fail "$what: the program got '$args', wanted '$want_args'"
    if [ "$want_rc" -eq 0 ]; then
        [ -z "$out" ] || fail "$what: make printed something of its own: $out"
    else
        printf '%s\n' "$out" | grep -q "\] Error $status\$" || fail "$what: no make error line: $out"
    fi
done <<'EOF'
run;;0;0;build/firmware/halcyra.elf|--live|--speed|1
run;SPEED=7;0;0;build/firmware/halcyra.elf|--live|--speed|7
run;SPEED=0 ARGS="--forever --no-color";0;0;build/firmware/halcyra.elf|--live|--speed|0|--forever|--no-color
run;ARGS="--speed 10";0;0;build/firmware/halcyra.elf|--live|--speed|1|--speed|10
run;;130;0;build/firmware/halcyra.elf|--live|--speed|1
run;;3;2;build/firmware/halcyra.elf|--live|--speed|1
run;;141;0;build/firmware/halcyra.elf|--live|--speed|1
sim;;0;0;--live|--speed|1
sim;SPEED=2.5 ARGS=--cycles=2;0;0;--live|--speed|2.5|--cycles=2
sim;;130;0;--live|--speed|1
sim;;141;0;--live|--speed|1
sim;;1;2;--live|--speed|1
debug-server;;0;0;build/firmware/halcyra.elf|--gdb|3333|--speed|1
debug-server;GDB_PORT=4444 ARGS="--duration 2";0;0;build/firmware/halcyra.elf|--gdb|4444|--speed|1|--duration|2
debug-server;GDB_PORT=0 SPEED=0;0;0;build/firmware/halcyra.elf|--gdb|0|--speed|0
debug-server;PORT=/dev/ttyACM1;0;0;build/firmware/halcyra.elf|--gdb|3333|--speed|1
debug-server;;130;0;build/firmware/halcyra.elf|--gdb|3333|--speed|1
debug-server;;10;2;build/firmware/halcyra.elf|--gdb|3333|--speed|1
EOF

# GDB_PORT from the environment, as the editor's task has it.
rm -f "$FAKE_ARGS"
out=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL GDB_PORT=5555 \
    make --no-print-directory -o deps debug-server EMU="$work/program" 2>&1)
args=$(tr '\n' '|' <"$FAKE_ARGS" 2>/dev/null | sed 's/|$//')
[ "$args" = "build/firmware/halcyra.elf|--gdb|5555|--speed|1" ] ||
    fail "GDB_PORT=5555 make debug-server: the emulator got '$args': $out"
# A number in PORT (make monitor's serial port) was meant for the debug server: said, not
# taken for 3333.
for how in environment command-line; do
    rm -f "$FAKE_ARGS"
    if [ "$how" = environment ]; then
        out=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL PORT=5555 \
            make --no-print-directory -o deps debug-server EMU="$work/program" 2>&1)
        rc=$?
    else
        mk debug-server EMU="$work/program" PORT=5555
    fi
    [ "$rc" -eq 2 ] || fail "make debug-server with PORT=5555 in the $how: exit $rc, wanted 2: $out"
    printf '%s\n' "$out" | grep -q -F "make debug-server: PORT=5555 is make monitor's serial port; the debug server's port is GDB_PORT=5555" ||
        fail "make debug-server with PORT=5555 in the $how: $out"
    [ ! -e "$FAKE_ARGS" ] || fail "make debug-server with PORT=5555 in the $how ran the emulator"
done

# GDB_PORT reaches make debug-server's shell only as a plain number.
for port in 'x' "1;touch $work/injected" '1 2' '' '0.0.0.0:3333' '-1'; do
    rm -f "$FAKE_ARGS"
    mk debug-server EMU="$work/program" GDB_PORT="$port"
    [ "$rc" -eq 2 ] || fail "make debug-server GDB_PORT='$port': exit $rc, wanted 2: $out"
    printf '%s\n' "$out" | grep -q -F "make debug-server: GDB_PORT must be a TCP port number, not '$port'" ||
        fail "make debug-server GDB_PORT='$port': $out"
    [ ! -e "$FAKE_ARGS" ] && [ ! -e "$work/injected" ] || fail "make debug-server GDB_PORT='$port' ran a command"
done

# ---- make vcd and make wave ---------------------------------------------------------------------
# make vcd writes the VCD at VCD_TIMESCALE (1ps unless given) and GTKWave's save file beside it;
# only one of the four units reaches the shell. make wave installs GTKWave if it is missing and
# opens both (a dry run: the test does not install or start it).
for case in ';1ps' 'VCD_TIMESCALE=1us;1us' 'VCD_TIMESCALE=10ns;10ns' 'VCD_TIMESCALE=1ns;1ns'; do
    vars=${case%;*}
    unit=${case#*;}
    rm -f "$FAKE_ARGS"
    mk vcd EMU="$work/program" $vars
    args=$(tr '\n' '|' <"$FAKE_ARGS" 2>/dev/null | sed 's/|$//')
    want="build/firmware/halcyra.elf|--vcd|build/halcyra.vcd|--vcd-timescale|$unit|--gtkw|build/halcyra.gtkw|--quiet"
    [ "$rc" -eq 0 ] || fail "make vcd $vars: exit $rc: $out"
    [ "$args" = "$want" ] || fail "make vcd $vars: the emulator got '$args', wanted '$want'"
    [ "$out" = "wrote build/halcyra.vcd and build/halcyra.gtkw" ] || fail "make vcd $vars: $out"
done
for unit in 'x' '1ms' '1us 1ps' "1us;touch $work/injected" ''; do
    rm -f "$FAKE_ARGS"
    mk vcd EMU="$work/program" VCD_TIMESCALE="$unit"
    [ "$rc" -eq 2 ] || fail "make vcd VCD_TIMESCALE='$unit': exit $rc, wanted 2: $out"
    printf '%s\n' "$out" | grep -q -F "make vcd: VCD_TIMESCALE must be one of 1ps 1ns 10ns 1us, not '$unit'" ||
        fail "make vcd VCD_TIMESCALE='$unit': $out"
    [ ! -e "$FAKE_ARGS" ] && [ ! -e "$work/injected" ] || fail "make vcd VCD_TIMESCALE='$unit' ran a command"
done
mk -n -o host -o vcd wave
[ "$rc" -eq 0 ] || fail "make -n wave: exit $rc: $out"
[ "$out" = "$(printf 'tools/deps/install.sh --wave\ngtkwave build/halcyra.vcd build/halcyra.gtkw')" ] ||
    fail "make wave does not install GTKWave and open the VCD with its save file: $out"
grep -q -x -- "    --wave) packages+=(gtkwave) ;; *# .*" "$src/tools/deps/install.sh" ||
    fail "tools/deps/install.sh --wave does not install gtkwave"

# The first step's plain line, whatever the application: named by its place in the cycle, or
# as it is from the first that departs.
first_step='^\(cycle 1  sweep step k = 0 of 0\.\.62 \|step 0 as seen, \)'

# ---- a reader that closes the pipe -----------------------------------------------------------
# make run | head: the program ends by SIGPIPE at its next line; make adds no error of its own.
for target in run sim; do
    (cd "$src" && exec env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL timeout 60 \
        make --no-print-directory -o deps "$target" SPEED=0 ARGS="--forever --no-color" \
        2>"$work/pipe.err") | head -n 2 >"$work/pipe.out"
    statuses=${PIPESTATUS[*]}
    lines=$(cat "$work/pipe.out")
    [ "$statuses" = "0 0" ] || fail "make $target | head -n 2: statuses $statuses (make, head)"
    [ ! -s "$work/pipe.err" ] || fail "make $target | head -n 2: make printed: $(cat "$work/pipe.err")"
    printf '%s\n' "$lines" | head -n 1 | grep -q -e "$first_step" ||
        fail "make $target | head -n 2: $lines"
done

# ---- up to date, make run prints the emulator's output and nothing else ---------------------
emu=$src/build/host/emu/halcyra-emu
simulator=$src/build/host/src/halcyra-sim
image=$src/build/firmware/halcyra.elf
mk run SPEED=0 ARGS=--no-color
direct=$(cd "$src" && "$emu" "$image" --live --speed 0 --no-color 2>&1)
[ "$rc" -eq 0 ] || fail "make run: exit $rc"
[ "$out" = "$direct" ] || fail "make run printed more than the emulator; first lines: $(printf '%s\n' "$out" | head -n 3)"
printf '%s\n' "$out" | head -n 1 | grep -q -e "$first_step" ||
    fail "make run does not start with the emulator's first step: $(printf '%s\n' "$out" | head -n 1)"
mk sim SPEED=0 ARGS=--no-color
direct=$("$simulator" --live --speed 0 --no-color 2>&1)
[ "$rc" -eq 0 ] || fail "make sim: exit $rc"
[ "$out" = "$direct" ] || fail "make sim printed more than the simulated board; first lines: $(printf '%s\n' "$out" | head -n 3)"

# ---- Ctrl-C on a run for ever --------------------------------------------------------------
# As a terminal does it: SIGINT to the whole foreground process group, make included.
set -m # each job in a process group of its own, with SIGINT not ignored
for case in "run:halcyra-emu summary" "sim:halcyra-sim: 0 cycles"; do
    target=${case%%:*}
    summary=${case#*:}
    (cd "$src" && exec env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -o deps "$target" \
        ARGS=--forever >"$work/interrupted" 2>&1) &
    job=$!
    # Until the program runs (its first step is printed), then a little longer.
    for _ in $(seq 100); do
        grep -q -e "$first_step" "$work/interrupted" && break
        sleep 0.1
    done
    sleep 0.3
    kill -INT -- "-$job"
    wait "$job"
    rc=$?
    out=$(cat "$work/interrupted")
    [ "$rc" -eq 130 ] || fail "Ctrl-C on make $target: exit $rc, wanted 130 (make ended by the signal)"
    printf '%s\n' "$out" | grep -q -- "$summary" || fail "Ctrl-C on make $target: no summary: $out"
    if printf '%s\n' "$out" | grep -q '^make: \*\*\*'; then
        fail "Ctrl-C on make $target: make printed an error: $(grep '^make:' "$work/interrupted")"
    fi
done 2>/dev/null # the shell's own note of a job ended by a signal
set +m

# ---- make debug -----------------------------------------------------------------------------
# GDB's commands from a pipe: connected, stopped at Reset_Handler; ARGS reach the emulator
# (here a bound, which a continue reaches); quitting ends the emulator with its summary.
out=$(cd "$src" && printf 'print $pc\ncontinue\nmonitor time\nquit\n' |
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -o deps debug \
        ARGS="--duration 0.5" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "make debug: exit $rc: $out"
for want in '$1 = (void (*)(void)) 0x' ' <Reset_Handler()>' \
    "the run's virtual-time bound is reached at 0.500000000 s" \
    'virtual time 0.500000000 s' 'halcyra-emu summary' 'run: 0.500000000 s of virtual time'; do
    printf '%s\n' "$out" | grep -q -F -- "$want" || fail "make debug: no '$want' in: $out"
done
printf '%s\n' "$out" | grep -q 'GDB server on' && fail "make debug shows the port line: $out"
# In a pseudo-terminal, as from an interactive shell (which the terminal's Ctrl-C does not
# end): Ctrl-C in a continue interrupts the image, the session goes on, quitting ends it all,
# and the terminal's settings are what they were.
mkfifo "$work/debug.in"
(cd "$src" && exec env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL script -qec "trap : INT
    stty -a >'$work/stty.before'
    make --no-print-directory -o deps debug
    echo \"make status \$?\"
    stty -a >'$work/stty.after'" /dev/null <"$work/debug.in" >"$work/debug.out" 2>&1) &
job=$!
exec 3>"$work/debug.in"
until_shown() { # TEXT: waits up to 20 s for it in the session
    for _ in $(seq 400); do
        grep -q -F -- "$1" "$work/debug.out" && return 0
        sleep 0.05
    done
    fail "make debug in a terminal: no '$1' in: $(tail -c 600 "$work/debug.out")"
    return 1
}
until_shown '(gdb) ' && printf 'continue\n' >&3 &&
    until_shown 'Continuing.' && sleep 0.3 && printf '\003' >&3 &&
    until_shown 'Program received signal SIGINT, Interrupt.' && printf 'monitor time\n' >&3 &&
    until_shown ' instructions' && printf 'quit\n' >&3 &&
    until_shown '(y or n)' && printf 'y\n' >&3 &&
    until_shown 'make status'
exec 3>&-
wait "$job"
grep -q 'halcyra-emu summary' "$work/debug.out" ||
    fail "make debug in a terminal: no summary: $(tail -c 600 "$work/debug.out")"
cmp -s "$work/stty.before" "$work/stty.after" ||
    fail "make debug left the terminal changed: $(diff "$work/stty.before" "$work/stty.after")"

# ---- make debug-server ------------------------------------------------------------------------
# For real, on PORT=0 (a free port: a test must not take 3333 from a developer's session): the
# emulator prints the line an editor's task waits for and waits for a debugger; GDB connects,
# finds the image at its reset vector and detaches, which ends the emulator and make with
# success. Another one ends on Ctrl-C, quietly as make run does.
wait_job() { # JOB: its status, or 124 after 20 s (its process group is killed then)
    for _ in $(seq 400); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL -- "-$1"
        wait "$1"
        return 124
    fi
    wait "$1"
}
set -m
for how in detach ctrl-c; do
    (cd "$src" && exec env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -o deps \
        debug-server GDB_PORT=0 >"$work/server" 2>&1) &
    job=$!
    port=
    for _ in $(seq 400); do
        port=$(sed -n 's/^halcyra-emu: GDB server on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/server")
        [ -z "$port" ] || break
        sleep 0.05
    done
    if [ -z "$port" ]; then
        fail "make debug-server ($how): no line 'halcyra-emu: GDB server on 127.0.0.1:PORT': $(cat "$work/server")"
        kill -INT -- "-$job"
        wait_job "$job"
        continue
    fi
    if [ "$how" = detach ]; then
        session=$(timeout 30 gdb-multiarch -q -batch "$src/build/firmware/halcyra.elf" \
            -ex "target remote 127.0.0.1:$port" -ex 'print $pc' -ex detach 2>&1)
        printf '%s\n' "$session" | grep -q ' <Reset_Handler()>' ||
            fail "make debug-server: GDB did not find the image at its reset vector: $session"
        wait_job "$job"
        rc=$?
        [ "$rc" -eq 0 ] || fail "make debug-server: exit $rc once GDB detached: $(cat "$work/server")"
        grep -q 'halcyra-emu summary' "$work/server" ||
            fail "make debug-server: no summary once GDB detached: $(cat "$work/server")"
    else
        kill -INT -- "-$job"
        wait_job "$job"
        rc=$?
        [ "$rc" -eq 130 ] || fail "Ctrl-C on make debug-server: exit $rc, wanted 130"
    fi
    if grep -q '^make: \*\*\*' "$work/server"; then
        fail "make debug-server ($how): make printed an error: $(grep '^make:' "$work/server")"
    fi
done 2>/dev/null # the shell's own note of a job ended by a signal
set +m

# ---- make bench and make bench-readme ----------------------------------------------------------
# With a stand-in for the benchmark (the real one's own test is bench.shipped, which needs the
# shipped cycle), its table in a file of the test's own. make bench passes ARGS and the file,
# prints the table and writes it, and leaves README.md alone; make bench-readme copies the
# table in between README.md's marker lines (here on a copy) and leaves every other line as it
# was; a README without them is refused and left as it was.
cat >"$work/bench" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE_ARGS"
while [ $# -gt 0 ]; do
    [ "$1" != --table ] || table=$2
    shift
done
printf '| what | figure | command |\n|---|---|---|\n| emulator speed | 21,000 times real time | `make bench` |\n| soak | 2 cycles in 0.1 s | `make bench` |\n| where the emulator'"'"'s time goes | inside Unicorn 66 %% | `make bench` |\n' >"$table"
EOF
chmod +x "$work/bench"
cp "$src/README.md" "$work/README.before"
short=(BENCH="$work/bench" ARGS="--speed-cycles 20 --soak-cycles 2" BENCH_TABLE="$work/bench.md")
mk bench "${short[@]}"
[ "$rc" -eq 0 ] || fail "make bench: exit $rc: $out"
[ "$(tr '\n' '|' <"$FAKE_ARGS")" = "--table|$work/bench.md|--speed-cycles|20|--soak-cycles|2|" ] ||
    fail "make bench: the bench got $(tr '\n' '|' <"$FAKE_ARGS")"
cmp -s "$src/README.md" "$work/README.before" || fail "make bench changed README.md"
[ "$(head -n 2 "$work/bench.md" 2>/dev/null)" = "$(printf '| what | figure | command |\n|---|---|---|')" ] ||
    fail "make bench: no table header in the file it wrote: $(cat "$work/bench.md" 2>&1)"
for row in '| emulator speed | ' '| soak | 2 cycles' "| where the emulator's time goes | "; do
    grep -q -F -- "$row" "$work/bench.md" 2>/dev/null || fail "make bench: no row '$row' in its file"
    printf '%s\n' "$out" | grep -q -F -- "$row" || fail "make bench: no row '$row' printed: $out"
done
printf '%s\n' "$out" | tail -n 1 | grep -q -x -F "wrote $work/bench.md" || fail "make bench: $out"

outside() { sed '/^<!-- make bench writes the table below -->$/,/^<!-- make bench wrote the table above -->$/d' "$1"; }
inside() { sed -n '/^<!-- make bench writes the table below -->$/,/^<!-- make bench wrote the table above -->$/p' "$1" | sed '1d;$d'; }
cp "$src/README.md" "$work/README.md"
mk bench-readme "${short[@]}" README="$work/README.md"
[ "$rc" -eq 0 ] || fail "make bench-readme: exit $rc: $out"
[ "$(inside "$work/README.md")" = "$(cat "$work/bench.md")" ] ||
    fail "make bench-readme: the README's table is not the one make bench wrote: $(inside "$work/README.md")"
[ "$(outside "$work/README.md")" = "$(outside "$src/README.md")" ] ||
    fail "make bench-readme changed the README outside its table: $(diff <(outside "$src/README.md") <(outside "$work/README.md"))"
cmp -s "$src/README.md" "$work/README.before" || fail "make bench-readme README=... changed README.md itself"
for drop in 'writes the table below' 'wrote the table above'; do
    grep -v -F -- "$drop" "$src/README.md" >"$work/README.md"
    cp "$work/README.md" "$work/README.cut"
    mk bench-readme "${short[@]}" README="$work/README.md"
    [ "$rc" -ne 0 ] || fail "make bench-readme on a README without the line '$drop' succeeded"
    printf '%s\n' "$out" | grep -q 'has no lines "<!-- make bench writes the table below -->" and' ||
        fail "make bench-readme without the line '$drop': $out"
    cmp -s "$work/README.md" "$work/README.cut" ||
        fail "make bench-readme without the line '$drop' changed the file"
    [ ! -e "$work/README.md.new" ] || fail "make bench-readme left $work/README.md.new behind"
done

# ---- make install --------------------------------------------------------------------------
docs=$(cd "$src" && { printf '%s\n' README.md CHANGELOG.md; find docs -type f; } |
    sed 's|^|share/doc/halcyra/|')
expected_files=$(sort <<EOF
bin/halcyra-check
bin/halcyra-emu
bin/halcyra-sim
bin/halcyra-svd
share/doc/halcyra/LICENSE
share/doc/halcyra/unicorn/COPYING
share/doc/halcyra/unicorn/copyright
share/halcyra/halcyra.bin
share/halcyra/halcyra.elf
share/halcyra/halcyra.hex
share/halcyra/halcyra.svd
share/halcyra/halcyra.vcd
share/halcyra/halcyra.gtkw
$docs
EOF
)
check_install() { # ROOT WHAT [PREFIX]: the installed tree under ROOT, for PREFIX (ROOT's own)
    root=$1
    what=$2
    prefix=${3:-$1}
    files=$(cd "$root" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
    [ "$files" = "$expected_files" ] ||
        fail "$what installed other files than these: $(printf '%s\n' "$files" | diff - "$work/expected" 2>&1)"
    for f in README.md docs/bring-up.md docs/cycle.svg; do
        cmp -s "$src/$f" "$root/share/doc/halcyra/$f" || fail "$what: share/doc/halcyra/$f is not $f"
    done
    xmllint --noout "$root/share/halcyra/halcyra.svd" 2>/dev/null ||
        fail "$what: share/halcyra/halcyra.svd is no XML"
    grep -q -F "<name>PWM1</name>" "$root/share/halcyra/halcyra.svd" ||
        fail "$what: share/halcyra/halcyra.svd describes no PWM1"
    # GTKWave's view names the VCD where it is installed; the VCD is one cycle of the image.
    grep -q -x -F "[dumpfile] \"$prefix/share/halcyra/halcyra.vcd\"" "$root/share/halcyra/halcyra.gtkw" ||
        fail "$what: share/halcyra/halcyra.gtkw does not name the installed VCD: $(grep dumpfile "$root/share/halcyra/halcyra.gtkw")"
    grep -q -F '$var wire 1 ! p22 $end' "$root/share/halcyra/halcyra.vcd" ||
        fail "$what: share/halcyra/halcyra.vcd has no p22: $(head -c 300 "$root/share/halcyra/halcyra.vcd")"
    for f in elf bin hex; do
        cmp -s "$src/build/firmware/halcyra.$f" "$root/share/halcyra/halcyra.$f" ||
            fail "$what: share/halcyra/halcyra.$f differs from build/firmware/halcyra.$f"
    done
    for p in halcyra-emu halcyra-sim halcyra-check halcyra-svd; do
        [ -x "$root/bin/$p" ] || fail "$what: bin/$p is not executable"
    done
    cmp -s "$src/LICENSE" "$root/share/doc/halcyra/LICENSE" ||
        fail "$what: share/doc/halcyra/LICENSE is not the source tree's LICENSE"
    # halcyra-emu links Unicorn: its copyright file (Debian's) and the GPL-2.0 beside it.
    grep -q '^Source: .*unicorn' "$root/share/doc/halcyra/unicorn/copyright" 2>/dev/null ||
        fail "$what: share/doc/halcyra/unicorn/copyright is not Unicorn's copyright file"
    grep -q 'GNU GENERAL PUBLIC LICENSE' "$root/share/doc/halcyra/unicorn/COPYING" 2>/dev/null &&
        grep -q 'Version 2, June 1991' "$root/share/doc/halcyra/unicorn/COPYING" ||
        fail "$what: share/doc/halcyra/unicorn/COPYING is not the GPL-2.0"
    v=$("$root/bin/halcyra-emu" --version 2>&1) || fail "$what: halcyra-emu --version failed: $v"
    printf '%s\n' "$v" | grep -q '^halcyra-emu [0-9]' || fail "$what: halcyra-emu --version: $v"
    for p in halcyra-sim halcyra-check; do
        h=$("$root/bin/$p" --help 2>&1) || fail "$what: $p --help failed: $h"
        printf '%s\n' "$h" | grep -q -i 'usage' || fail "$what: $p --help shows no usage: $h"
    done
    # The installed emulator on the installed image, away from the build tree.
    r=$(cd "$work" && "$root/bin/halcyra-emu" "$root/share/halcyra/halcyra.elf" --cycles 1 -q 2>&1) ||
        fail "$what: the installed emulator did not run the installed image: $r"
}
printf '%s\n' "$expected_files" >"$work/expected"
# Beside a file of someone else's, which make uninstall leaves.
mkdir -p "$work/prefix/bin" "$work/prefix/share/doc"
echo mine >"$work/prefix/bin/other-program"
mk install PREFIX="$work/prefix"
[ "$rc" -eq 0 ] || fail "make install: exit $rc: $out"
rm "$work/prefix/bin/other-program"
check_install "$work/prefix" "make install PREFIX=..."
echo mine >"$work/prefix/bin/other-program"
mk uninstall PREFIX="$work/prefix"
[ "$rc" -eq 0 ] || fail "make uninstall: exit $rc: $out"
left=$(cd "$work/prefix" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./bin ./bin/other-program ./share ./share/doc " ] ||
    fail "make uninstall left more, or less, than what was there before: $left"
printf '%s\n' "$out" | grep -q -x "uninstall.sh: took $(printf '%s\n' "$expected_files" | wc -l) files of halcyra's away from $work/prefix" ||
    fail "make uninstall: $out"
# A relative PREFIX is taken from the source folder, where make runs.
rel=$(realpath --relative-to="$src" "$work/relative")
mk install PREFIX="$rel"
[ "$rc" -eq 0 ] || fail "make install PREFIX=$rel: exit $rc: $out"
check_install "$work/relative" "make install PREFIX=$rel"
# Staged for a package: DESTDIR in front of PREFIX, nothing written to PREFIX itself.
mk install PREFIX=/opt/halcyra-test-prefix DESTDIR="$work/stage"
[ "$rc" -eq 0 ] || fail "make install DESTDIR=...: exit $rc: $out"
check_install "$work/stage/opt/halcyra-test-prefix" "make install DESTDIR=..." /opt/halcyra-test-prefix
[ ! -e /opt/halcyra-test-prefix ] || fail "make install DESTDIR=... wrote to PREFIX itself"
mk uninstall PREFIX=/opt/halcyra-test-prefix DESTDIR="$work/stage"
[ "$rc" -eq 0 ] || fail "make uninstall DESTDIR=...: exit $rc: $out"
[ -z "$(find "$work/stage" -type f)" ] || fail "make uninstall DESTDIR=... left: $(find "$work/stage" -type f)"
# Either build folder alone installs the licence with what it installs.
for build in host firmware; do
    r=$(cmake --install "$src/build/$build" --prefix "$work/$build-alone" 2>&1) ||
        fail "cmake --install build/$build: $r"
    cmp -s "$src/LICENSE" "$work/$build-alone/share/doc/halcyra/LICENSE" ||
        fail "cmake --install build/$build installs no share/doc/halcyra/LICENSE"
done

# ---- make monitor --------------------------------------------------------------------------
: >"$work/not-a-port"
mk monitor PORT="$work/not-a-port"
[ "$rc" -ne 0 ] || fail "make monitor on a plain file succeeded"
printf '%s\n' "$out" | grep -q "$work/not-a-port is not a character device" ||
    fail "make monitor on a plain file: $out"

# ---- make flash and make flash-swd: ALLOW_CRP=1, and only it, passes --allow-crp ---------
# What the recipes would run (make -n runs none of them): the scripts' own refusals are tested
# with the scripts (tests/build/flash_test.sh, tests/build/openocd_test.sh).
# target;variables;whether the script is given --allow-crp
while IFS=';' read -r target vars want; do
    [ -n "$target" ] || continue
    eval "set -- $vars"
    mk -n "$target" DRIVE="$work/drive" "$@"
    line=$(printf '%s\n' "$out" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' | grep -E '(flash|flash-swd)\.sh')
    [ -n "$line" ] || { fail "make -n $target $vars runs no flash script: $out"; continue; }
    case $line in *--allow-crp*) got=yes ;; *) got=no ;; esac
    [ "$got" = "$want" ] || fail "make $target $vars: --allow-crp given: $got, wanted $want: $line"
done <<'EOF'
flash;;no
flash;ALLOW_CRP=1;yes
flash;ALLOW_CRP=0;no
flash;ALLOW_CRP=yes;no
flash-swd;;no
flash-swd;ALLOW_CRP=1;yes
flash-swd;ALLOW_CRP=0;no
EOF

if [ "$failures" -ne 0 ]; then
    echo "$failures Makefile check(s) failed"
    exit 1
fi
echo "Makefile checks passed"
