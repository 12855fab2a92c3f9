#!/usr/bin/env bash
# Installs what is missing, builds, starts the development backend and runs the agent's window.
# The backend is stopped again when the window closes.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KESTROVA_BUILD_DIR:-$top/build}

"$top/scripts/install_deps.sh"
"$top/scripts/build.sh"

# The agent always talks to http://127.0.0.1:8000/api; the development backend stands in there.
backend_port=8000
backend_url="http://127.0.0.1:$backend_port"
backend_answers() { curl -s -o /dev/null --max-time 1 "$backend_url/admin/"; }

if backend_answers; then
    echo "A backend already answers on port $backend_port; the agent will use it."
else
    "$build_dir/kestrova-devbackend" --port "$backend_port" &
    backend_pid=$!
    stop_backend() {
        kill "$backend_pid" 2>/dev/null || true
        wait "$backend_pid" 2>/dev/null || true
    }
    trap stop_backend EXIT
    trap 'exit 130' INT TERM
    # Start the window only once the backend answers.
    for _ in $(seq 1 100); do
        backend_answers && break
        if ! kill -0 "$backend_pid" 2>/dev/null; then
            echo "The development backend could not start (is port $backend_port in use?)." >&2
            exit 1
        fi
        sleep 0.1
    done
    if ! backend_answers; then
        echo "The development backend does not answer on port $backend_port." >&2
        exit 1
    fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session here: give the window a virtual screen of its own.
    echo "No display found; running the window on a virtual X screen (xvfb-run)."
    xvfb-run -a -s "-screen 0 1280x900x24" "$build_dir/kestrova-agent"
else
    "$build_dir/kestrova-agent"
fi
