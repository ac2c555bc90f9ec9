#!/bin/sh
# A serial terminal on the board's UART0, at 9600 baud 8N1, no flow control, with picocom.
#
#   tools/serial/monitor.sh PORT [PICOCOM_OPTION...]
#
# PORT is the board's USB serial port (the mbed interface chip's, usually /dev/ttyACM0) or
# the pseudo-terminal the emulator prints with --uart pty (/dev/pts/N): both are character
# devices with line settings, and anything else is refused. Leave picocom with Ctrl-A Ctrl-X.
#
# When the other side goes first (the emulator ends and closes its pseudo-terminal), picocom
# stops with "FATAL: read zero bytes from port", or, as the close races its read, with "FATAL:
# read from port failed: Input/output error", and a complaint that it cannot reset the gone
# port: that is the normal end of the session, so it is said in one line and the script ends
# with success. picocom's other messages on standard error (its fatal errors, which end it)
# are shown as they are, with its status. picocom's own banner and its goodbye are left out
# (its --quiet); the script says in one line where it is and how to leave.
set -eu

me=monitor.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"

fail() {
    printf '%s: %s\n' "$me" "$*" >&2
    exit 1
}

[ $# -ge 1 ] || {
    printf 'usage: %s PORT [PICOCOM_OPTION...]\n' "$me" >&2
    exit 2
}
port=$1
shift

[ -n "$port" ] || fail "no port given (make monitor PORT=/dev/ttyACM0)"
if [ ! -e "$port" ]; then
    case $port in
    /dev/pts/*) fail "$port does not exist; is the emulator that printed it still running?" ;;
    *) fail "$port does not exist; is the board plugged in? (ls /dev/ttyACM* lists its ports)" ;;
    esac
fi
[ -c "$port" ] || fail "$port is not a character device: give a serial port or a pseudo-terminal"
if [ ! -r "$port" ] || [ ! -w "$port" ]; then
    group=$(stat -c %G -- "$port" 2>/dev/null || echo dialout)
    fail "no permission to open $port: join its group ($group) with sudo adduser $(id -un) $group, then log in again"
fi
# /dev/null and the like are character devices too, but have no line settings.
stty -F "$port" >/dev/null 2>&1 || fail "$port is not a serial port or a terminal"
command -v picocom >/dev/null 2>&1 || fail "picocom is not installed (make deps installs it)"

# picocom's standard error goes to a file (the terminal stays its own), read once it ends.
errors=$(mktemp)
trap 'rm -f -- "$errors"' EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
status=0
printf '%s: %s at 9600 baud 8N1, no flow control; Ctrl-A Ctrl-X leaves\n' "$me" "$port" >&2
picocom --quiet --baud 9600 --databits 8 --parity n --stopbits 1 --flow n "$@" -- "$port" \
    2>"$errors" || status=$?
cr=$(printf '\r')
if [ "$status" -ne 0 ] && tr -d "$cr" <"$errors" |
    grep -qx -e 'FATAL: read zero bytes from port' -e 'FATAL: read from port failed: Input/output error'; then
    case $port in
    /dev/pts/*) why=" (the emulator has ended)" ;;
    *) why="" ;;
    esac
    printf '%s: the other side closed %s%s\n' "$me" "$port" "$why" >&2
    exit 0
fi
cat -- "$errors" >&2
exit "$status"
