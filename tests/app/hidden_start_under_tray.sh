#!/usr/bin/env bash
# The real program started as login starts it, with a real tray host on a virtual X screen
# (run through tests/agent/under_tray_host.sh): `--hidden` shows no window; a second start shows
# the running copy's window. The user's folders are temporary.
# Usage: hidden_start_under_tray.sh PROGRAM
set -euo pipefail
program=$1
home=$(mktemp -d)
agent_pid=
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
visible_window() { xdotool search --onlyvisible --name '^Kestrova Compute Agent$' 2>/dev/null | head -n1; }

"$program" --hidden >"$home/first.log" 2>&1 &
agent_pid=$!
# Started once the copy holds its lock; then the window has had time to appear if it would.
for _ in $(seq 1 100); do
    find "$home/data" -name '*.lock' 2>/dev/null | grep -q . && break
    sleep 0.1
done
find "$home/data" -name '*.lock' | grep -q . || fail "the program did not start: $(cat "$home/first.log")"
sleep 3
kill -0 "$agent_pid" 2>/dev/null || fail "the hidden program ended: $(cat "$home/first.log")"
[ -z "$(visible_window)" ] || fail "a hidden start showed the window"

"$program" || fail "the second start failed"
for _ in $(seq 1 100); do
    [ -n "$(visible_window)" ] && break
    sleep 0.2
done
[ -n "$(visible_window)" ] || fail "a second start did not show the hidden window"
echo "hidden at login, shown by a second start"
