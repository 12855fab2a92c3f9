#!/usr/bin/env bash
# Benchmark (not a test): the longest time the window's UI thread goes without answering during
# each slow flow (a stalled sign-in, a slow nvidia-smi, a stalled geolocation service, Stop with
# a tunnel being restarted); target: at most 50 ms for every flow.
# Usage: bench/ui_stall.sh [runs]   (after ./scripts/prepare_test_env.sh and a build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
runs=${1:-3}

cmake --build "$build_dir" --target kestrova-ui-stall-bench >/dev/null
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build_dir/bench/kestrova-ui-stall-bench" "$runs" 2>/dev/null | grep -E "longest UI gap|flows over"
