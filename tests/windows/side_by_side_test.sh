#!/usr/bin/env bash
# The 32-bit and the 64-bit DLL registered side by side in a 64-bit prefix, as on a 64-bit machine:
# each script host finds the DLL of its own kind, and removing one leaves the other working.
# Ends with the 64-bit DLL registered and the 32-bit one not.
set -u
wine_run=$1
dll32=$2
dll64=$3
scripts=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$dll32" ] || { echo "FAIL: no 32-bit DLL at $dll32 (build it with scripts/build windows)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/one.txt"
winpath() { "$wine_run" --win64 winepath -w "$1" | tr -d '\r'; }
folder=$(winpath "$work")
create=$(winpath "$scripts/create.vbs")
host() {  # win64 (64-bit cscript) or wow64 (the 32-bit one): what create.vbs prints
  "$wine_run" "--$1" cscript //nologo "$create" "$folder" 2>/dev/null | tr -d '\r'
}
clsid='HKCR\CLSID\{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}\InprocServer32'
server() {  # registry view (32 or 64): the in-process server registered there
  "$wine_run" --win64 reg query "$clsid" /ve "/reg:$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *(Default) *REG_SZ *//p'
}
expect_hosts() {  # what the 64-bit and the 32-bit host must print, and when
  local got64 got32
  got64=$(host win64)
  got32=$(host wow64)
  [[ "$got64" == $1 ]] || fail "$3: the 64-bit host printed '$got64'"
  [[ "$got32" == $2 ]] || fail "$3: the 32-bit host printed '$got32'"
}

"$wine_run" --wow64 regsvr32 /s "$dll32" || fail "registering the 32-bit DLL failed"
"$wine_run" --win64 regsvr32 /s "$dll64" || fail "registering the 64-bit DLL failed"
[ "$(server 64)" = "$(winpath "$dll64")" ] || fail "64-bit view names '$(server 64)'"
[ "$(server 32)" = "$(winpath "$dll32")" ] || fail "32-bit view names '$(server 32)'"
expect_hosts 'CREATED 1' 'CREATED 1' "both registered"
# The whole script suite from the 32-bit host, beside the registered 64-bit DLL.
VANTOR_WINE=wow64 bash "$(dirname "$0")/vbscript_test.sh" "$wine_run" "$scripts" >"$work/wow64.log" ||
  fail "script suite in the 32-bit host: $(cat "$work/wow64.log")"

"$wine_run" --wow64 regsvr32 /s /u "$dll32" || fail "unregistering the 32-bit DLL failed"
expect_hosts 'CREATED 1' 'NOT CREATED*' "the 32-bit DLL unregistered"
"$wine_run" --wow64 regsvr32 /s "$dll32" || fail "registering the 32-bit DLL again failed"
"$wine_run" --win64 regsvr32 /s /u "$dll64" || fail "unregistering the 64-bit DLL failed"
expect_hosts 'NOT CREATED*' 'CREATED 1' "the 64-bit DLL unregistered"

"$wine_run" --wow64 regsvr32 /s /u "$dll32" || fail "unregistering the 32-bit DLL failed"
"$wine_run" --win64 regsvr32 /s "$dll64" || fail "registering the 64-bit DLL again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
