#!/usr/bin/env bash
# Makes sure a Docker engine answers: reuses one that does, otherwise starts dockerd in the
# background (its log in a file) and waits, bounded, until it answers.
set -euo pipefail

wait_seconds=90

engine_answers() {
    timeout 20 docker info >/dev/null 2>&1
}

if engine_answers; then
    echo "Docker engine: already running"
    exit 0
fi

as_root=()
log_file=/var/log/kestrova-dockerd.log
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
    log_file=${TMPDIR:-/tmp}/kestrova-dockerd.log
fi

echo "Docker engine: starting dockerd (log: $log_file)"
# setsid: the engine outlives this script and the test run that started it.
"${as_root[@]}" setsid dockerd </dev/null >>"$log_file" 2>&1 &

for _ in $(seq "$wait_seconds"); do
    if engine_answers; then
        echo "Docker engine: answering"
        exit 0
    fi
    sleep 1
done
echo "Docker engine: no answer after ${wait_seconds} s; the end of its log:" >&2
tail -n 40 "$log_file" >&2 || true
exit 1
