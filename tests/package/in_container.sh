#!/usr/bin/env bash
# The package test's part inside the clean container (run by package_test.sh).
#   in_container.sh install PACKAGE  installs it and the test tools, checks PATH and the desktop
#                                    entry, then opens the window as an ordinary account
#   in_container.sh open-window      (under xvfb-run) starts the agent and reads its window title
set -euo pipefail

since() { echo "   ($(($(date +%s) - $1)) s)"; }

# A throwaway container needs no fsync after every file dpkg unpacks; it is much quicker without.
apt_install() {
    apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "$@"
}

open_window() {
    kestrova-agent >/tmp/agent.log 2>&1 &
    local agent=$!
    local window name
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$TITLE\$" | head -n 1) || true
    name=$( [ -n "$window" ] && xdotool getwindowname "$window" || true)
    kill "$agent" 2>/dev/null || true
    echo "-- window title: $name"
    if [ "$name" != "$TITLE" ]; then
        cat /tmp/agent.log
        return 1
    fi
}

install() {
    local package=$1 t
    t=$(date +%s)
    apt-get update -qq
    # As an owner installs it, but without recommends: the Depends alone must be enough.
    apt_install "$package" >/tmp/install.log 2>&1 ||
        { cat /tmp/install.log; return 1; }
    echo "-- package installed"; since "$t"

    t=$(date +%s)
    apt_install xvfb xauth xdotool desktop-file-utils >/tmp/tools.log 2>&1 ||
        { cat /tmp/tools.log; return 1; }
    echo "-- test tools installed"; since "$t"

    [ "$(command -v kestrova-agent)" = /usr/bin/kestrova-agent ]
    echo "-- on PATH: $(command -v kestrova-agent)"
    desktop-file-validate /usr/share/applications/kestrova-agent.desktop
    echo "-- desktop entry valid"

    t=$(date +%s)
    useradd -m owner
    runuser -u owner -- env TITLE="$TITLE" \
        xvfb-run -a -s "-screen 0 1280x900x24" /test/in_container.sh open-window
    since "$t"
}

case "${1:-}" in
    install) install "$2" ;;
    open-window) open_window ;;
    *) echo "usage: in_container.sh install PACKAGE | open-window" >&2; exit 2 ;;
esac
