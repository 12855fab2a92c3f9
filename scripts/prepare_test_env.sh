#!/usr/bin/env bash
# Starts the real parts that the tests run against; reuses whatever is already there.
set -euo pipefail
