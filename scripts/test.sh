#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default --parallel "$(nproc)" "$@"
