#!/usr/bin/env bash
# Fails unless a manual page says, word for word, what the program's --help says
# (its synopsis, description, options and notes), so the page cannot go stale.
# Usage: man-agrees.sh PROGRAM PAGE   (PAGE: a file, or a name for man to find)
set -euo pipefail
program=$1 page=$2
export LC_ALL=C.UTF-8 MANWIDTH=200

# List items are "  - " in --help and bullets on the page.
words() { tr -s ' \t' '\n' | sed '/^$/d; /^•$/d; /^-$/d'; }

# --help without its "Usage:" word and section headings such as "Options:".
"$program" --help | sed -E '1s/^Usage: //; /^[A-Z][A-Za-z ]*:$/d' | words >"${TMPDIR:-/tmp}/help.$$"

if [ -f "$page" ]; then rendered=$(man --nh --nj -l "$page"); else rendered=$(man --nh --nj "$page"); fi
# The rendered page from SYNOPSIS up to the first section the help text did not
# write; headings (lines at the left margin) left out.
printf '%s\n' "$rendered" | col -bx | awk -v help="$(sed -nE 's/^([A-Z][A-Za-z ]*):$/\1/p' <("$program" --help) |
    tr '[:lower:]' '[:upper:]' | tr '\n' '|')" '
    BEGIN { n = split("SYNOPSIS|DESCRIPTION|NOTES|" help, h, "|"); for (i = 1; i <= n; i++) if (h[i] != "") ours[h[i]] = 1 }
    /^[A-Z][A-Z ]*$/ { inside = ($0 in ours); next }
    /^[^ ]/ { next }
    inside { print }' | words >"${TMPDIR:-/tmp}/page.$$"

status=0
if ! diff -u "${TMPDIR:-/tmp}/help.$$" "${TMPDIR:-/tmp}/page.$$" >"${TMPDIR:-/tmp}/diff.$$"; then
  echo "The manual page $page and $program --help differ (words of --help, then of the page):"
  head -60 "${TMPDIR:-/tmp}/diff.$$"
  status=1
fi
rm -f "${TMPDIR:-/tmp}/help.$$" "${TMPDIR:-/tmp}/page.$$" "${TMPDIR:-/tmp}/diff.$$"
exit $status
