#!/usr/bin/env bash
# Proves the packages scripts/package.sh built work from an installed tree:
# every .deb unpacked into a throw-away root, every program and library there
# resolved by ldd with no library path of our own, every program that can
# start without a desktop started from there, the desktop entries and icons,
# and lintian on the packages (errors fail, warnings are listed).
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

echo "== desktop"
# Every menu entry valid, its icon in the hicolor theme at every size (each
# PNG really that size, read from its header with od) and as SVG, its program in
# usr/bin; then the relay started the way its entry starts it (--home), in
# the folder it makes and where it reads its zelkosvr.ini.
entries=("$root"/usr/share/applications/*.desktop)
[ -e "${entries[0]}" ] || { echo "FAIL no desktop entries in usr/share/applications"; failed=1; entries=(); }
icon_sizes=(16 22 24 32 48 64 128 256)
png_size() {  # png_size FILE: "WIDTHxHEIGHT" from the PNG header, or nothing
  local head
  head=$(od -An -v -tu1 -N24 "$1" | tr -s ' \n' ' ')
  # The signature, then the first chunk, which must be IHDR.
  set -- $head
  [ "$#" -eq 24 ] && [ "$1 $2 $3 $4 $5 $6 $7 $8" = "137 80 78 71 13 10 26 10" ] &&
    [ "${13} ${14} ${15} ${16}" = "73 72 68 82" ] || return 0
  echo "$(( ${17} << 24 | ${18} << 16 | ${19} << 8 | ${20} ))x$(( ${21} << 24 | ${22} << 16 | ${23} << 8 | ${24} ))"
}
for entry in "${entries[@]}"; do
  name=${entry#"$root"}
  if command -v desktop-file-validate >/dev/null; then
    report=$(desktop-file-validate "$entry" 2>&1 || true)
    # Hints are advice (the phone is in two main categories on purpose).
    if grep -qE '(error|warning):' <<<"$report"; then
      echo "FAIL $name:"; sed 's/^/     /' <<<"$report"; failed=1
    else
      echo "ok   desktop-file-validate $name"
      grep 'hint:' <<<"$report" | sed "s|^$root||; s/^/     /" || true
    fi
  else
    echo "FAIL desktop-file-validate not installed (desktop-file-utils)"; failed=1
  fi
  icon=$(sed -n 's/^Icon=//p' "$entry")
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -n "$icon" ] || { echo "FAIL $name: no Icon="; failed=1; }
  [ -n "$program" ] || { echo "FAIL $name: no Exec="; failed=1; }
  if [ -x "$bin/$program" ]; then
    echo "ok   $name runs /usr/bin/$program"
  else
    echo "FAIL $name: Exec=$program is not in /usr/bin"; failed=1
  fi
  hicolor=$root/usr/share/icons/hicolor
  missing=()
  for size in "${icon_sizes[@]}"; do
    png=$hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
      missing+=("${size}x${size}/apps/$icon.png")
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
      missing+=("${size}x${size}/apps/$icon.png is $(png_size "$png")")
    fi
  done
  [ -f "$hicolor/scalable/apps/$icon.svg" ] || missing+=("scalable/apps/$icon.svg")
  if [ ${#missing[@]} -eq 0 ]; then
    echo "ok   icon $icon: ${icon_sizes[*]} px and SVG"
  else
    echo "FAIL icon $icon:"; printf '     %s\n' "${missing[@]}"; failed=1
  fi
done
xdg=$root/xdg
mkdir -p "$xdg/zelkosvr"
home_port=$((30000 + ($$ + 1) % 20000))
echo "127 0 0 1 $home_port 1" >"$xdg/zelkosvr/zelkosvr.ini"
run "zelkosvr --headless --home (SIGTERM)" sh -c \
  "XDG_DATA_HOME='$xdg' '$bin/zelkosvr' --headless --home >'$root/home-out' & pid=\$!; sleep 1;
   kill -TERM \$pid || exit 1; wait \$pid && grep -q 'listening on 127.0.0.1 port $home_port' '$root/home-out'"
# A folder that cannot be made ends the program at once, naming the folder.
: >"$root/not-a-folder"
if (cd "$work" && env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$root/not-a-folder" \
      "$bin/zelkotest" --home) >"$root/out" 2>&1; then
  echo "FAIL zelkotest --home with an impossible folder ended with status 0"; failed=1
elif grep -q "not-a-folder/zelkotest" "$root/out"; then
  echo "ok   zelkotest --home with an impossible folder: $(sed "s|$root||" "$root/out")"
else
  echo "FAIL zelkotest --home with an impossible folder:"; sed 's/^/     /' "$root/out"; failed=1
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
