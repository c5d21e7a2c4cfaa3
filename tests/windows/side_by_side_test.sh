#!/usr/bin/env bash
# The 32-bit and the 64-bit DLL registered side by side in a 64-bit prefix, as on a 64-bit machine:
# each script host finds the DLL of its own kind, and removing one leaves the other working and,
# read back in both registry views, nothing of the one removed but what the other needs; removing
# both, in either order, leaves nothing. Ends with the 64-bit DLL registered and the 32-bit one
# not.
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
libid='{626DB773-BAA0-4AFD-B102-AF5C1B7CE897}'
iids=('{41FCF3C2-1259-41EA-BF3E-105DB8538366}' '{5C1B70B1-8255-48C4-9FD4-54A2EC43ECC2}' '{7305CAAC-4370-4798-AEF0-659433E018B5}')
keys=('CLSID\{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}' 'Vantor.Search' "TypeLib\\$libid")
for iid in "${iids[@]}"; do keys+=("Interface\\$iid"); done
present() { "$wine_run" --win64 reg query "HKCR\\$2" "/reg:$1" >/dev/null 2>&1; }  # view, key
default_value() {  # view, key
  "$wine_run" --win64 reg query "HKCR\\$2" /ve "/reg:$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *(Default) *REG_SZ *//p'
}
nothing_left() {  # when
  local view key
  for view in 32 64; do
    for key in "${keys[@]}"; do present "$view" "$key" && fail "$1: $key left in the $view-bit view"; done
  done
}
left_for() {  # the view of the kind removed, the other kind's view and DLL, when
  local gone=$1 other=$2 dll=$3 view iid
  present "$gone" 'CLSID\{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}' && fail "$4: the class left in the $gone-bit view"
  for iid in "${iids[@]}"; do
    present "$gone" "Interface\\$iid" && fail "$4: Interface\\$iid left in the $gone-bit view"
    present "$other" "Interface\\$iid" || fail "$4: Interface\\$iid gone from the $other-bit view"
  done
  present "$other" "TypeLib\\$libid\\5.0\\0\\win$other" || fail "$4: the type library's entry gone"
  for view in 32 64; do
    present "$view" "TypeLib\\$libid\\5.0\\0\\win$gone" && fail "$4: the removed kind's library entry left"
    if present "$view" "TypeLib\\$libid\\5.0"; then
      local helpdir
      helpdir=$(default_value "$view" "TypeLib\\$libid\\5.0\\HELPDIR")
      [ "$helpdir" = "$(winpath "$(dirname "$dll")")" ] || fail "$4: HELPDIR in the $view-bit view names '$helpdir'"
    fi
  done
}
expect_hosts() {  # what the 64-bit and the 32-bit host must print, and when
  local got64 got32
  got64=$(host win64)
  got32=$(host wow64)
  [[ "$got64" == $1 ]] || fail "$3: the 64-bit host printed '$got64'"
  [[ "$got32" == $2 ]] || fail "$3: the 32-bit host printed '$got32'"
}

# Registered in this order, HELPDIR names the 32-bit DLL's folder until that DLL goes.
"$wine_run" --win64 regsvr32 /s "$dll64" || fail "registering the 64-bit DLL failed"
"$wine_run" --wow64 regsvr32 /s "$dll32" || fail "registering the 32-bit DLL failed"
[ "$(server 64)" = "$(winpath "$dll64")" ] || fail "64-bit view names '$(server 64)'"
[ "$(server 32)" = "$(winpath "$dll32")" ] || fail "32-bit view names '$(server 32)'"
expect_hosts 'CREATED 1' 'CREATED 1' "both registered"
# The whole script suite from the 32-bit host, beside the registered 64-bit DLL.
VANTOR_WINE=wow64 bash "$(dirname "$0")/expect_end.sh" '^RESULT OK$' \
  bash "$(dirname "$0")/vbscript_test.sh" "$wine_run" "$scripts" >"$work/wow64.log" ||
  fail "script suite in the 32-bit host: $(cat "$work/wow64.log")"

"$wine_run" --wow64 regsvr32 /s /u "$dll32" || fail "unregistering the 32-bit DLL failed"
expect_hosts 'CREATED 1' 'NOT CREATED*' "the 32-bit DLL unregistered"
left_for 32 64 "$dll64" "the 32-bit DLL unregistered"
"$wine_run" --win64 regsvr32 /s /u "$dll64" || fail "unregistering the 64-bit DLL failed"
nothing_left "the 32-bit DLL unregistered, then the 64-bit one"

"$wine_run" --wow64 regsvr32 /s "$dll32" || fail "registering the 32-bit DLL again failed"
"$wine_run" --win64 regsvr32 /s "$dll64" || fail "registering the 64-bit DLL again failed"
"$wine_run" --win64 regsvr32 /s /u "$dll64" || fail "unregistering the 64-bit DLL failed"
expect_hosts 'NOT CREATED*' 'CREATED 1' "the 64-bit DLL unregistered"
left_for 64 32 "$dll32" "the 64-bit DLL unregistered"
"$wine_run" --wow64 regsvr32 /s /u "$dll32" || fail "unregistering the 32-bit DLL failed"
nothing_left "the 64-bit DLL unregistered, then the 32-bit one"

"$wine_run" --win64 regsvr32 /s "$dll64" || fail "registering the 64-bit DLL again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
