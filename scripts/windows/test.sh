#!/usr/bin/env bash
# The Windows half of the test suite: builds the toolchain if needed, cross-builds the program,
# its tests and the installer, and runs the tests as Windows programs under Wine on a virtual X
# screen (the window and installer tests need one; the rest run offscreen).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${KESTROVA_WINDOWS_BUILD_DIR:-$top/build-windows}
started=$(date +%s)

"$top/scripts/windows/install_deps.sh"
KESTROVA_WINDOWS_PREFIX=$("$top/scripts/windows/toolchain.sh")
export KESTROVA_WINDOWS_PREFIX
echo "Windows toolchain ready after $(( $(date +%s) - started )) s: $KESTROVA_WINDOWS_PREFIX"
KESTROVA_WINDOWS_BUILD_DIR=$build_dir "$top/scripts/windows/build.sh"
echo "Windows build done after $(( $(date +%s) - started )) s"

# Wine's services are started afresh on the tests' X screen, before ctest runs anything, and
# ended with it (see wine_run.sh).
wine_run=$top/scripts/windows/wine_run.sh
"$wine_run" --stop
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" cmd /c exit 0 </dev/null >/dev/null 2>&1
    status=0
    ctest --test-dir "$2" --output-on-failure --timeout 900 || status=$?
    "$1" --stop
    exit $status' test.sh "$wine_run" "$build_dir"
echo "Windows tests done after $(( $(date +%s) - started )) s"
