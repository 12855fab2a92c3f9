#!/usr/bin/env bash
# Benchmark (not a test): one session start by the agent's host toolkit (build_session_image,
# launch_container, start_relay_tunnel) against the same docker and ssh commands run by a plain
# shell script, on the real Docker engine and a local relay sshd. Prints the median of each and
# their ratio; the target is a ratio of at most 1.05.
# Usage: bench/session_start.sh [runs]   (after ./scripts/prepare_test_env.sh and a build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
runs=${1:-7}

cmake --build "$build_dir" --target kestrova-session-bench >/dev/null
# The docker build output of both sides goes to the null device; the results come on stderr.
"$build_dir/bench/kestrova-session-bench" "$runs" "$top/bench/plain_session_start.sh" >/dev/null
