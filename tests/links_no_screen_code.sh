#!/bin/sh
# Usage: links_no_screen_code.sh CONSOLE_LIBRARY TOOL KESSVALD
# Fails when TOOL defines a global symbol that CONSOLE_LIBRARY defines, that
# is, holds any of the console's code. KESSVALD, which links the console,
# must define some of them, or the comparison would prove nothing.
set -eu

# The strong global symbols a file defines, mangled, one a line.
defined() {
  nm --defined-only --extern-only "$1" | awk 'NF == 3 && $2 ~ /^[BDGRST]$/ { print $3 }' | sort -u
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
defined "$1" >"$tmp/console"
defined "$2" >"$tmp/tool"
defined "$3" >"$tmp/kessvald"
if [ -z "$(comm -12 "$tmp/console" "$tmp/kessvald")" ]; then
  echo "kessvald defines none of the symbols of $1: nm shows nothing to compare"
  exit 1
fi
shared=$(comm -12 "$tmp/console" "$tmp/tool")
if [ -n "$shared" ]; then
  echo "kessvald-tool holds code of the console's screens:"
  echo "$shared" | c++filt
  exit 1
fi
