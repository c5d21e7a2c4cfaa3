#!/usr/bin/env bash
# Registration with regsvr32 and what it leaves in the registry; unregistration leaves none of
# it. Ends registered, for the client tests.
set -u
wine_run=$1
dll=$2
platform=$3  # win32 or win64: the type library's key
clsid='{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}'
libid='{626DB773-BAA0-4AFD-B102-AF5C1B7CE897}'
iids=('{41FCF3C2-1259-41EA-BF3E-105DB8538366}' '{5C1B70B1-8255-48C4-9FD4-54A2EC43ECC2}' '{7305CAAC-4370-4798-AEF0-659433E018B5}')
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
query() { "$wine_run" reg query "$1" 2>/dev/null | tr -d '\r'; }
present() { "$wine_run" reg query "$1" >/dev/null 2>&1; }
expect() {  # key, text the key's values must show
  local values
  values=$(query "$1")
  [[ "$values" == *"$2"* ]] || fail "$1 lacks '$2' (has: $values)"
}
keys=("HKCR\\CLSID\\$clsid" "HKCR\\Vantor.Search" "HKCR\\TypeLib\\$libid")
for iid in "${iids[@]}"; do keys+=("HKCR\\Interface\\$iid"); done

dllwin=$("$wine_run" winepath -w "$dll" | tr -d '\r')
"$wine_run" regsvr32 /s /u "$dll" >/dev/null 2>&1
for key in "${keys[@]}"; do present "$key" && fail "$key present before registration"; done

"$wine_run" regsvr32 /s "$dll" || fail "regsvr32 failed"
expect "HKCR\\CLSID\\$clsid\\InprocServer32" "$dllwin"
expect "HKCR\\CLSID\\$clsid\\InprocServer32" "ThreadingModel    REG_SZ    Apartment"
expect "HKCR\\CLSID\\$clsid\\ProgID" "Vantor.Search"
expect "HKCR\\Vantor.Search\\CLSID" "$clsid"
expect "HKCR\\TypeLib\\$libid\\5.0\\409\\$platform" "$dllwin"
for iid in "${iids[@]}"; do present "HKCR\\Interface\\$iid" || fail "interface $iid not registered"; done

"$wine_run" regsvr32 /s /u "$dll" || fail "unregistration failed"
for key in "${keys[@]}"; do present "$key" && fail "$key left after unregistration"; done
present "HKCR\\CLSID" || fail "unregistration removed more than its own keys"

"$wine_run" regsvr32 /s "$dll" || fail "registering again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
