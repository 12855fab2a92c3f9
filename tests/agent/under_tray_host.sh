#!/usr/bin/env bash
# Runs a window test on a virtual X screen whose tray is a real tray host (trayer).
# Usage: under_tray_host.sh TEST [TEST ARGUMENTS...]
set -euo pipefail
if [ -z "${KESTROVA_TRAY_SCREEN:-}" ]; then
    exec env KESTROVA_TRAY_SCREEN=1 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
command -v trayer >/dev/null || { echo "trayer is missing: run scripts/install_deps.sh" >&2; exit 1; }
trayer --edge top --align right --widthtype request --height 32 --SetDockType true &
tray_host=$!
trap 'kill "$tray_host" 2>/dev/null || true' EXIT
QT_QPA_PLATFORM=xcb "$@"
