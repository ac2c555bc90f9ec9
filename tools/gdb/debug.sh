#!/usr/bin/env bash
# make debug: the image in the emulator under GDB. Starts the emulator on the image with
# --gdb 0 (and the emulator options given after the image: make debug gives --speed SPEED),
# takes the port it prints, and runs gdb-multiarch on the ELF, connected and stopped at
# Reset_Handler, before the first instruction. Quitting GDB (or detach) ends the emulator,
# whose summary then follows.
#
#   tools/gdb/debug.sh EMULATOR ELF [EMULATOR_OPTION...]
#
# GDB names the debugger (default gdb-multiarch). The terminal is GDB's: Ctrl-C interrupts
# the image (GDB sends it to the emulator, which stops at the next instruction) and GDB
# leaves the terminal as it found it. The emulator runs in the background, where the
# terminal's signals do not reach it; its standard error (UART0, fault reports) shows as it
# comes, its standard output (the summary) once it has ended.
set -u

me=debug.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
if [ $# -lt 2 ]; then
    echo "usage: $me EMULATOR ELF [EMULATOR_OPTION...]" >&2
    exit 2
fi
emu=$1
elf=$2
shift 2
gdb=${GDB:-gdb-multiarch}
command -v "$gdb" >/dev/null ||
    { echo "$me: $gdb not found (tools/deps/install.sh installs gdb-multiarch)" >&2; exit 2; }

out=$(mktemp)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    rm -f -- "$out"
}
trap cleanup EXIT
# Ctrl-C before GDB has the terminal ends it all here.
trap 'exit 130' INT TERM

# In the background of a shell without job control, the emulator ignores the terminal's
# Ctrl-C: it is GDB's to send.
"$emu" "$elf" --gdb 0 "$@" >"$out" &
pid=$!
port=
while [ -z "$port" ]; do
    port=$(sed -n 's/^halcyra-emu: GDB server on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$out")
    if [ -z "$port" ] && ! kill -0 "$pid" 2>/dev/null; then
        cat -- "$out" # the emulator ended before it listened: its reason is on stderr
        wait "$pid"
        status=$?
        pid=
        exit "$status"
    fi
    [ -n "$port" ] || sleep 0.05
done

trap : INT # from here on GDB takes Ctrl-C; this shell waits for it, then goes on
"$gdb" -q "$elf" -ex "target remote 127.0.0.1:$port"
wait "$pid"
status=$?
pid=
sed 1d -- "$out" # all but the port line
exit "$status"
