#!/usr/bin/env bash
# Fails when a file includes against the direction of the layers:
#   net <- chat <- form <- ui <- app      (each may include those on its left,
#                                          but form takes nothing from chat)
# and the server takes from src/ nothing but the Qt-free protocol table.
# Both forms count, #include "..." and #include <...>, and so does a path that
# climbs out of its folder with "..", which the compiler would find beside the file.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

layers=" net chat form ui app "
allowed() {
  case $1 in
    net) echo "net" ;;
    chat) echo "net chat" ;;
    form) echo "net form" ;;
    ui) echo "net chat form ui" ;;
    app) echo "net chat form ui app" ;;
    server) echo "" ;;
  esac
}
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">]'

status=0
for who in net chat form ui app server; do
  if [ "$who" = server ]; then dir=server; else dir=src/$who; fi
  ok=" $(allowed "$who") "
  while IFS=: read -r file line text; do
    [[ $text =~ $include ]] || continue
    target=${BASH_REMATCH[1]}
    if [[ $target == ../* || $target == */../* ]]; then
      echo "$file:$line: $who includes $target, out of its folder" >&2
      status=1
      continue
    fi
    top=${target%%/*}
    [ "$top" = "$target" ] && continue # a file beside it, or one of a library's own
    [[ $layers == *" $top "* ]] || continue
    [[ $ok == *" $top "* ]] && continue
    [ "$who" = server ] && [ "$target" = chat/Wire.h ] && continue
    echo "$file:$line: $who includes $target" >&2
    status=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$dir" --include='*.h' --include='*.cpp' || true)
done

[ $status -eq 0 ] && echo "every include follows the layers"
exit $status
