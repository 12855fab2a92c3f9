#!/usr/bin/env bash
# Installs what is missing, starts the real parts the tests use, builds with warnings as errors
# and runs the whole test suite: the Linux build and its tests, then the Windows build, its tests
# under Wine and its installer. Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
started=$(date +%s)

"$top/scripts/install_deps.sh"
"$top/scripts/windows/install_deps.sh"

# The Windows toolchain takes the better part of an hour to build when it is not cached yet; it
# builds at the lowest priority while the Linux suite, which mostly waits on its real parts, runs.
toolchain_log=$(mktemp "${TMPDIR:-/tmp}/kestrova-windows-toolchain-XXXXXX")
nice -n 19 "$top/scripts/windows/toolchain.sh" >/dev/null 2>"$toolchain_log" &
toolchain_pid=$!
kill_tree() {
    local child
    for child in $(pgrep -P "$1"); do
        kill_tree "$child"
    done
    kill "$1" 2>/dev/null || true
}
stop_toolchain_build() { kill_tree "$toolchain_pid"; }
trap stop_toolchain_build EXIT

"$top/scripts/prepare_test_env.sh"
"$top/scripts/build.sh" -DKESTROVA_WERROR=ON
ctest --test-dir "$build_dir" --output-on-failure --timeout 1800
echo "Linux suite done after $(( $(date +%s) - started )) s"

if ! wait "$toolchain_pid"; then
    echo "The Windows toolchain could not be built; the end of its log:" >&2
    tail -n 60 "$toolchain_log" >&2
    exit 1
fi
rm -f "$toolchain_log"
trap - EXIT

# The same program for 64-bit Windows, its Windows behaviour under Wine, and its installer.
"$top/scripts/windows/test.sh"
echo "Whole suite done after $(( $(date +%s) - started )) s"
