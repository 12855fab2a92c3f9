#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the agent needs.
# Idempotent: packages already present are left alone, and apt-get update runs at most once.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
    libgtest-dev libgmock-dev
    # running the window on a machine without a display
    xvfb xauth fonts-dejavu-core ca-certificates
    # the real parts the tests run against
    docker.io openssh-server openssh-client sshpass debootstrap openssl
    iproute2 procps psmisc curl
    # the Debian package (scripts/package.sh): CPack's shared-library dependencies
    dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
