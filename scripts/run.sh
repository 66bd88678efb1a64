#!/usr/bin/env bash
# Sets up, builds and runs the main job. Until the phone program exists this
# is the transport demonstration, which needs no display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default --target transport_demo
exec build/default/tools/transport_demo
