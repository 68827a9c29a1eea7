#!/bin/sh
# Installs the Debian packages that a part of the work needs, when any is missing.
#   scripts/deps.sh --demo     building the library and the recorder (make demo, make)
#   scripts/deps.sh            that, plus everything the tests need (make test)
#   scripts/deps.sh --wine     plus Wine (32-bit), to run the Windows tests
#   scripts/deps.sh --browser  plus Chromium and its sandbox, to play recordings in a browser
# --wine and --browser add to the tests' packages and may be given together.
#   --check   installs nothing: says what is missing and how to install it; exit status 1 then
#   --list    prints the chosen packages, one a line, and exits
# Runs apt-get as root, or through sudo for other users; does nothing when all is there. When the
# packages cannot be installed from this account (no sudo, or sudo refuses), it stops with the
# line to run as root.
set -eu

# Building libframewriter.so and framewriter-record.
demo_packages="cmake make g++ pkg-config libavformat-dev libavcodec-dev libavutil-dev libyuv-dev"
# The tests, the benchmark, the sanitizer and fuzzer runs, the Windows cross build, the check of
# the sources' style (clang-format and flake8: scripts/check-format.sh).
test_packages="googletest libgtest-dev libgmock-dev libswscale-dev ffmpeg
  python3 python3-pytest python3-numpy python3-venv python3-pip valgrind strace
  clang libclang-rt-dev g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  clang-format flake8"
wine_packages="wine wine32:i386"
# Chromium refuses to start for a user other than root unless it has a sandbox: where the
# system does not let it make its own, it needs the setuid helper of chromium-sandbox.
browser_packages="chromium chromium-sandbox"

with_tests=yes
with_wine=no
with_browser=no
action=install
for option in "$@"; do
    case "$option" in
        --demo) with_tests=no ;;
        --wine) with_wine=yes ;;
        --browser) with_browser=yes ;;
        --check) action=check ;;
        --list) action=list ;;
        *) echo "usage: $0 [--demo | [--wine] [--browser]] [--check | --list]" >&2; exit 2 ;;
    esac
done
if [ "$with_tests" = no ] && { [ "$with_wine" = yes ] || [ "$with_browser" = yes ]; }; then
    echo "$0: --wine and --browser add to the tests' packages; leave out --demo" >&2
    exit 2
fi

packages=$demo_packages
if [ "$with_tests" = yes ]; then packages="$packages $test_packages"; fi
if [ "$with_wine" = yes ]; then packages="$packages $wine_packages"; fi
if [ "$with_browser" = yes ]; then packages="$packages $browser_packages"; fi

if [ "$action" = list ]; then
    for package in $packages; do echo "$package"; done
    exit 0
fi

# Not a Debian system: nothing to check or install here.
if ! command -v dpkg-query >/dev/null 2>&1; then
    if [ "$action" = install ]; then
        echo "deps: no dpkg here: install the equivalents of these Debian packages yourself:" $packages >&2
    fi
    exit 0
fi

# What is missing, in two lists: the build's and the tests' packages are installed without their
# recommended packages (nothing here needs them, and they would add half again to the size);
# Wine and Chromium with theirs (fonts, GL and media libraries their programs may load).
missing=""
missing_plain=""
missing_full=""
for package in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing="$missing $package"
        case " $wine_packages $browser_packages " in
            *" $package "*) missing_full="$missing_full $package" ;;
            *) missing_plain="$missing_plain $package" ;;
        esac
    fi
done
missing=${missing# }
if [ -z "$missing" ]; then
    exit 0
fi

needs_i386=no
case " $missing " in *:i386\ *)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then needs_i386=yes; fi ;;
esac

install_commands=""
if [ -n "$missing_plain" ]; then install_commands="apt-get install -y --no-install-recommends$missing_plain"; fi
if [ -n "$missing_full" ]; then
    install_commands="${install_commands:+$install_commands && }apt-get install -y$missing_full"
fi
root_line="apt-get update && $install_commands"
if [ "$needs_i386" = yes ]; then root_line="dpkg --add-architecture i386 && $root_line"; fi

# Stops with what to run as root, and why it cannot be done from here.
cannot_install() {
    echo "deps: missing Debian packages: $missing" >&2
    echo "deps: $1. As root, run:" >&2
    echo "" >&2
    echo "    $root_line" >&2
    echo "" >&2
    echo "deps: then run the same make command again." >&2
    exit 1
}

if [ "$action" = check ]; then
    cannot_install "make demo installs them (through sudo when you are not root), or install them yourself"
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
else
    if ! command -v sudo >/dev/null 2>&1; then
        cannot_install "you are not root and sudo is not installed"
    fi
    # Asks for the password once, on a terminal; a user that sudo refuses is told so here,
    # before any package is touched.
    if [ -t 0 ]; then
        sudo -v || cannot_install "sudo did not let $(id -un) install packages"
    else
        sudo -n true 2>/dev/null ||
            cannot_install "sudo wants a password (or refuses $(id -un)), and there is no terminal to ask for it"
    fi
    sudo="sudo"
fi

echo "deps: installing $missing"
if [ "$needs_i386" = yes ]; then $sudo dpkg --add-architecture i386; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
if [ -n "$missing_plain" ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing_plain
fi
# shellcheck disable=SC2086
if [ -n "$missing_full" ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing_full
fi
