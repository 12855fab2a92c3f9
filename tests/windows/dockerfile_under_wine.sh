#!/usr/bin/env bash
# A program installed in a folder its user cannot write (Program Files for a standard user) still
# writes the session image's Dockerfile: into the user's local data folder. The platform tests'
# Dockerfile case runs under Wine from such a folder, made read-only by a read-only bind mount
# in a mount namespace of its own (the tests run as root, whom file modes do not stop). Wine's
# services run inside that namespace too, as they are the ones that create files.
# Usage: dockerfile_under_wine.sh HOST_PLATFORM_TESTS_EXE
set -euo pipefail
tests_exe=$1
source "$(dirname "${BASH_SOURCE[0]}")/wine_test_support.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install="$work/Program Files/Kestrova Compute Agent"
mkdir -p "$install"
cp "$tests_exe" "$install/"
program="$install/$(basename "$tests_exe")"

prefix=${KESTROVA_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-windows/wineprefix}
"$wine_run" --stop
local_data=$(ls -d "$prefix"/drive_c/users/"$(id -un)"/[Aa]pp[Dd]ata/[Ll]ocal 2>/dev/null || true)
[ -n "$local_data" ] || { echo "FAIL: no local data folder in $prefix" >&2; exit 1; }
dockerfile=$local_data/kestrova-agent/docker/session/Dockerfile
rm -f "$dockerfile"

status=0
unshare --mount --propagation private bash -c '
    set -euo pipefail
    mount --bind "$1" "$1"
    mount -o remount,bind,ro "$1"
    if touch "$1/probe" 2>/dev/null; then
        echo "FAIL: the install folder is writable" >&2
        exit 1
    fi
    # Without an application object the tests take the working folder for the program'"'"'s.
    cd "$1"
    status=0
    "$2" "$3" --gtest_filter=Platform.DockerfileOnDisk* || status=$?
    "$2" --stop
    exit $status' dockerfile_under_wine "$install" "$wine_run" "$(windows_path "$program")" ||
    status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the Dockerfile test failed in a read-only folder" >&2; exit 1; }
[ -s "$dockerfile" ] || { echo "FAIL: no Dockerfile at $dockerfile" >&2; exit 1; }
echo "Dockerfile written to the user's local data folder: $dockerfile"
