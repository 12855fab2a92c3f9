#!/usr/bin/env bash
# Configures and builds everything (program, development backend, tests) into build/.
# Extra arguments go to CMake's configure step, e.g. -DKESTROVA_WERROR=ON.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel
