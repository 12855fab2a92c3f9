#!/usr/bin/env bash
# Installs what is missing, starts the real parts the tests use, builds with warnings as errors
# and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}

"$top/scripts/install_deps.sh"
"$top/scripts/prepare_test_env.sh"
"$top/scripts/build.sh" -DKESTROVA_WERROR=ON
ctest --test-dir "$build_dir" --output-on-failure --timeout 1800
