#!/usr/bin/env bash
# kestrova-agent.exe under Wine with Qt's windows platform plugin on a virtual X screen: its
# window appears with its title, and the start-up readiness check, run against fake wsl.exe and
# docker.exe, finds everything in place. A screenshot is kept in the build folder.
# Usage: window_under_wine.sh AGENT_EXE FAKE_PROGRAM_EXE SCREENSHOT.png
set -euo pipefail
agent=$1
fake_program=$2
shot=$3
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"

work=$(mktemp -d)
agent_pid=
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    stop_virtual_screen
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/fakes"
add_ready_machine_fakes "$fake_program" "$work/fakes"

# Wine's services left running without a screen, as a build leaves them, must not hide the window.
"$wine_run" --stop
env -u DISPLAY "$wine_run" cmd /c exit 0 </dev/null >/dev/null 2>&1
start_virtual_screen
export KESTROVA_WINE_SEARCH_PATH
KESTROVA_WINE_SEARCH_PATH=$(windows_path "$work/fakes")
"$wine_run" "$agent" >"$work/agent.log" 2>&1 &
agent_pid=$!

status=0
if window=$(wait_for_window "Kestrova Compute Agent" 60); then
    echo "window: 'Kestrova Compute Agent' ($window)"
else
    echo "FAIL: no window titled 'Kestrova Compute Agent' within 60 s" >&2
    status=1
fi
# The window's own log and labels are not readable from outside, and a GUI program's standard
# output reaches nothing under Wine: the check is judged by the calls the fakes received and by
# the colours of the screenshot (the status labels are green for "[SUCCESS]", red for "[ERROR]").
for _ in $(seq 1 150); do
    grep -qx "version" "$work/fakes/docker.exe.calls" 2>/dev/null && break
    sleep 0.2
done
sleep 2  # let the labels repaint before the screenshot
screenshot "$shot"
for call in "wsl.exe:-l -q" "docker.exe:--version" "docker.exe:version"; do
    program=${call%%:*}
    if ! grep -qxF -e "${call#*:}" "$work/fakes/$program.calls" 2>/dev/null; then
        echo "FAIL: $program was not run with '${call#*:}'" >&2
        status=1
    fi
done
read -r greenish reddish < <(/usr/bin/convert "$shot" -depth 8 txt:- | awk '
    NR > 1 { split($2, c, /[(),]/); r = c[2]; g = c[3]; b = c[4]
             if (g - r > 20 && g - b > 20) green++
             if (r - g > 40 && r - b > 40) red++ }
    END { print green + 0, red + 0 }')
echo "green-tinted pixels: $greenish, red-tinted pixels: $reddish"
if [ "$greenish" -lt 200 ] || [ "$reddish" -ne 0 ]; then
    echo "FAIL: the status labels do not all show success" >&2
    status=1
fi
exit $status
