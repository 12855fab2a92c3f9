#!/usr/bin/env bash
# Benchmark (not a test): from a booking on the development backend to the backend receiving
# mark started, with the time spent waiting for the next poll and the raw docker and ssh time
# measured apart, so the agent's own overhead shows (target: the 5 s poll plus at most 5 % over
# the raw commands).
# Usage: bench/agent_booking.sh [runs]   (after ./scripts/prepare_test_env.sh and a build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
runs=${1:-5}

cmake --build "$build_dir" --target kestrova-agent-booking-bench >/dev/null
"$build_dir/bench/kestrova-agent-booking-bench" "$runs" "$top/bench/plain_session_start.sh" >/dev/null
