#!/usr/bin/env bash
# Registration for the current user alone (regsvr32 /n /i:user): everything goes under
# HKCU\Software\Classes and nothing machine-wide, and /u /n /i:user takes it away again. The
# platform's class lookup here reads only the machine's classes, so the keys are read back instead
# of creating the object through them. Ends registered machine-wide, as it began.
set -u
wine_run=$1
dll=$2
platform=$3  # win32 or win64: the type library's key
clsid='{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}'
libid='{626DB773-BAA0-4AFD-B102-AF5C1B7CE897}'
iids=('{41FCF3C2-1259-41EA-BF3E-105DB8538366}' '{5C1B70B1-8255-48C4-9FD4-54A2EC43ECC2}' '{7305CAAC-4370-4798-AEF0-659433E018B5}')
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
query() { "$wine_run" reg query "$1" /s 2>/dev/null | tr -d '\r'; }
present() { "$wine_run" reg query "$1" >/dev/null 2>&1; }
dllwin=$("$wine_run" winepath -w "$dll" | tr -d '\r')
keys=("CLSID\\$clsid" "Vantor.Search" "TypeLib\\$libid")
for iid in "${iids[@]}"; do keys+=("Interface\\$iid"); done
user='HKCU\Software\Classes'
machine='HKLM\Software\Classes'

"$wine_run" regsvr32 /s /u "$dll" || fail "machine-wide unregistration failed"
"$wine_run" regsvr32 /s /u /n /i:user "$dll" || fail "removing a per-user registration that is not there failed"

"$wine_run" regsvr32 /s /n /i:user "$dll" || fail "per-user registration failed"
for key in "${keys[@]}"; do
  present "$user\\$key" || fail "$user\\$key not registered"
  present "$machine\\$key" && fail "$machine\\$key written by a per-user registration"
done
inproc=$(query "$user\\CLSID\\$clsid\\InprocServer32")
[[ "$inproc" == *"(Default)    REG_SZ    $dllwin"* ]] || fail "per-user server: $inproc"
[[ "$inproc" == *"ThreadingModel    REG_SZ    Apartment"* ]] || fail "per-user threading: $inproc"
[[ "$(query "$user\\Vantor.Search\\CLSID")" == *"$clsid"* ]] || fail "per-user ProgID"
[[ "$(query "$user\\TypeLib\\$libid\\5.0\\0\\$platform")" == *"$dllwin"* ]] ||
  fail "per-user type library: $(query "$user\\TypeLib\\$libid")"

"$wine_run" regsvr32 /s /u /n /i:user "$dll" || fail "per-user unregistration failed"
for key in "${keys[@]}"; do present "$user\\$key" && fail "$user\\$key left after removal"; done
present "$user" || fail "removal took the user's classes key with it"

"$wine_run" regsvr32 /s "$dll" || fail "registering machine-wide again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
