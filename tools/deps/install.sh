#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing; quiet and
# quick when all are there. Used by the Makefile (before building) and by CI.
# As root it runs apt-get itself; otherwise through sudo.
#
#   tools/deps/install.sh [--lint] [--fuzz] [--wave]
#
# --lint adds what make lint runs (clang-format, clang-tidy, clangd, cppcheck), --fuzz clang's
# libFuzzer and sanitizers for make fuzz, --wave GTKWave for make wave.
set -euo pipefail

me=install.sh
# shellcheck source=tools/build/lib/script.sh
. "$(cd -P -- "$(dirname -- "$0")/.." && pwd)/build/lib/script.sh"

packages=(
    make cmake ninja-build g++ pkg-config
    gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
    libstdc++-arm-none-eabi-newlib
    libgtest-dev googletest
    libunicorn-dev libelf-dev libcli11-dev libxml2-dev libxml2-utils libzip-dev
    dpkg-dev patch xz-utils # the emulator's engine from Debian's source (cmake/unicorn.cmake)
    gdb-multiarch lldb
    util-linux coreutils
    picocom openocd
    sigrok-cli
)
for option in "$@"; do
    case "$option" in
    --lint) packages+=(clang-format clang-tidy clangd cppcheck) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;; # make fuzz: clang's libFuzzer and sanitizers
    --wave) packages+=(gtkwave) ;;                 # make wave: the waveform viewer
    -h | --help) script_help ;;
    -*) script_refuse "$option" ;;
    *)
        echo "$me: $option: takes no arguments, only --lint, --fuzz and --wave" >&2
        exit 2
        ;;
    esac
done

if ! command -v dpkg-query >/dev/null; then
    echo "not a Debian system: make sure these are installed: ${packages[*]}" >&2
    exit 0
fi

# One query for all of them: this runs before every build.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
    sed -n 's/ install ok installed$//p') || true
missing=()
for p in "${packages[@]}"; do
    if ! printf '%s\n' "$installed" | grep -qx -- "$p"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing the packages the build needs: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "not root and no sudo: install them with apt-get as root" >&2
        exit 1
    }
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
