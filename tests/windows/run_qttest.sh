#!/usr/bin/env bash
# Runs a QtTest program under Wine and prints its log. Without a console QtTest logs through
# OutputDebugString on Windows, which reaches no one here, so the log goes to a file instead.
# Usage: run_qttest.sh WINE_RUN TEST.exe [ARGUMENTS...]
set -uo pipefail
wine_run=$1
program=$2
shift 2
log=$(mktemp "${TMPDIR:-/tmp}/kestrova-qttest-XXXXXX")
"$wine_run" "$program" "$@" -o "Z:${log//\//\\},txt"
status=$?
cat "$log"
rm -f "$log"
exit $status
