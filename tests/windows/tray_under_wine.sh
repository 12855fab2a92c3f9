#!/usr/bin/env bash
# kestrova-agent.exe started hidden (as at login) under Wine on a virtual X screen with a real
# tray host (trayer): its tray icon docks into the tray, that is, Wine embeds a window of the
# program in trayer's window. A screenshot is kept in the build folder.
# Usage: tray_under_wine.sh AGENT_EXE FAKE_PROGRAM_EXE SCREENSHOT.png
set -euo pipefail
agent=$1
fake_program=$2
shot=$3
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"
command -v trayer >/dev/null || { echo "trayer is missing: run scripts/install_deps.sh" >&2; exit 1; }

work=$(mktemp -d)
agent_pid=
tray_pid=
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    "$wine_run" --stop || true
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
    stop_virtual_screen
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The readiness check at start finds everything in place, so the icon shows no warning.
mkdir -p "$work/fakes"
add_ready_machine_fakes "$fake_program" "$work/fakes"

# The tray comes first and Wine's services after it, on this screen.
"$wine_run" --stop
start_virtual_screen
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >/dev/null 2>&1 &
tray_pid=$!
# trayer's panel, the window icons dock into.
tray=
for _ in $(seq 1 50); do
    tray=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]\+\) "panel": ("panel" "trayer") .*/\1/p')
    [ -n "$tray" ] && break
    sleep 0.1
done
[ -n "$tray" ] || fail "trayer showed no panel"
# The windows Wine embeds in the panel: the docked icons of Windows programs.
docked_icon() {
    xwininfo -tree -id "$tray" | sed -n 's/^ *\(0x[0-9a-f]\+\) .*("explorer.exe" "explorer.exe").*/\1/p' |
        head -n1
}
[ -z "$(docked_icon)" ] || fail "an icon is docked before the program started"
echo "tray host panel: $tray"

export KESTROVA_WINE_SEARCH_PATH
KESTROVA_WINE_SEARCH_PATH=$(windows_path "$work/fakes")
"$wine_run" "$agent" --hidden >"$work/agent.log" 2>&1 &
agent_pid=$!

icon=
for _ in $(seq 1 300); do
    icon=$(docked_icon)
    [ -n "$icon" ] && break
    sleep 0.2
done
echo "the tray host panel now:"
xwininfo -tree -id "$tray" | sed -n '/child/,$p'
[ -n "$icon" ] || fail "no icon docked into the tray within 60 s"
sleep 2  # let the icon paint before the screenshot
screenshot "$shot"
# The icon is painted: its part of the screen is more than a flat background.
geometry=$(xwininfo -id "$icon" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')
colours=$(/usr/bin/convert "$shot" -crop "$geometry" +repage -format %k info:)
echo "docked icon $icon at $geometry: $colours colours"
[ "$colours" -ge 8 ] || fail "the docked icon shows no picture"
echo "the tray icon docked into the tray host"
