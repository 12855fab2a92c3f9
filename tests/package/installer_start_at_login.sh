#!/usr/bin/env bash
# The Windows installer's start-at-login choice under Wine, with a stand-in program (the
# registry work does not need the real one): a silent install leaves it off; /STARTATLOGIN
# writes the installing user's Run value with the program's path and the hidden flag; the
# uninstaller removes it. Needs makensis and Wine (scripts/windows/install_deps.sh).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for tool in makensis /usr/lib/wine/wine64 wineserver; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
wine() { /usr/lib/wine/wine64 "$@" </dev/null; }

mkdir "$work/stage"
echo "stand-in" >"$work/stage/kestrova-agent.exe"
echo 'Delete "$INSTDIR\kestrova-agent.exe"' >"$work/files.nsh"
makensis -V2 -DVERSION=0.0.0 -DSTAGE="$work/stage" -DFILELIST="$work/files.nsh" \
    -DOUTFILE="$work/kestrova-agent-setup.exe" "$top/packaging/windows/installer.nsi"

run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
folder="$WINEPREFIX/drive_c/Program Files/Kestrova Compute Agent"
# The value's line, or nothing when there is no such value.
run_value() {
    local out
    if out=$(wine reg query "$run_key" /v "Kestrova Compute Agent" 2>/dev/null); then
        tr -d '\r' <<<"$out"
    fi
}
uninstall() {
    # The uninstaller runs from a copy of itself; its end is judged by the folder going.
    wine "$folder/uninstall.exe" /S || true
    for _ in $(seq 1 150); do
        [ -e "$folder" ] || return 0
        sleep 0.2
    done
    fail "the uninstaller did not finish"
}

wine "$work/kestrova-agent-setup.exe" /S
[ -f "$folder/kestrova-agent.exe" ] || fail "not installed"
[ -z "$(run_value)" ] || fail "a plain install chose start at login: $(run_value)"
uninstall

wine "$work/kestrova-agent-setup.exe" /S /STARTATLOGIN
expected='"C:\Program Files\Kestrova Compute Agent\kestrova-agent.exe" --hidden'
value=$(run_value)
echo "$value"
grep -qF "REG_SZ    $expected" <<<"$value" || fail "Run value missing or wrong"
uninstall
[ -z "$(run_value)" ] || fail "the uninstaller left the Run value: $(run_value)"
echo "start at login: off by default, written on request, removed by the uninstaller"
