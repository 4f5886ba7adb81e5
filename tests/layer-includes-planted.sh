#!/usr/bin/env bash
# The layer check must refuse an upward include in either form, and one that
# climbs out of its folder: each is planted in a copy of the tree in turn.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
check=$root/tests/layer-includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
plant() { # file line
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$root/server" "$work/tree/"
  printf '%s\n' "$2" >>"$work/tree/$1"
  if out=$(bash "$check" "$work/tree" 2>&1); then
    echo "not refused: $2 in $1"
    fail=1
  elif ! grep -qF "$1" <<<"$out"; then
    echo "refused, but not for $1: $out"
    fail=1
  fi
}
plant src/chat/Session.cpp '#include "form/ListBox.h"'
plant src/chat/Session.cpp '#include <form/ListBox.h>'
plant src/form/ListBox.cpp '#include <chat/Roster.h>'
plant src/form/ListBox.cpp '#include "../chat/Roster.h"'
plant src/net/Winsock.cpp '# include <chat/Wire.h>'
plant src/ui/frmMain.cpp '#include "app/mdlMain.h"'
plant server/Room.cpp '#include <chat/Session.h>'
# And the tree as it stands passes.
bash "$check" "$root" >/dev/null || { echo "the tree itself is refused"; fail=1; }
[ $fail -eq 0 ] && echo "every planted include refused"
exit $fail
