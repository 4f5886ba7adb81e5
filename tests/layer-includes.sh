#!/usr/bin/env bash
# Fails when a file includes against the direction of the layers:
#   net <- chat <- form <- ui <- app      (each may include those on its left)
# and the server takes from src/ nothing but the Qt-free protocol table.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

allowed() {
  case $1 in
    net) echo "net" ;;
    chat) echo "net chat" ;;
    form) echo "net chat form" ;;
    ui) echo "net chat form ui" ;;
    app) echo "net chat form ui app" ;;
  esac
}

status=0
for layer in net chat form ui app; do
  ok=" $(allowed "$layer") "
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    top=${target%%/*}
    [ "$top" = "$target" ] && continue # a file beside it, or a generated one
    if [[ $ok != *" $top "* ]]; then
      echo "$file:$line: $layer includes $target" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "src/$layer" --include='*.h' --include='*.cpp' || true)
done

while IFS=: read -r file line text; do
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
  case $target in
    net/* | chat/* | form/* | ui/* | app/*)
      [ "$target" = chat/Wire.h ] || { echo "$file:$line: the server includes $target" >&2; status=1; } ;;
  esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' server --include='*.h' --include='*.cpp' || true)

[ $status -eq 0 ] && echo "every include follows the layers"
exit $status
