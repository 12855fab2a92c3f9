#!/usr/bin/env bash
# Cross-builds the Windows program (kestrova-agent.exe), its tests and the installer into
# build-windows/ (KESTROVA_WINDOWS_BUILD_DIR), making the cross toolchain first if it is not
# cached yet, and QtKeychain on top of it in a cache layer of its own. Prints nothing but the
# build's own output; both folders are exported for the scripts that follow (and written into the
# build's configuration, so ctest needs neither). Extra arguments go to CMake's configure step.
# Release at -O2: GCC 12's -O3 raises a false -Wrestrict inside libstdc++'s string code, which
# -Werror would turn into a failed build.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${KESTROVA_WINDOWS_BUILD_DIR:-$top/build-windows}

KESTROVA_WINDOWS_PREFIX=$("$top/scripts/windows/toolchain.sh")
export KESTROVA_WINDOWS_PREFIX
KESTROVA_WINDOWS_KEYCHAIN_PREFIX=$("$top/scripts/windows/keychain_layer.sh")
export KESTROVA_WINDOWS_KEYCHAIN_PREFIX
# The layer is outside the toolchain's find root, so its package folder is named directly.
cmake -S "$top" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/scripts/windows/mingw-toolchain.cmake" \
    -DKESTROVA_WINDOWS_PREFIX="$KESTROVA_WINDOWS_PREFIX" \
    -DKESTROVA_WINDOWS_KEYCHAIN_PREFIX="$KESTROVA_WINDOWS_KEYCHAIN_PREFIX" \
    -DQt6Keychain_DIR="$KESTROVA_WINDOWS_KEYCHAIN_PREFIX/lib/cmake/Qt6Keychain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKESTROVA_WERROR=ON "$@"
cmake --build "$build_dir" --parallel
