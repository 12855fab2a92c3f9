#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the agent needs.
# Idempotent: packages already present are left alone, and apt-get update runs at most once.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev
    libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
    libgtest-dev libgmock-dev
    # the OS credential store for a kept sign-in, and a Secret Service for its tests
    qtkeychain-qt6-dev gnome-keyring libsecret-tools dbus
    # running the window on a machine without a display
    xvfb xauth fonts-dejavu-core ca-certificates
    # a system tray host for the tray icon tests under Xvfb, and a look at the screen's windows
    trayer xdotool
    # the real parts the tests run against
    docker.io openssh-server openssh-client sshpass debootstrap openssl
    iproute2 procps psmisc curl
    # the Debian package (scripts/package.sh): CPack's shared-library dependencies
    dpkg-dev file
)

exec "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh" "${packages[@]}"
