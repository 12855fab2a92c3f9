#!/usr/bin/env bash
# Runs a Windows program of the build under 64-bit Wine: the tests' emulator and the way a
# developer starts kestrova-agent.exe. The Wine prefix is the project's own (never ~/.wine), the
# DLLs come from the cross toolchain and MinGW, and Wine's own chatter is off.
# Environment: KESTROVA_WINDOWS_PREFIX (the toolchain folder; required),
# KESTROVA_WINDOWS_KEYCHAIN_PREFIX (the QtKeychain layer, which every program of the build loads;
# keychain_layer.sh prints it), KESTROVA_WINEPREFIX, KESTROVA_WINE_SEARCH_PATH (Windows folders
# put first on the program's PATH, ';'-separated).
# `wine_run.sh --stop` ends the prefix's Wine services and everything running in it.
set -euo pipefail
: "${KESTROVA_WINDOWS_PREFIX:?KESTROVA_WINDOWS_PREFIX names the Windows toolchain folder}"

export WINEPREFIX=${KESTROVA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: Wine would offer to download them, and nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
keychain=${KESTROVA_WINDOWS_KEYCHAIN_PREFIX:+Z:${KESTROVA_WINDOWS_KEYCHAIN_PREFIX//\//\\}\\bin;}
export WINEPATH="${KESTROVA_WINE_SEARCH_PATH:+$KESTROVA_WINE_SEARCH_PATH;}${keychain}Z:${KESTROVA_WINDOWS_PREFIX//\//\\}\\bin;Z:${gcc_dlls//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"

wine=/usr/lib/wine/wine64

stop_services() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    for _ in $(seq 100); do
        wineserver -k0 </dev/null >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "wine_run.sh: the Wine services in $WINEPREFIX did not end" >&2
    return 1
}

if [ "${1:-}" = --stop ]; then
    stop_services
    exit
fi

# Wine's services started with no X screen (as the build's test discovery starts them) leave
# every later window with none for as long as they run, so a caller that has a screen starts
# them afresh.
display_file=$WINEPREFIX/.kestrova-display
running=yes
wineserver -k0 </dev/null >/dev/null 2>&1 || running=no
if [ "$running" = yes ] && [ -n "${DISPLAY:-}" ] && [ ! -s "$display_file" ]; then
    stop_services
    running=no
fi

# A new prefix is made once, and Wine's background services are started with no inherited
# output, so that they never hold a caller's pipe open (ctest would wait for them forever).
# The lock's descriptor is closed for Wine's own processes, which would otherwise hold it forever.
if [ ! -f "$WINEPREFIX/system.reg" ] || [ "$running" = no ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 8
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init </dev/null >/dev/null 2>&1 8>&-
        fi
        wineserver -p </dev/null >/dev/null 2>&1 8>&- || true
        "$wine" wineboot </dev/null >/dev/null 2>&1 8>&-
        printf '%s' "${DISPLAY:-}" >"$display_file"
    ) 8>"$(dirname "$WINEPREFIX")/.wineprefix.lock"
fi

exec "$wine" "$@"
