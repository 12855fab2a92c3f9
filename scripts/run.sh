#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent's window.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}

"$top/scripts/install_deps.sh"
"$top/scripts/build.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session here: give the window a virtual screen of its own.
    echo "No display found; running the window on a virtual X screen (xvfb-run)."
    exec xvfb-run -a -s "-screen 0 1280x900x24" "$build_dir/kestrova-agent"
fi
exec "$build_dir/kestrova-agent"
