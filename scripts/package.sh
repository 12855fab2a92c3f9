#!/usr/bin/env bash
# Builds the Debian package of the agent, build/package/kestrova-agent_{version}_amd64.deb, and
# prints its path. Owners install it with: sudo apt install ./kestrova-agent_{version}_amd64.deb
# Only the program is built; the build directory is reused when it exists (KESTROVA_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
out_dir=$build_dir/package

for tool in cpack dpkg-shlibdeps; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: run scripts/install_deps.sh" >&2
        exit 1
    fi
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --parallel 2 --target kestrova-agent

mkdir -p "$out_dir"
# Only the package made now is left there, so the path printed is unambiguous.
rm -f "$out_dir"/kestrova-agent_*.deb
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out_dir" >"$out_dir/cpack.log" 2>&1 || {
    cat "$out_dir/cpack.log" >&2
    exit 1
}
rm -rf "$out_dir/_CPack_Packages"
package=$(ls "$out_dir"/kestrova-agent_*.deb)
echo "$package"
