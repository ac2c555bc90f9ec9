#!/usr/bin/env bash
# Builds the emulator's engine from Debian's own source: the unicorn-engine source package at
# one version, fetched with apt-get source, its files checked against their pinned SHA-256,
# unpacked with Debian's patches (dpkg-source), halcyra's patch applied on top, and built for
# ARM alone as a static library with Debian's build flags. cmake/unicorn.cmake runs it when
# its cache has no engine for this version and patch.
#
#   cmake/unicorn/build.sh VERSION PATCH OUT FILE:SHA256...
#
# OUT (which must not exist) receives lib/libunicorn.a, include/unicorn/ and Unicorn's licence
# files (copyright, Debian's, and COPYING); the work is done in a folder beside it, removed at
# the end. Progress and the tools' own output go to standard output (the build's log); a
# failure is one line on standard error, which says why, and exit status 1.
#
# apt runs on lists and a cache of its own in the work folder, so that nothing under the
# system's apt or dpkg folders changes: with the machine's own sources when they have a
# deb-src entry, otherwise with a source list made from its Debian ones (apt-get indextargets:
# those whose archive says it is Debian), the same URIs, suites, components and Signed-By.
# JOBS sets the build's parallel jobs (default: nproc).
set -euo pipefail

me=unicorn/build.sh
exec 3>&2 2>&1 # the tools' errors into the log; fd 3 for the one line that says why
die() {
    echo "$me: $*" >&3
    exit 1
}
[ $# -ge 4 ] || {
    echo "usage: $me VERSION PATCH OUT FILE:SHA256..." >&3
    exit 2
}
version=$1
patch_file=$2
out=$3
shift 3
pins=("$@")
jobs=${JOBS:-$(nproc)}

command -v apt-get >/dev/null || die "not a Debian system (no apt-get)"
for need in dpkg-source:dpkg-dev dpkg-buildflags:dpkg-dev patch:patch cmake:cmake sha256sum:coreutils; do
    command -v "${need%%:*}" >/dev/null ||
        die "${need%%:*} not found (Debian package ${need#*:}; tools/deps/install.sh installs it)"
done
[ -f "$patch_file" ] || die "no patch at $patch_file"
[ ! -e "$out" ] || die "$out is there already"

mkdir -p "$(dirname -- "$out")"
work=$(mktemp -d "$out.work.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# ---- apt, on lists of its own ---------------------------------------------------------------
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
apt=(apt-get -q -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
    -o Acquire::Languages=none -o Acquire::Retries=1
    -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30)
# apt downloads as the user _apt, who cannot write to a root-owned folder of ours.
[ "$(id -u)" -ne 0 ] || apt+=(-o APT::Sandbox::User=root)

# The machine's sources, one line a target: where it is from, target kind, origin, suite,
# component, the sources entry (file:line, or file:stanza for deb822).
targets=$(apt-get indextargets --format \
    '$(TARGET_OF) $(CREATED_BY) $(REPO_URI) $(RELEASE) $(COMPONENT) $(SOURCESENTRY) $(ORIGIN)' |
    sort -u) || die "apt-get indextargets failed: apt cannot list its sources"
if printf '%s\n' "$targets" | grep -q '^deb-src '; then
    echo "$me: the machine's own sources have deb-src entries: using them"
else
    # Signed-By of a sources entry, as a deb822 field: the field itself (with its continuation
    # lines, an inline key) from a .sources stanza, or the signed-by option of a one-line entry.
    signed_by() { # file:number
        local file=${1%:*} n=${1##*:}
        case $file in
        *.sources)
            awk -v want="$n" '
                BEGIN { stanza = 1; open = 0 }
                /^#/ { next }
                /^[ \t]*$/ { if (open) { stanza++; open = 0 }; next }
                { open = 1 }
                stanza == want && tolower($0) ~ /^signed-by:/ { grab = 1; print; next }
                stanza == want && grab && /^[ \t]/ { print; next }
                { grab = 0 }' "$file"
            ;;
        *)
            sed -n "${n}p" "$file" | sed -n 's/^[^[]*\[[^]]*signed-by=\([^] ]*\).*/Signed-By: \1/p'
            ;;
        esac
    }
    list=$work/apt/debian.sources
    : >"$list"
    while read -r kind created uri suite component entry origin; do
        [ "$kind" = deb ] && [ "$created" = Packages ] && [ "$origin" = Debian ] || continue
        {
            echo "Types: deb-src"
            echo "URIs: $uri"
            echo "Suites: $suite"
            echo "Components: $component"
            signed_by "$entry"
            echo
        } >>"$list"
    done <<<"$targets"
    [ -s "$list" ] || die "apt has no Debian archive among its sources (apt-get indextargets" \
        "names none whose origin is Debian; apt-get update fills that in)"
    echo "$me: a source list of Debian's sources, $list:"
    cat "$list"
    apt+=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=-)
fi

# The first error apt gave, for the line that says why.
apt_error() { grep -m 1 -E '^(E|W):' "$work/apt.log" || true; }
"${apt[@]}" update >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    die "apt-get update of Debian's source lists failed: $(apt_error)"
}
cat "$work/apt.log"
# Offline, apt-get update says so in warnings and succeeds: that is the reason to give when
# the source is then not found.
unreached=$(grep -m 1 '^W: Failed to fetch' "$work/apt.log" || true)
mkdir "$work/get"
(cd "$work/get" && "${apt[@]}" source --download-only "unicorn-engine=$version") \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    [ -z "$unreached" ] || die "apt-get update could not reach Debian's archive: $unreached"
    die "apt-get source unicorn-engine=$version failed: $(apt_error)"
}
cat "$work/apt.log"

# ---- the files, as pinned -------------------------------------------------------------------
dsc=
for pin in "${pins[@]}"; do
    file=${pin%%:*}
    want=${pin#*:}
    [ -f "$work/get/$file" ] || die "apt-get source brought no $file"
    got=$(sha256sum "$work/get/$file" | cut -d ' ' -f 1)
    [ "$got" = "$want" ] || die "$file has SHA-256 $got, not the pinned $want"
    case $file in *.dsc) dsc=$file ;; esac
done
[ -n "$dsc" ] || die "no .dsc among the pinned files"
echo "$me: ${#pins[@]} files as pinned"

# ---- unpacked, patched, built ---------------------------------------------------------------
# dpkg-source checks the files against the .dsc and applies Debian's patches.
(cd "$work/get" && dpkg-source --no-copy -x "$dsc" "$work/src") ||
    die "dpkg-source could not unpack $dsc"
patch -d "$work/src" -p1 --forward --batch <"$patch_file" ||
    die "$(basename -- "$patch_file") does not apply to unicorn-engine $version"

# Debian's own flags (debian/rules: hardening=+all), less -g: Debian strips its library too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags=$(cd "$work/src" && echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" |
    tr -s ' ' '\n' | grep -v -x -e '-g' | tr '\n' ' ')
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$work/src" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=None \
    "-DCMAKE_C_FLAGS=$cflags" -DUNICORN_ARCH=arm -DBUILD_SHARED_LIBS=OFF \
    -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON "-DCMAKE_INSTALL_PREFIX=$work/stage" \
    -DCMAKE_INSTALL_LIBDIR=lib || die "configuring unicorn-engine $version failed (see the log)"
cmake --build "$work/build" -j "$jobs" || die "building unicorn-engine $version failed (see the log)"
cmake --install "$work/build" || die "installing unicorn-engine $version failed (see the log)"
[ -f "$work/stage/lib/libunicorn.a" ] || die "the build made no lib/libunicorn.a"
rm -rf "$work/stage/lib/pkgconfig"
cp "$work/src/debian/copyright" "$work/src/COPYING" "$work/stage/"
mv "$work/stage" "$out"
echo "$me: unicorn-engine $version with $(basename -- "$patch_file") in $out"
