#!/usr/bin/env bash
# Compiles the Windows resource script with the MinGW cross resource compiler
# and checks what ended up in the compiled resources: the icon groups in the
# order the shell sees them, the manifest and the version record.
# Usage: check-windows-rc.sh SOURCE_DIR GENERATED_DIR   (WINDRES may name the compiler)
# GENERATED_DIR holds the build's tarvolo_version.h.
set -euo pipefail
src=$1
generated=$2
windres=${WINDRES:-x86_64-w64-mingw32-windres}
command -v "$windres" >/dev/null || { echo "no $windres"; exit 1; }

# windres preprocesses with the cross gcc; without one, the host's cpp does.
pp=()
if ! command -v "${windres%windres}gcc" >/dev/null; then
  pp=(--preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED)
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$windres" "${pp[@]}" -I "$src/resources/icons" -I "$src/resources/windows" -I "$generated" \
  -i "$src/resources/windows/tarvolo.rc" -O res -o "$tmp/tarvolo.res"
"$windres" -i "$tmp/tarvolo.res" -O rc -o "$tmp/decompiled.rc"
rc=$tmp/decompiled.rc

fail=0
expect() { # pattern, what it means
  if ! grep -qF -- "$1" "$rc"; then echo "missing: $2 ($1)"; fail=1; fi
}
expect '"AAA" 14 /* RT_GROUP_ICON */' 'icon group AAA'
expect '1 14 /* RT_GROUP_ICON */' 'icon group 1'
expect '1 24 /* RT_MANIFEST */' 'application manifest'
expect 'LANGUAGE 9, 1' 'US English resources'
expect 'FILEVERSION 2, 0, 0, 0' 'numeric file version'
expect 'PRODUCTVERSION 2, 0, 0, 0' 'numeric product version'
expect 'BLOCK "040904B0"' 'US English, Unicode string table'
expect 'VALUE "Translation", 0x409, 1200' 'translation entry'
for kv in 'FileVersion", "2.00' 'ProductVersion", "2.00' 'FileDescription", "Client Chat Software for LAN.' \
          'ProductName", "Tarvolo' 'Comments", "Tarvolo' 'InternalName", "tarvolo' \
          'OriginalFilename", "tarvolo.exe' 'CompanyName", "Kestrova'; do
  expect "VALUE \"$kv\"" "version string"
done

# "AAA" must be the first icon group, with all eight images; group 1 has seven.
groups=$(grep -F 'RT_GROUP_ICON */' "$rc" | awk '{print $1}' | tr '\n' ' ')
[ "$groups" = '"AAA" 1 ' ] || { echo "icon groups in order: $groups"; fail=1; }
counts=$(grep -A2 -F 'RT_GROUP_ICON */' "$rc" | grep -o 'Has [0-9]* elements' | tr '\n' ',')
[ "$counts" = 'Has 8 elements,Has 7 elements,' ] || { echo "images per group: $counts"; fail=1; }

# The manifest asks for common controls 6 on any processor.
if ! grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$src/resources/windows/tarvolo.manifest" ||
  ! grep -A1 'Common-Controls' "$src/resources/windows/tarvolo.manifest" | grep -q 'processorArchitecture="\*"'; then
  echo "manifest lacks the common controls 6.0.0.0 dependency for any processor"
  fail=1
fi

[ $fail = 0 ] && echo "windows resources OK"
exit $fail
