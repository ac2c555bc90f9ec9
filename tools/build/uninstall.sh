#!/bin/sh
# make uninstall: takes away from ROOT every file make install puts there from the build
# folders, and the folders of halcyra's own (those named halcyra, and what is under them) that
# are then empty; nothing else. What make install puts there is found by installing each
# BUILD_DIR into a scratch folder, so that a changed PREFIX or a cleaned manifest misleads it
# in nothing.
#
#   tools/build/uninstall.sh ROOT BUILD_DIR...
#
# ROOT is PREFIX with DESTDIR before it, as make install wrote them. Says in one line how many
# files it took away.
set -eu

me=uninstall.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"
script_options "$@"
shift "$script_used"
[ $# -ge 2 ] || {
    echo "usage: $me ROOT BUILD_DIR..." >&2
    exit 2
}
root=$1
shift

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
for build in "$@"; do
    env -u DESTDIR cmake --install "$build" --prefix "$stage/root" >"$stage/log" 2>&1 || {
        cat "$stage/log" >&2
        echo "$me: cmake --install $build into a scratch folder failed" >&2
        exit 1
    }
done

removed=0
files=$(cd "$stage/root" && find . -type f -o -type l)
for rel in $files; do
    if [ -e "$root/$rel" ] || [ -L "$root/$rel" ]; then
        rm -f -- "$root/$rel"
        removed=$((removed + 1))
    fi
done
# Deepest first, so that a folder emptied of its folders goes too.
for rel in $(cd "$stage/root" && find . -depth -type d); do
    case /$rel/ in
    */halcyra/*) rmdir -- "$root/$rel" 2>/dev/null || true ;;
    esac
done
echo "$me: took $removed files of halcyra's away from $root"
