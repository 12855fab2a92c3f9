#!/usr/bin/env bash
# Benchmark (not a test): time from start to the first shown window and idle resident memory of
# kestrova-agent against two yardsticks built by the same CMake, as medians over several runs, and
# their ratios: a bare Qt Widgets window (target: both <= 1.3), and a plain window with the
# agent's controls and texts and no logic (target: both <= 1.10). Builds nothing: run
# ./scripts/build.sh first.
# Usage: bench/startup_and_memory.sh [runs]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}
runs=${1:-7}
idle_seconds=3

if ! command -v Xvfb >/dev/null; then
    echo "needs Xvfb (Debian package xvfb)" >&2
    exit 1
fi
for program in kestrova-agent bare-qt-window plain-agent-window kestrova-window-map-watch; do
    [ -x "$build_dir/$program" ] || { echo "missing $build_dir/$program: build first" >&2; exit 1; }
done

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do
    [ -S "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done

now_ms() { date +%s%3N; }

# Prints "<milliseconds to the first mapped window> <idle RSS in KiB>" for one run, or nothing
# when the run failed: no window in time, or the program ended before its memory was read (then
# its /proc entry is gone, or left without memory figures while it is a zombie). The map is seen
# by a watcher that waits for the X server's event, so the timing adds no work beside the program.
measure() {
    local program=$1 title=$2 start pid shown="" rss="" listening mapped_at=""
    coproc watcher { "$build_dir/kestrova-window-map-watch" "$title" 15000; }
    read -r listening <&"${watcher[0]}" || true
    start=$(now_ms)
    "$build_dir/$program" >/dev/null 2>&1 &
    pid=$!
    read -r mapped_at <&"${watcher[0]}" || true
    wait "$watcher_PID" 2>/dev/null || true
    if [ "$listening" = watching ] && [ -n "$mapped_at" ]; then
        shown=$((mapped_at - start))
    fi
    if [ -n "$shown" ]; then
        sleep "$idle_seconds"
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ -n "$shown" ] && [ -n "$rss" ]; then
        echo "$shown $rss"
    fi
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

title_of() {
    case $1 in
        bare-qt-window) echo "Bare Qt window" ;;
        plain-agent-window) echo "Plain agent window" ;;
        *) echo "Kestrova Compute Agent" ;;
    esac
}
programs=(kestrova-agent bare-qt-window plain-agent-window)

# The programs take turns, so that a change in the machine's load weighs on both alike. A
# failed run is left out and made up for, up to as many failures as runs asked for.
declare -A start_ms rss_kib results failed
for program in "${programs[@]}"; do
    results[$program]=""
    failed[$program]=0
done
for _ in $(seq "$runs"); do
    for program in "${programs[@]}"; do
        while [ "${failed[$program]}" -le "$runs" ]; do
            result=$(measure "$program" "$(title_of "$program")")
            if [ -n "$result" ]; then
                results[$program]+="$result"$'\n'
                break
            fi
            failed[$program]=$((failed[$program] + 1))
            echo "$program: a run failed (no window, or it ended before it was measured)" >&2
        done
    done
done
for program in "${programs[@]}"; do
    measured=$(printf '%s' "${results[$program]}" | grep -c . || true)
    if [ "$measured" -eq 0 ]; then
        echo "$program: no run could be measured" >&2
        exit 1
    fi
    start_ms[$program]=$(printf '%s' "${results[$program]}" | awk '{print $1}' | median)
    rss_kib[$program]=$(printf '%s' "${results[$program]}" | awk '{print $2}' | median)
    printf '%-18s start-to-window %6s ms   idle RSS %7s KiB   (median of %d)\n' \
        "$program" "${start_ms[$program]}" "${rss_kib[$program]}" "$measured"
done

ratios() {
    awk -v a="${start_ms[kestrova-agent]}" -v b="${start_ms[$1]}" \
        -v c="${rss_kib[kestrova-agent]}" -v d="${rss_kib[$1]}" -v name="$1" -v target="$2" 'BEGIN {
        printf "against %-18s ratio start-to-window %.2f   ratio idle RSS %.2f   (target <= %s each)\n",
            name, a / b, c / d, target }'
}
ratios bare-qt-window 1.30
ratios plain-agent-window 1.10
