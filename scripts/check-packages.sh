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

echo "== service"
# The relay's unit, verified by systemd-analyze and then run: by systemd when
# it is PID 1 and we are root, otherwise by starting exactly its ExecStart in
# its WorkingDirectory (both read from the unit) as systemd would.
unit=$root/usr/lib/systemd/system/zelkosvr@.service
instance=check$$
unit_value() {  # unit_value KEY: the value of the unit's KEY= line
  sed -n "s/^$1=//p" "$unit" | tail -n 1
}
free_port() {  # a loopback port nobody listens on
  local port
  for port in $(seq $((30000 + $$ % 20000)) $((30050 + $$ % 20000))); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  return 1
}
accepts() {  # accepts PORT: a TCP connect to the loopback port succeeds within 5 s
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
shows() {  # shows FILE PATTERN: a line of FILE matches within 5 s
  for _ in $(seq 50); do
    grep -q "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}
if [ ! -f "$unit" ]; then
  echo "FAIL ${unit#"$root"} missing"; failed=1
else
  exec_start=$(unit_value ExecStart)
  program=${exec_start%% *}
  read -ra arguments <<<"${exec_start#"$program"}"
  work_dir=$(unit_value WorkingDirectory)
  if [ "${program:0:1}" != / ] || [ ! -x "$root$program" ]; then
    echo "FAIL ExecStart=$exec_start: $program is not in the relay package"; failed=1
  fi
  # The assertion must name the file the relay reads, or it guards nothing.
  if [ "$(unit_value AssertPathExists)" = "$work_dir/zelkosvr.ini" ]; then
    echo "ok   AssertPathExists= names WorkingDirectory's zelkosvr.ini"
  else
    echo "FAIL AssertPathExists=$(unit_value AssertPathExists) is not $work_dir/zelkosvr.ini"; failed=1
  fi
  man_dir=$root/usr/share/man/man1
  if [ ! -d "$man_dir" ]; then
    echo "--   Documentation=$(unit_value Documentation): no manual pages packaged"
  elif ls "$man_dir"/zelkosvr.1* >/dev/null 2>&1; then
    echo "ok   Documentation=$(unit_value Documentation) is packaged"
  else
    echo "FAIL Documentation=$(unit_value Documentation): no zelkosvr.1 in the packages"; failed=1
  fi

  # The program must resolve, so the copy verified runs it from the unpacked
  # tree. systemd-analyze exits 0 on settings it ignores, so any output fails.
  mkdir "$root/verify"
  verify_unit=$root/verify/zelkosvr@.service
  sed "s|^ExecStart=$program|ExecStart=$root$program|" "$unit" >"$verify_unit"
  if ! command -v systemd-analyze >/dev/null; then
    echo "FAIL systemd-analyze missing (scripts/packages.sh installs systemd)"; failed=1
  elif findings=$(systemd-analyze verify --man=no "$verify_unit" 2>&1) && [ -z "$findings" ]; then
    echo "ok   systemd-analyze verify zelkosvr@.service"
  else
    echo "FAIL systemd-analyze verify zelkosvr@.service:"; sed 's/^/     /' <<<"$findings"; failed=1
  fi

  port=$(free_port) || { echo "FAIL no free loopback port"; failed=1; }
  if [ -z "${port:-}" ]; then
    :
  elif [ -d /run/systemd/system ] && [ "$(id -u)" -eq 0 ]; then
    # A unit of another name in /run, so an installed zelkosvr@ and its
    # instances stay as they are; the program is copied out of /tmp, which
    # the unit hides from its service.
    name=zelkosvr-check@$instance.service
    copy=$(mktemp -d /run/zelko-check-XXXXXX)
    chmod 755 "$copy"
    cp -a "$root/usr" "$copy/"
    # The relay's own exit, which systemd's Result= does not tell (it counts
    # death by SIGTERM as success), noted in the instance's folder.
    sed -e "s|^ExecStart=$program|ExecStart=$copy$program|" \
      -e '/^ExecStart=/a ExecStopPost=/bin/sh -c '\''echo "$$EXIT_CODE $$EXIT_STATUS" >stop-status'\' \
      "$unit" >/run/systemd/system/zelkosvr-check@.service
    state=${work_dir//%i/$instance}
    mkdir -p "$state"
    printf '127 0 0 1 %d 1' "$port" >"$state/zelkosvr.ini"
    systemctl daemon-reload
    if systemctl start "$name" && accepts "$port"; then
      echo "ok   systemctl start $name: port $port accepts"
    else
      echo "FAIL systemctl start $name:"; { systemctl status --no-pager "$name" || true; } | sed 's/^/     /'; failed=1
    fi
    systemctl stop "$name" || true
    result=$(cat "$state/stop-status" 2>/dev/null || echo "no exit noted")
    if [ "$result" = "exited 0" ]; then
      echo "ok   systemctl stop $name: exited 0"
    else
      echo "FAIL systemctl stop $name: $result"; failed=1
    fi
    # journald takes the lines in on its own time.
    for _ in $(seq 50); do
      journal=$(journalctl -q -o cat -u "$name" || true)
      grep -q '^listening on' <<<"$journal" && break
      sleep 0.1
    done
    if grep -q '^listening on' <<<"$journal"; then
      echo "ok   journalctl -u $name shows its lines"
    else
      echo "FAIL journalctl -u $name shows no 'listening on'"; failed=1
    fi
    rm -f /run/systemd/system/zelkosvr-check@.service
    systemctl daemon-reload
    rm -rf "$copy" "$state" "/var/lib/private/${state#/var/lib/}"
    rmdir --ignore-fail-on-non-empty "$(dirname "$state")" "/var/lib/private/$(basename "$(dirname "$state")")" 2>/dev/null || true
  else
    # The unit's command and folder, in a throw-away folder standing in for
    # /var/lib/zelkosvr/NAME; its output goes to files, not a terminal, as
    # it goes to the journal, so each line must arrive while it runs.
    state=$root${work_dir//%i/$instance}
    mkdir -p "$state"
    printf '127 0 0 1 %d 1' "$port" >"$state/zelkosvr.ini"
    (cd "$state" && exec env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY \
      "$root$program" "${arguments[@]}") >"$root/service.out" 2>"$root/service.err" &
    pid=$!
    if accepts "$port" && kill -0 "$pid" 2>/dev/null; then
      echo "ok   $exec_start in $work_dir: port $port accepts"
    else
      echo "FAIL $exec_start in $work_dir: port $port does not accept"; failed=1
    fi
    # The connect above is a caller the relay shows; the line must be there
    # before the relay ends and flushes whatever it kept.
    if shows "$root/service.out" "^peer 1 127.0.0.1 " && kill -0 "$pid" 2>/dev/null; then
      echo "ok   its lines reach a pipe while it runs"
    else
      echo "FAIL no 'peer 1' line while it runs:"; sed 's/^/     /' "$root/service.out"; failed=1
    fi
    kill -TERM "$pid" 2>/dev/null || true
    if wait "$pid"; then
      echo "ok   SIGTERM: status 0"
    else
      echo "FAIL SIGTERM: status $?:"; sed 's/^/     /' "$root/service.err"; failed=1
    fi
    # Without its ini the relay says so where the journal takes it.
    empty=$root/service-empty
    mkdir "$empty"
    (cd "$empty" && exec env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY \
      "$root$program" "${arguments[@]}") >/dev/null 2>"$root/service.err" &
    pid=$!
    shows "$root/service.err" "zelkosvr.ini missing" || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
    if grep -q "zelkosvr.ini missing" "$root/service.err"; then
      echo "ok   without zelkosvr.ini it says so on stderr"
    else
      echo "FAIL without zelkosvr.ini nothing on stderr:"; sed 's/^/     /' "$root/service.err"; failed=1
    fi
  fi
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
