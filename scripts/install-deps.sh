#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, running and testing need,
# but only those that are missing. Usage: install-deps.sh build|run|package|windows|format|test
set -euo pipefail

# pkgconf and libxcb1-dev: on X the window hears from the window manager when its frame is
# known, and the frame test measures the window through X.
# qt6-serialport-dev: the COM field offers the ports there are (QSerialPortInfo).
build=(cmake ninja-build g++ make qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core pkgconf libxcb1-dev)
# CPack's Debian generator finds the binaries with file and their libraries
# with dpkg-shlibdeps.
package=(dpkg-dev file)
# The Windows build: MinGW-w64 (the host's Qt gives its moc), ImageMagick for the program's
# icon, NSIS for its installer.
windows=(g++-mingw-w64-x86-64 imagemagick nsis)
# Wine runs the Windows build's tests, with its own fonts for the window's frame. socat: the
# serial tests try its virtual loop-back (socat PTY,link=...,rawer EXEC:cat). xvfb and
# openbox: the frame test runs on a display of its own, with a window manager. locales: the
# conversions are tested in a locale with a decimal comma, de_DE.UTF-8, made below.
test=(libgtest-dev googletest socat wine wine64 fonts-wine clang libclang-rt-14-dev
    lintian desktop-file-utils appstream xvfb x11-utils openbox locales)
# make test checks the formatting and the scripts first, with clang-format's major version 14
# (scripts/format-check.sh).
format=(clang-format-14 shellcheck git)
# The drivers stage boots a QEMU guest (TCG) with Debian's kernel, unpacked below, from an
# initramfs of busybox, runs udevd there, an X server and ImageMagick's import for its
# screenshots, and a user who is not root (util-linux's setpriv, passwd's useradd).
drivers=(qemu-system-x86 busybox-static udev xvfb imagemagick socat util-linux passwd)

case "${1:-build}" in
    build) wanted=("${build[@]}") ;;
    run) wanted=("${build[@]}") ;;
    package) wanted=("${build[@]}" "${package[@]}") ;;
    windows) wanted=("${build[@]}" "${windows[@]}") ;;
    format) wanted=("${format[@]}") ;;
    test) wanted=("${build[@]}" "${package[@]}" "${windows[@]}" "${test[@]}" "${format[@]}"
        "${drivers[@]}") ;;
    *) echo "usage: $0 build|run|package|windows|format|test" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
# The tests' locale with a decimal comma, made where it is missing.
comma_locale=
if [ "${1:-build}" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
    comma_locale=de_DE.UTF-8
fi
# The guest's kernel, unpacked (never installed) into the build folder once.
guest_kernel() {
    if [ "${1:-build}" = test ]; then
        "$(dirname "$0")/guest-kernel.sh" "$(dirname "$0")/../build/guest-kernel"
    fi
}
if [ ${#missing[@]} -eq 0 ] && [ -z "$comma_locale" ]; then
    guest_kernel "${1:-build}"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
# sudo may ask for a password only when someone is there to type it.
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
    sudo=(sudo)
else
    echo "These packages are missing: ${missing[*]} ${comma_locale:+(and the locale $comma_locale)}" >&2
    echo "Installing them needs root: run this as root, or as a user who may use sudo." >&2
    exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
    if ! command -v apt-get >/dev/null; then
        echo "These packages are missing and there is no apt-get to install them: ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -n "$comma_locale" ]; then
    echo "Making the locale $comma_locale"
    "${sudo[@]}" localedef -i de_DE -f UTF-8 "$comma_locale"
fi
guest_kernel "${1:-build}"
