#!/usr/bin/env bash
# The build refuses web addresses the links could not use.
set -u
script="$(dirname "$0")/../cmake/WebAddress.cmake"
fail=0
check() { # expected(ok|refused) address
  if cmake -DURL="$2" -P "$script" >/dev/null 2>&1; then got=ok; else got=refused; fi
  [ "$got" = "$1" ] || { echo "'$2': expected $1, got $got"; fail=1; }
}
check ok https://www.kestrova.example
check ok http://a.example:8080/sub/dir
check refused https://www.kestrova.example/
check refused www.kestrova.example
check refused ftp://a.example
check refused "https://a.example/x y"
check refused "javascript:alert(1)"
check refused ""
[ $fail -eq 0 ] && echo "all addresses judged as expected"
exit $fail
