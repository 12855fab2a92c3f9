#!/usr/bin/env bash
# One running copy per user of kestrova-agent.exe under Wine: a second start leaves a request for
# the running copy, which takes it, opens no window of its own and ends with status 0; once the
# running copy is killed, its lock in the user's local data folder is taken over by the next start.
# Usage: single_copy_under_wine.sh AGENT_EXE
set -euo pipefail
agent=$1
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill -9 "$pid" 2>/dev/null || true
    done
    stop_virtual_screen
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$wine_run" --stop
start_virtual_screen
prefix=${KESTROVA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-windows/wineprefix}
local_data=$(ls -d "$prefix"/drive_c/users/"$(id -un)"/[Aa]pp[Dd]ata/[Ll]ocal 2>/dev/null || true)
[ -n "$local_data" ] || local_data="$prefix/drive_c/users/$(id -un)/AppData/Local"
folder=$local_data/kestrova-agent
request=$folder/show-window.request

visible_windows() {
    xdotool search --onlyvisible --name '^Kestrova Compute Agent$' 2>/dev/null | wc -l
}

"$wine_run" "$agent" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for_window "Kestrova Compute Agent" 90 >/dev/null || fail "the first copy showed no window"
[ -s "$folder/kestrova-agent.lock" ] || fail "no lock in $folder"

# Held still, the first copy cannot take the request, which shows that one was left.
kill -STOP "$first"
status=0
timeout 60 "$wine_run" "$agent" >"$work/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with status $status"
[ -f "$request" ] || fail "the second copy left no request"
kill -CONT "$first"
for _ in $(seq 1 100); do
    [ -f "$request" ] || break
    sleep 0.2
done
[ ! -f "$request" ] || fail "the running copy did not take the request"
kill -0 "$first" 2>/dev/null || fail "the running copy ended"
[ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows instead of one"
echo "second start handed over to the running copy and ended with status 0"

# A killed copy leaves its lock; the next start takes it over and shows its window.
kill -9 "$first"
wait "$first" 2>/dev/null || true
for _ in $(seq 1 50); do
    [ "$(visible_windows)" -eq 0 ] && break
    sleep 0.2
done
[ -s "$folder/kestrova-agent.lock" ] || fail "the killed copy left no lock behind"
"$wine_run" "$agent" >"$work/third.log" 2>&1 &
third=$!
pids+=("$third")
wait_for_window "Kestrova Compute Agent" 90 >/dev/null || fail "no window after a killed copy"
sleep 2
kill -0 "$third" 2>/dev/null || fail "the start after a killed copy ended"
echo "the lock of a killed copy was taken over"
