#!/usr/bin/env bash
# Runs a command with a real Secret Service of its own: a private D-Bus session bus with an
# unlocked GNOME Keyring on it, whose keyrings live under a throw-away home. HOME and the XDG
# folders point there too, so the command can scan that home for what was left in files.
# Usage: with_secret_service.sh COMMAND [ARGUMENTS...]
set -euo pipefail
if [ -z "${KESTROVA_SECRET_SERVICE_BUS:-}" ]; then
    for tool in dbus-run-session gnome-keyring-daemon; do
        command -v "$tool" >/dev/null ||
            { echo "$tool is missing: run scripts/install_deps.sh" >&2; exit 1; }
    done
    home=$(mktemp -d /tmp/kestrova-keyring-home.XXXXXX)
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
    # Not exec: the trap removes the home after the bus and the keyring are gone.
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" KESTROVA_SECRET_SERVICE_BUS=1 \
        dbus-run-session -- "$0" "$@"
    exit
fi
# A login keyring made and unlocked with a throw-away password, as a desktop login would.
printf 'kestrova-test-keyring' |
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
exec "$@"
