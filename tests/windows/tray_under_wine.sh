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
add_fake "$fake_program" "$work/fakes" wsl "[
  {\"arguments\":\"-l -q\",\"standard_output_hex\":\"$(hex 'Ubuntu-22.04\r\n')\"},
  {\"arguments\":\"--list --verbose\",\"standard_output_hex\":\"$(hex '  NAME            STATE           VERSION\r\n* Ubuntu-22.04    Running         2\r\n')\"},
  {\"exit_code\":1}]"
add_fake "$fake_program" "$work/fakes" docker "[
  {\"arguments\":\"--version\",\"standard_output_hex\":\"$(hex 'Docker version 27.3.1, build ce12230\n')\"},
  {\"arguments\":\"version\",\"standard_output_hex\":\"$(hex 'Client:\n Version: 27.3.1\n\nServer: Docker Desktop\n')\"},
  {\"exit_code\":1}]"

# The tray comes first and Wine's services after it, on this screen.
"$wine_run" --stop
start_virtual_screen
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x303030 >/dev/null 2>&1 &
tray_pid=$!
tray=
for _ in $(seq 1 50); do
    tray=$(xdotool search --classname '^trayer$' 2>/dev/null | head -n1 || true)
    [ -n "$tray" ] && break
    sleep 0.1
done
[ -n "$tray" ] || fail "trayer showed no window"
# The windows inside the tray: the docked icons.
docked() { xwininfo -tree -id "$tray" | sed -n 's/^ \+\(0x[0-9a-f]\+\) .*/\1/p'; }
before=$(docked | wc -l)
echo "tray host window: $tray ($before windows inside before the program started)"

export KESTROVA_WINE_SEARCH_PATH
KESTROVA_WINE_SEARCH_PATH=$(windows_path "$work/fakes")
"$wine_run" "$agent" --hidden >"$work/agent.log" 2>&1 &
agent_pid=$!

after=$before
for _ in $(seq 1 300); do
    after=$(docked | wc -l)
    [ "$after" -gt "$before" ] && break
    sleep 0.2
done
echo "windows inside the tray host now:"
xwininfo -tree -id "$tray" | sed -n '/child/,$p'
[ "$after" -gt "$before" ] || fail "no icon docked into the tray within 60 s"
sleep 2  # let the icon paint before the screenshot
screenshot "$shot"
echo "the tray icon docked into the tray host"
