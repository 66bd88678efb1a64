#!/usr/bin/env bash
# Pictures of the phone's window: each page, then two windowed phones in a
# call (each alone and side by side), the relay's window and the connection
# tester's window, saved as PNG files under docs/screenshots (or the folder
# given). Runs the real windows under Xvfb with a CJK font.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target zelko-shots zelkosvr-shots \
  zelkotest-shots
out="${1:-docs/screenshots}"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  build/default/tools/zelko-shots "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  build/default/relay/zelkosvr-shots "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  build/default/tester/window/zelkotest-shots "$out"
