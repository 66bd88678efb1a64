#!/usr/bin/env bash
# Builds the Debian packages zelko, zelko-relay and zelko-tester into
# build/package/ from a release build of their own (no tests, benchmarks or
# tools: only what the packages hold).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKO_TESTS=OFF -DZELKO_WEBRTC_CANCELLER=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target zelko zelko-phone zelko-ogg zelkosvr zelkotest \
  changelog-zelko changelog-zelko-relay changelog-zelko-tester man-pages desktop-icons
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
ls -1 "$dir"/*.deb
