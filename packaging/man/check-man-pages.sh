#!/usr/bin/env bash
# Checks the manual pages: check-man-pages.sh DIR [ZELKO_OGG ZELKOTEST]
#
# Every page NAME.1.gz in DIR must be there, render without a single warning
# from man and from groff (Japanese text included: groff reads it through
# preconv, -k, on the UTF-8 device a terminal reader gets), and give whatis
# its "name - description" line. Given the two programs with a --help, their
# pages must name exactly the long options the programs' help texts name,
# so that a page cannot fall behind its program's options.
set -uo pipefail

dir=$1
zelko_ogg=${2:-}
zelkotest=${3:-}
pages=(zelko zelko-phone zelko-ogg zelkosvr zelkotest)
failed=0

fail() {
  echo "FAIL $*"
  failed=1
}

# The long options a text names, sorted, one a line.
long_options() {
  grep -oE -- '--[a-z][a-z-]*' | sort -u
}

for name in "${pages[@]}"; do
  page=$dir/$name.1.gz
  if [ ! -f "$page" ]; then
    fail "$name: $page missing"
    continue
  fi
  # man's own warnings, and those of the groff it runs, on its error output.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -n "$warnings" ] && fail "$name: man --warnings:"$'\n'"$warnings"
  warnings=$(zcat "$page" | groff -z -ww -man -k -Tutf8 2>&1)
  [ -n "$warnings" ] && fail "$name: groff -ww:"$'\n'"$warnings"
  whatis=$(lexgrog "$page" 2>&1)
  [[ $whatis == *": \"$name - "* ]] || fail "$name: no whatis line: $whatis"
done

# compare_options NAME HELP_TEXT: the page's long options against the help's.
compare_options() {
  local name=$1 help=$2 page_options help_options
  page_options=$(zcat "$dir/$name.1.gz" | long_options)
  help_options=$(long_options <<<"$help")
  if [ -z "$help_options" ]; then
    fail "$name: its --help names no options"
  elif [ "$page_options" != "$help_options" ]; then
    fail "$name: the page's options differ from --help's (< page, > --help):"$'\n'"$(
      diff <(echo "$page_options") <(echo "$help_options") | grep '^[<>]')"
  fi
}

if [ -n "$zelko_ogg" ]; then
  help=$("$zelko_ogg" --help)
  for command in play copy mix; do
    help+=$'\n'$("$zelko_ogg" "$command" --help)
  done
  compare_options zelko-ogg "$help"
fi
if [ -n "$zelkotest" ]; then
  compare_options zelkotest "$("$zelkotest" --help)"
fi

[ "$failed" -eq 0 ] && echo "man pages: ${#pages[@]} pages checked"
exit "$failed"
