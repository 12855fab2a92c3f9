#!/usr/bin/env bash
# Builds QtKeychain for Windows once, against the cross-built Qt, and prints the folder it is in:
# a cache layer of its own next to the toolchain's, so that neither a new QtKeychain nor a change
# here ever rebuilds Qt. The sources are the vendored upstream release in third_party/qtkeychain
# (Credential Manager only: no plain-file store is compiled in).
# The folder is keyed by the toolchain folder's key, QtKeychain's version and a hash of the
# vendored sources and of this script; it is reused when it is complete.
# Environment: KESTROVA_WINDOWS_PREFIX (the toolchain folder, as toolchain.sh prints it; required).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
source_dir=$top/third_party/qtkeychain
qt_prefix=${KESTROVA_WINDOWS_PREFIX:?KESTROVA_WINDOWS_PREFIX names the Windows toolchain folder}

log() { echo "windows keychain layer: $*" >&2; }

[ -f "$qt_prefix/.complete" ] || { log "the toolchain in $qt_prefix is not complete" >&2; exit 1; }
qt_key=$(basename "$qt_prefix")
version=$(sed -n 's/^set(QTKEYCHAIN_VERSION \([0-9.]*\))$/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { log "no QtKeychain version in $source_dir/CMakeLists.txt"; exit 1; }
recipe_hash=$(
    {
        (cd "$source_dir" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
        cat "$here/keychain_layer.sh"
    } | sha256sum | cut -c1-12
)
key="qtkeychain-${version}_${recipe_hash}_on_${qt_key}"

cache_root=$(dirname "$qt_prefix")
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix"
    echo "$prefix"
    exit 0
fi

# One build at a time per cache; a second caller waits and then reuses the result. The lock is
# not the toolchain's, so a toolchain build in progress does not hold this one up.
exec 9>"$cache_root/.keychain.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

started=$(date +%s)
# Not named work-*: toolchain.sh removes such folders of other keys.
work=$cache_root/keychain-work-$key
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work"

log "building QtKeychain $version"
cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" -DKESTROVA_WINDOWS_PREFIX="$qt_prefix" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF \
    -DBUILD_SHARED_LIBS=ON -DUSE_CREDENTIAL_STORE=ON >&2
cmake --build "$work/build" --parallel "$(nproc)" >&2
cmake --install "$work/build" >&2
# Shipped in the installer and loaded by every Wine test that signs in.
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} + >&2
# Its licence asks for the notice to go along with the binary; the installer ships licences/.
mkdir -p "$prefix/licences"
cp "$source_dir/COPYING" "$prefix/licences/QtKeychain.txt"
ls "$prefix"/bin/*.dll >/dev/null 2>&1 || { log "no DLL was installed into $prefix/bin"; exit 1; }

rm -rf "$work"
echo "$key" >"$prefix/.complete"
log "built in $(( $(date +%s) - started )) s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
