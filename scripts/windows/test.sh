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

# Wine's prefix and services are made before ctest runs anything (see wine_run.sh).
"$top/scripts/windows/wine_run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1
xvfb-run -a -s "-screen 0 1280x900x24" \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 900
echo "Windows tests done after $(( $(date +%s) - started )) s"
