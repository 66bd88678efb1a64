#!/usr/bin/env bash
# Proves the packages scripts/package.sh built work from an installed tree:
# every .deb unpacked into a throw-away root, every program and library there
# resolved by ldd with no library path of our own, every program that can
# start without a desktop started from there, and lintian on the packages
# (errors fail, warnings are listed).
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build/package/*.deb)
[ -e "${debs[0]}" ] || { echo "no packages in build/package: run scripts/package.sh" >&2; exit 1; }

root=$(mktemp -d /tmp/zelko-packages-XXXXXX)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
bin=$root/usr/bin
failed=0

echo "== ldd"
for file in "$bin"/* "$root"/usr/lib/zelko/*.so.*; do
  [ -L "$file" ] && continue
  missing=$(LD_LIBRARY_PATH= ldd "$file" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    echo "FAIL ${file#"$root"}:"; echo "$missing"; failed=1
  else
    echo "ok   ${file#"$root"}"
  fi
done

echo "== start"
work=$root/work
mkdir "$work"
run() {  # run NAME COMMAND...: the command must end with status 0
  local name=$1; shift
  if (cd "$work" && env -u LD_LIBRARY_PATH "$@") >"$root/out" 2>&1; then
    echo "ok   $name"
  else
    echo "FAIL $name:"; sed 's/^/     /' "$root/out"; failed=1
  fi
}
run "zelko-ogg --help" "$bin/zelko-ogg" --help
run "zelko-ogg --version" "$bin/zelko-ogg" --version
run "zelkotest --help" "$bin/zelkotest" --help
# The headless phone quits at the end of its input.
run "zelko-phone (no input)" sh -c "'$bin/zelko-phone' </dev/null"
# The headless relay listens on the loopback address its zelkosvr.ini names
# (address, port, auto start) until SIGTERM, then ends with status 0; it must
# still be running when the signal comes.
echo "127 0 0 1 $((30000 + $$ % 20000)) 1" >"$work/zelkosvr.ini"
run "zelkosvr --headless (SIGTERM)" sh -c \
  "'$bin/zelkosvr' --headless & pid=\$!; sleep 1; kill -TERM \$pid || exit 1; wait \$pid"
# The windowed phone has no options: ldd above is its check.

# The help page is where the installed phone looks for it.
if [ -f "$root/usr/share/zelko/zelko-help.html" ]; then
  echo "ok   /usr/share/zelko/zelko-help.html"
else
  echo "FAIL /usr/share/zelko/zelko-help.html missing"; failed=1
fi

echo "== man"
# Every installed program has its page; the pages render without warnings
# and name the installed programs' options.
man1=$root/usr/share/man/man1
for program in "$bin"/*; do
  name=$(basename "$program")
  if [ -f "$man1/$name.1.gz" ]; then
    echo "ok   /usr/share/man/man1/$name.1.gz"
  else
    echo "FAIL /usr/share/man/man1/$name.1.gz missing"; failed=1
  fi
done
if out=$(env -u LD_LIBRARY_PATH packaging/man/check-man-pages.sh "$man1" "$bin/zelko-ogg" \
  "$bin/zelkotest" 2>&1); then
  echo "ok   $out"
else
  echo "$out"; failed=1
fi

if command -v lintian >/dev/null; then
  echo "== lintian"
  # --tag-display-limit 0: every finding, not the first few of each kind.
  findings=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 || true)
  [ -n "$findings" ] && echo "$findings"
  if grep -q '^E: ' <<<"$findings"; then echo "FAIL lintian errors"; failed=1; fi
  echo "lintian: $(grep -c '^E: ' <<<"$findings" || true) errors, $(grep -c '^W: ' <<<"$findings" || true) warnings"
else
  echo "== lintian not installed: skipped"
fi

[ "$failed" -eq 0 ] && echo "packages: all checks passed"
exit "$failed"
