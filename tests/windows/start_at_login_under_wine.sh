#!/usr/bin/env bash
# The program's own start at login under Wine: switched on, the user's Run key holds the value
# "Kestrova Compute Agent" with the program's path in quotes and the hidden flag, as Windows
# itself reads it (reg query); switched off, the value is gone and another program's value stays.
# Usage: start_at_login_under_wine.sh START_AT_LOGIN_SWITCH_EXE
set -euo pipefail
switch=$1
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
value='Kestrova Compute Agent'
other='Kestrova Test Other Program'
program='C:\Program Files\Kestrova Compute Agent\kestrova-agent.exe'

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# The Run key's values as "name|type|data" lines.
run_values() {
    "$wine_run" reg query "$run_key" 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \(.*\S\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p'
}
cleanup() {
    "$wine_run" reg delete "$run_key" /v "$other" /f >/dev/null 2>&1 || true
    "$wine_run" reg delete "$run_key" /v "$value" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
cleanup
"$wine_run" reg add "$run_key" /v "$other" /t REG_SZ /d '"C:\Other\other.exe"' /f >/dev/null
run_values | grep -q "^$value|" && fail "the Run value is there before the test"

state=$("$wine_run" "$switch" on "$program" | tr -d '\r')
[ "$state" = enabled ] || fail "switching on read back '$state'"
echo "Run key after switching on:"
run_values
expected="$value|REG_SZ|\"$program\" --hidden"
run_values | grep -qxF -- "$expected" || fail "no value '$expected'"

state=$("$wine_run" "$switch" off | tr -d '\r')
[ "$state" = disabled ] || fail "switching off read back '$state'"
echo "Run key after switching off:"
run_values
run_values | grep -q "^$value|" && fail "the Run value is still there"
run_values | grep -qxF -- "$other|REG_SZ|\"C:\\Other\\other.exe\"" || fail "the other value went"
# Off when already off is no failure.
state=$("$wine_run" "$switch" off | tr -d '\r')
[ "$state" = disabled ] || fail "switching off again read back '$state'"
echo "switched on and off through the user's Run key"
