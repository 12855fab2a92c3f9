#!/usr/bin/env bash
# Starts the real parts that the tests run against; reuses whatever is already there.
# The relay's OpenSSH server is not started here: each test starts its own on a free port.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$top/scripts/start_docker_engine.sh"
"$top/scripts/make_base_image.sh"
