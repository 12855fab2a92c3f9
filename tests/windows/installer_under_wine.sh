#!/usr/bin/env bash
# The setup program under Wine, as an owner would use it silently: /S installs the program
# under Program Files with a Start-menu shortcut and an uninstall entry; the installed program
# opens its window without any help from the build (no WINEPATH); the uninstaller removes
# every file it installed, the shortcut, the entry and the folder.
# Usage: installer_under_wine.sh SETUP_EXE SCREENSHOT.png
set -euo pipefail
setup=$1
shot=$2
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"

# A Wine prefix of its own, so that nothing from another test or an earlier run is found.
export KESTROVA_WINEPREFIX
KESTROVA_WINEPREFIX=$(mktemp -d)/prefix
agent_pid=
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
    stop_virtual_screen
    WINEPREFIX=$KESTROVA_WINEPREFIX wineserver -k 2>/dev/null || true
    rm -rf "$(dirname "$KESTROVA_WINEPREFIX")"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_virtual_screen
drive_c=$KESTROVA_WINEPREFIX/drive_c
folder="$drive_c/Program Files/Kestrova Compute Agent"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrova Compute Agent.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrovaComputeAgent'

started=$(date +%s)
"$wine_run" "$setup" /S
echo "silent install: $(( $(date +%s) - started )) s"
for file in kestrova-agent.exe uninstall.exe platforms/qwindows.dll Qt6Core.dll Qt6Gui.dll \
    Qt6Widgets.dll libcurl.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "$folder/$file" ] || fail "not installed: $file"
done
# QtKeychain, once the program uses it, comes with its licence notice.
if x86_64-w64-mingw32-objdump -p "$folder/kestrova-agent.exe" | grep -qi 'DLL Name: libqt6keychain.dll'; then
    for file in libqt6keychain.dll licences/QtKeychain.txt; do
        [ -f "$folder/$file" ] || fail "not installed: $file"
    done
fi
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
"$wine_run" reg query "$uninstall_key" /v DisplayName | grep -q "Kestrova Compute Agent" ||
    fail "no uninstall entry"
echo "installed files:"
(cd "$folder" && find . -type f | sort)

# The installed program alone: WINEPATH names nothing of the build.
(
    export WINEPREFIX=$KESTROVA_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    unset WINEPATH
    exec /usr/lib/wine/wine64 "C:\\Program Files\\Kestrova Compute Agent\\kestrova-agent.exe"
) >/dev/null 2>&1 &
agent_pid=$!
window=$(wait_for_window "Kestrova Compute Agent" 60) || fail "the installed program showed no window"
echo "installed program's window: $window"
sleep 1
screenshot "$shot"
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=
WINEPREFIX=$KESTROVA_WINEPREFIX wineserver -w 2>/dev/null || true

# The uninstaller copies itself away and runs from there, so its end is waited for here and
# its outcome is judged by what is left, not by the exit code of the copy that started it.
"$wine_run" "$folder/uninstall.exe" /S || echo "uninstaller's starter exited with $?"
for _ in $(seq 1 150); do
    [ -e "$folder" ] || break
    sleep 0.2
done
if [ -e "$folder" ]; then
    echo "left behind:" >&2
    find "$folder" >&2
    fail "the uninstaller left the program folder"
fi
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
if "$wine_run" reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstaller left the uninstall entry"
fi
echo "installed, started and uninstalled"
