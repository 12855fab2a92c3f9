#!/usr/bin/env bash
# Installs the Debian 12 packages that the Windows cross build, its Wine tests and the installer
# need. Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    # the cross compilers (posix threads for std::thread) and the host Qt's moc, rcc and uic
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    cmake ninja-build qt6-base-dev qt6-base-dev-tools
    # unpacking Debian's source packages
    dpkg-dev xz-utils
    # sources and headers built into the toolchain (the curl -dev package pins the source version)
    googletest nlohmann-json3-dev libcurl4-openssl-dev
    # running and checking the Windows programs
    wine wine64 xvfb xauth xdotool x11-apps x11-utils imagemagick
    # a tray host for the tray icon under Wine
    trayer
    # the installer
    nsis
)

exec "$(dirname "${BASH_SOURCE[0]}")/../install_packages.sh" "${packages[@]}"
