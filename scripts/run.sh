#!/usr/bin/env bash
# Sets up, builds and runs the main job. Without a display it is a
# demonstration call between two headless phones on 127.0.0.1 with the
# virtual sound device; it prints both phones' status lines and leaves the
# recordings of both directions in a folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target zelko-phone zelko-demo
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: a display is present, but the windowed phone is not built yet;" \
       "running the headless demonstration instead."
else
  echo "run.sh: no display: running the headless demonstration call."
fi
exec build/default/tools/zelko-demo build/default/phone/zelko-phone "$@"
