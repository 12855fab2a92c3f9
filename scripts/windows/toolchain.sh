#!/usr/bin/env bash
# Builds the Windows cross toolchain once and prints the folder it is in:
#   Qt 6 (Core, Gui, Widgets, Test and the windows platform plugin) and libcurl with Schannel,
#   both cross-built from Debian's source packages; GoogleTest from Debian's googletest sources;
#   the nlohmann-json headers. MinGW-w64 and Wine come from Debian's binary packages.
# The result lives outside the repository, in a folder keyed by the package versions and by
# these scripts, and is reused when it is complete. Nothing prebuilt is downloaded.
# Environment: KESTROVA_WINDOWS_CACHE (default ~/.cache/kestrova-windows).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
jobs=$(nproc)

log() { echo "windows toolchain: $*" >&2; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

"$here/install_deps.sh" >&2

installed_version() { dpkg-query -W -f='${Version}' "$1"; }

# Debian's host Qt runs moc, rcc and uic for the cross build, so the cross Qt follows its version.
qt_version=$(installed_version qt6-base-dev)
curl_version=$(installed_version libcurl4-openssl-dev)
gtest_version=$(installed_version googletest)
json_version=$(installed_version nlohmann-json3-dev)
mingw_version=$(installed_version g++-mingw-w64-x86-64-posix)
recipe_hash=$(cat "$here/toolchain.sh" "$here/mingw-toolchain.cmake" | sha256sum | cut -c1-12)
key="qt-${qt_version}_curl-${curl_version}_gtest-${gtest_version}_json-${json_version}_mingw-${mingw_version}_${recipe_hash}"
key=${key//[^A-Za-z0-9._-]/_}

cache_root=${KESTROVA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-windows}
prefix=$cache_root/$key
mkdir -p "$cache_root"

if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix"
    echo "$prefix"
    exit 0
fi

# One build at a time per cache; a second caller waits and then reuses the result.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

started=$(date +%s)
# The work folder survives an interrupted run, so the next one goes on where it stopped.
work=$cache_root/work-$key
rm -rf "$prefix"
mkdir -p "$prefix" "$work"
find "$cache_root" -maxdepth 1 -name 'work-*' ! -name "work-$key" -exec rm -rf {} +
toolchain_file=$here/mingw-toolchain.cmake

# --- source packages from Debian's archive ------------------------------------------------------
if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
    log "adding a deb-src entry with the same archive as debian.sources"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${as_root[@]}" tee /etc/apt/sources.list.d/kestrova-deb-src.sources >/dev/null
    "${as_root[@]}" apt-get update >&2
elif ! apt-get source --print-uris qt6-base 2>/dev/null | grep -q "qt6-base_"; then
    "${as_root[@]}" apt-get update >&2
fi

fetch_source() { # package version -> extracts into $work/src-<package>, Debian's patches not applied
    local package=$1 version=$2
    [ -d "$work/src-$package" ] && return 0
    (cd "$work" && apt-get source --download-only "$package=$version" >&2)
    local dsc
    dsc=$(ls "$work/${package}_"*.dsc | head -n1)
    rm -rf "$work/src-$package.partial"
    dpkg-source --skip-patches -x "$dsc" "$work/src-$package.partial" >&2
    mv "$work/src-$package.partial" "$work/src-$package"
}

log "fetching sources"
fetch_source qt6-base "$qt_version"
fetch_source curl "$curl_version"

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix")

# --- libcurl: Schannel, Windows' own TLS and certificate store -----------------------------------
log "building libcurl"
cmake -S "$work/src-curl" -B "$work/build-curl" "${cmake_cross[@]}" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DCURL_DISABLE_LDAP=ON >&2
cmake --build "$work/build-curl" --parallel "$jobs" >&2
cmake --install "$work/build-curl" >&2

# --- GoogleTest -----------------------------------------------------------------------------------
log "building GoogleTest"
cmake -S /usr/src/googletest -B "$work/build-gtest" "${cmake_cross[@]}" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >&2
cmake --build "$work/build-gtest" --parallel "$jobs" >&2
cmake --install "$work/build-gtest" >&2

# --- nlohmann-json (headers only) -----------------------------------------------------------------
log "copying the JSON headers"
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

# --- Qt -------------------------------------------------------------------------------------------
# Only what the program and its tests use. OpenGL is turned off with INPUT_opengl=no (turning off
# only the feature leaves dynamic GL half on, and the windows plugin then fails to compile);
# Debian's +dfsg source has no wintab, hence no tablet events; Direct2D must stay on for the
# windows plugin to link.
log "configuring Qt"
cmake -S "$work/src-qt6-base" -B "$work/build-qt" "${cmake_cross[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
    -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_icu=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_openssl=OFF >&2
log "building Qt (the long step: about 35 minutes on 2 cores)"
cmake --build "$work/build-qt" --parallel "$jobs" >&2
cmake --install "$work/build-qt" >&2

# Strip the DLLs: they are shipped in the installer and loaded by every Wine test.
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} + >&2

rm -rf "$work"
echo "$key" >"$prefix/.complete"
log "built in $(( $(date +%s) - started )) s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
