#!/bin/sh
# make flash-swd without a board: OpenOCD reads tools/openocd/halcyra.cfg (the CMSIS-DAP probe,
# SWD, OpenOCD's LPC17xx target and flash bank) and stops only because no probe is found, for
# every kind of image; a broken configuration is told apart from that; the flash script
# refuses images it cannot write, and images that set the boot ROM's code read protection
# unless told the lock is meant; each failure the script recognises in OpenOCD's output gets
# one line of its own after it, saying what to do. A missing openocd fails the test.
#
# The flash runs name a probe serial number no probe has, so that a board plugged into this
# machine is never written by the tests.
set -u
src=$1
image_dir=$2
cfg=$src/tools/openocd/halcyra.cfg
flash=$src/tools/openocd/flash-swd.sh
. "$(dirname -- "$0")/../support/shell.sh"
no_probe_serial=halcyra-test-no-such-probe

command -v openocd >/dev/null 2>&1 || {
    echo "FAIL: openocd is not installed (tools/deps/install.sh installs it)"
    exit 1
}

# outcome STATUS OUTPUT: what an OpenOCD run that was meant to flash came to.
#   config-error  OpenOCD did not get through the configuration (an unknown command, a
#                 missing file, a Tcl error): it stops before it looks for a probe
#   no-probe      the configuration was read and the adapter's start found no probe
#   flashed       exit 0
#   other         anything else
outcome() {
    # OpenOCD names the file and line of an error in a configuration, with the Tcl procedure
    # it was in; the start of the adapter comes after the configuration.
    if printf '%s\n' "$2" | grep -q -E \
        '\.cfg:[0-9]+: Error|in procedure .script.|invalid command name|Can.t find'; then
        echo config-error
    elif [ "$1" -eq 0 ]; then
        echo flashed
    elif printf '%s\n' "$2" | grep -q 'unable to find a matching CMSIS-DAP device' &&
        printf '%s\n' "$2" | grep -q 'OpenOCD init failed'; then
        echo no-probe
    else
        echo other
    fi
}

# flash_with DIR IMAGE: the flash script in DIR (beside its configuration) on IMAGE, with the
# impossible probe serial; prints the outcome, and the output after it on failure.
flash_with() {
    out=$("$1/flash-swd.sh" --serial "$no_probe_serial" "$2" 2>&1)
    rc=$?
    got=$(outcome "$rc" "$out")
}

# ---- the configuration as OpenOCD reads it -------------------------------------------------
# shellcheck disable=SC2016 # Tcl, for OpenOCD to expand
out=$(cd "$work" && openocd -f "$cfg" -c '
    echo "adapter: [adapter name]"
    echo "transport: [transport select]"
    echo "targets: [target names]"
    echo "type: [lpc17xx.cpu cget -type]"
    foreach bank [flash list] { echo "bank: $bank" }
    echo "reset-init: [string map {"\n" " "} [lpc17xx.cpu cget -event reset-init]]"
    shutdown' 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "openocd on the configuration alone: exit $rc: $out"
for want in \
    '^adapter: cmsis-dap$' \
    '^transport: swd$' \
    '^targets: lpc17xx.cpu$' \
    '^type: cortex_m$' \
    '^bank: name lpc17xx.flash driver lpc2000 base 0 .*target lpc17xx.cpu$' \
    '^reset-init: .*mww 0x400FC040 0x01.*adapter speed 500'; do
    printf '%s\n' "$out" | grep -q -e "$want" || fail "configuration: no line matching '$want' in: $out"
done

# ---- flashing stops for want of a probe, whatever the image ---------------------------------
for f in halcyra.bin halcyra.elf halcyra.hex; do
    flash_with "$src/tools/openocd" "$image_dir/$f"
    [ "$got" = no-probe ] || fail "flash-swd.sh $f: $got (exit $rc), wanted no-probe: $out"
done
# Through make, as a user runs it.
out=$(cd "$src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
    make --no-print-directory -o deps flash-swd SERIAL="$no_probe_serial" 2>&1)
rc=$?
got=$(outcome "$rc" "$out")
[ "$got" = no-probe ] || fail "make flash-swd: $got (exit $rc), wanted no-probe: $out"

# ---- a broken configuration is not taken for a missing probe --------------------------------
# name;the change to a copy of the configuration. The script's copy finds what it sources
# (the code read protection check, the option parser) where the tree has it, beside its own
# folder.
mkdir -p "$work/flash"
cp -r "$src/tools/flash/lib" "$work/flash/"
while IFS=';' read -r name change; do
    [ -n "$name" ] || continue
    mkdir -p "$work/$name"
    cp "$flash" "$work/$name/"
    sed "$change" "$cfg" >"$work/$name/halcyra.cfg"
    cmp -s "$cfg" "$work/$name/halcyra.cfg" && fail "broken configuration $name: the change did nothing"
    flash_with "$work/$name" "$image_dir/halcyra.bin"
    [ "$got" = config-error ] || fail "broken configuration $name: $got (exit $rc), wanted config-error: $out"
done <<'EOF'
unknown-command;s/^transport select swd$/transport choose swd/
missing-target-file;s|target/lpc17xx.cfg|target/lpc17xx-missing.cfg|
wrong-target-name;s/^lpc17xx.cpu configure/lpc1768.cpu configure/
EOF

# ---- a hint in one line for each failure the script knows -----------------------------------
# A stand-in openocd first on PATH prints what OpenOCD 0.12 prints in each case, then exits
# with the status given. status;what the stand-in prints;the hint's last line, as a pattern
mkdir -p "$work/fake"
while IFS=';' read -r code said hint; do
    [ -n "$code" ] || continue
    printf '#!/bin/sh\necho "Open On-Chip Debugger 0.12.0"\necho "%s" >&2\nexit %s\n' "$said" "$code" \
        >"$work/fake/openocd"
    chmod +x "$work/fake/openocd"
    out=$(PATH="$work/fake:$PATH" "$flash" "$image_dir/halcyra.bin" 2>&1)
    rc=$?
    [ "$rc" -eq "$code" ] || fail "flash-swd.sh after '$said': exit $rc, wanted OpenOCD's $code: $out"
    printf '%s\n' "$out" | grep -q -F -- "$said" || fail "flash-swd.sh hides OpenOCD's '$said': $out"
    last=$(printf '%s\n' "$out" | tail -n 1)
    if [ -z "$hint" ]; then
        [ "$last" = "$said" ] || fail "flash-swd.sh after '$said' adds a line: $out"
    else
        printf '%s\n' "$last" | grep -q -x -e "$hint" || fail "flash-swd.sh after '$said': last line '$last', wanted $hint"
    fi
done <<'EOF'
1;Error: unable to find a matching CMSIS-DAP device;flash-swd.sh: no CMSIS-DAP probe found: plug the board in by USB .*
1;Error: could not open device 0x0d28:0x0204: Access denied (insufficient permissions);flash-swd.sh: no permission to open the probe: add a udev rule .*
1;Error: Error connecting DP: cannot read IDR;flash-swd.sh: the probe finds no target on SWD: .*powered.*
1;Error: Target not examined yet;flash-swd.sh: the probe finds no target on SWD: .*
1;Error: something else went wrong;
0;** Verified OK **;
EOF

# ---- images the script refuses, before OpenOCD starts ---------------------------------------
: >"$work/empty.bin"
printf 'x' >"$work/image.txt"
while IFS=';' read -r code pattern image; do
    [ -n "$code" ] || continue
    eval "set -- $image"
    out=$("$flash" "$@" 2>&1)
    rc=$?
    if [ "$rc" -ne "$code" ] || ! printf '%s\n' "$out" | grep -q -e "$pattern"; then
        fail "flash-swd.sh $image: exit $rc (wanted $code), output: $out (wanted: $pattern)"
    fi
    printf '%s\n' "$out" | grep -q 'Open On-Chip Debugger' && fail "flash-swd.sh $image started OpenOCD"
done <<EOF
2;usage;
2;usage;--serial
2;unknown option;--force $image_dir/halcyra.bin
1;does not exist;$work/missing.bin
1;is empty;$work/empty.bin
1;not a regular file;$work
1;neither .bin, .elf nor .hex;$work/image.txt
EOF

# ---- code read protection: refused before OpenOCD starts, unless meant ----------------------
# The crp1 fixture sets CRP1 at 0x2FC, which would close the very SWD port this writes
# through. Refused in each of the three files the script takes; with --allow-crp it goes on
# to OpenOCD, which stops for want of a probe as for any other image.
for f in crp1.bin crp1.elf crp1.hex; do
    out=$("$flash" --serial "$no_probe_serial" "$image_dir/fixtures/$f" 2>&1)
    rc=$?
    [ "$rc" -eq 1 ] || fail "flash-swd.sh $f: exit $rc, wanted 1: $out"
    want="flash-swd.sh: image $image_dir/fixtures/$f sets code read protection CRP1 (word 0x000002FC is 0x12345678), which would lock the part: SWD disabled"
    case $out in
    "$want"*) ;;
    *) fail "flash-swd.sh $f: not refused naming CRP1: $out" ;;
    esac
    printf '%s\n' "$out" | grep -q 'Open On-Chip Debugger' && fail "flash-swd.sh $f started OpenOCD"
    out=$("$flash" --serial "$no_probe_serial" --allow-crp "$image_dir/fixtures/$f" 2>&1)
    rc=$?
    got=$(outcome "$rc" "$out")
    [ "$got" = no-probe ] || fail "flash-swd.sh --allow-crp $f: $got (exit $rc), wanted no-probe: $out"
    printf '%s\n' "$out" | grep -q 'sets code read protection CRP1 (word 0x000002FC is 0x12345678), which --allow-crp allows' ||
        fail "flash-swd.sh --allow-crp $f does not say what the image sets: $out"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures OpenOCD check(s) failed"
    exit 1
fi
echo "OpenOCD checks passed"
