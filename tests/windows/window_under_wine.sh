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
add_fake "$fake_program" "$work/fakes" wsl "[
  {\"arguments\":\"-l -q\",\"standard_output_hex\":\"$(hex 'Ubuntu-22.04\r\n')\"},
  {\"arguments\":\"--list --verbose\",\"standard_output_hex\":\"$(hex '  NAME            STATE           VERSION\r\n* Ubuntu-22.04    Running         2\r\n')\"},
  {\"exit_code\":1}]"
add_fake "$fake_program" "$work/fakes" docker "[
  {\"arguments\":\"--version\",\"standard_output_hex\":\"$(hex 'Docker version 27.3.1, build ce12230\n')\"},
  {\"arguments\":\"version\",\"standard_output_hex\":\"$(hex 'Client:\n Version: 27.3.1\n\nServer: Docker Desktop\n')\"},
  {\"exit_code\":1}]"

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
for _ in $(seq 1 150); do
    grep -q "All prerequisites satisfied" "$work/agent.log" && break
    sleep 0.2
done
sleep 1  # let the labels repaint before the screenshot
screenshot "$shot"
echo "--- the agent's log"
cat "$work/agent.log"
echo "---"
for line in "[SUCCESS] Ubuntu detected using method 1" \
    "[SUCCESS] Docker installed: Docker version 27.3.1, build ce12230" \
    "[SUCCESS] Docker Desktop is fully running" "[SUCCESS] All prerequisites satisfied"; do
    if ! grep -qF "$line" "$work/agent.log"; then
        echo "FAIL: the log lacks: $line" >&2
        status=1
    fi
done
for program in wsl docker; do
    [ -s "$work/fakes/$program.exe.calls" ] || { echo "FAIL: $program.exe was never run" >&2; status=1; }
done
exit $status
