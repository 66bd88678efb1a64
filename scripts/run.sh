#!/usr/bin/env bash
# Sets up, builds and runs the main job. On a desktop it starts the windowed
# phone in ~/zelko (where its zelko.ini lives). Without a display it runs a
# demonstration call between two headless phones on 127.0.0.1 with the
# virtual sound device, then a call between two more headless phones through
# a headless relay (zelkosvr), then a call from one more phone to a headless
# connection tester (zelkotest) that sends the phone's own sound and chat
# back; prints the phones' status lines and the relay's and the tester's log
# lines, and leaves the recordings in a folder it names; last, a video call
# between two processes with synthetic cameras, saving the last picture each
# side received.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/packages.sh
cmake --preset default >/dev/null
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  cmake --build --preset default --parallel "$(nproc)" --target zelko
  mkdir -p "$HOME/zelko"
  cd "$HOME/zelko"
  echo "run.sh: starting the windowed phone in $HOME/zelko (its zelko.ini is kept there)."
  exec "$root/build/default/phone/zelko"
fi
cmake --build --preset default --parallel "$(nproc)" --target zelko-phone zelkosvr zelkotest zelko-demo zelko-video-demo
echo "run.sh: no display: running the headless demonstration calls (direct, through the relay, to the tester), then a video call."
build/default/tools/zelko-demo build/default/phone/zelko-phone "$@" \
  --relay build/default/relay/zelkosvr --tester build/default/tester/zelkotest
exec build/default/tools/zelko-video-demo ${1:+"$1/video"}
