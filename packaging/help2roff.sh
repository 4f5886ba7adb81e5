#!/bin/sh
# Writes a manual page from a template and the --help text of a program: the
# template's comment line '.\" --help' becomes SYNOPSIS (from "Usage:"), DESCRIPTION (the
# text before "Options:"), OPTIONS (the option table) and the text after it, so
# the page says what --help says without anyone copying options by hand.
# Usage: help2roff.sh PROGRAM TEMPLATE OUTPUT
set -eu
program=$1 template=$2 output=$3
help=$("$program" --help)
[ -n "$help" ] || { echo "help2roff: $program --help printed nothing" >&2; exit 1; }

printf '%s\n' "$help" | awk '
function esc(s) {
    gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); gsub(/\047/, "\\(aq", s); gsub(/`/, "\\(ga", s)
    return s
}
function line(s) { if (s ~ /^[.\047]/) s = "\\&" s; print s }
# Option term such as "-h, --help" or "--bind ADDRESS": names bold, values italic.
function term(s,    n, w, i, out) {
    n = split(s, w, " ")
    for (i = 1; i <= n; i++)
        out = out (i > 1 ? " " : "") (w[i] ~ /^-/ ? "\\fB" esc(w[i]) "\\fR" : "\\fI" esc(w[i]) "\\fR")
    return out
}
NR == 1 && /^Usage: / {
    sub(/^Usage: /, ""); split($0, w, " ")
    print ".SH SYNOPSIS"; rest = substr($0, length(w[1]) + 2)
    print ".B " esc(w[1]); if (rest != "") line(esc(rest))
    print ".SH DESCRIPTION"; mode = ""; next
}
# A heading alone on its line ("Options:") starts a section of its own.
/^[A-Z][A-Za-z ]*:$/ { s = $0; sub(/:$/, "", s); print ".SH " toupper(s); mode = ""; section = 1; next }
/^$/ { if (mode == "item") after = 1; mode = ""; next }
# An option: two spaces, a dash, the term, two or more spaces, its text.
/^  -[^ ]/ {
    t = $0; sub(/^  /, "", t); d = ""
    if (match(t, /   */)) { d = substr(t, RSTART + RLENGTH); t = substr(t, 1, RSTART - 1) }
    print ".TP"; line(term(t)); if (d != "") line(esc(d)); mode = "item"; next
}
# A list item: two spaces, a dash and a blank.
/^  - / { s = $0; sub(/^  - /, "", s); print ".IP \\(bu 2"; line(esc(s)); mode = "item"; next }
# An indented line goes on with the item or paragraph before it.
/^ / && mode != "" { s = $0; sub(/^ */, "", s); line(esc(s)); next }
{
    # Plain text after the option table belongs to a section of its own.
    if (after && section) { print ".SH NOTES"; section = 0 }
    if (mode != "text") print ".PP"
    s = $0; sub(/^ */, "", s); line(esc(s)); mode = "text"
}
' >"$output.help"

awk -v helpfile="$output.help" '
$0 == ".\\\" --help" { while ((getline l < helpfile) > 0) print l; next }
{ print }
' "$template" >"$output.tmp"
rm -f "$output.help"
mv "$output.tmp" "$output"
