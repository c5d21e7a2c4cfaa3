#!/usr/bin/env bash
# Registration with regsvr32: every key and value it leaves in the registry, compared exactly;
# unregistration leaves none of it and succeeds also when there is nothing to remove. Ends
# registered, for the client tests.
set -u
wine_run=$1
dll=$2
platform=$3  # win32 or win64: the type library's key
clsid='{FEEC5E15-8B2D-4E41-A16C-89A5069A17B1}'
libid='{626DB773-BAA0-4AFD-B102-AF5C1B7CE897}'
marshaler='{00020424-0000-0000-C000-000000000046}'
iids=('{41FCF3C2-1259-41EA-BF3E-105DB8538366}' '{5C1B70B1-8255-48C4-9FD4-54A2EC43ECC2}' '{7305CAAC-4370-4798-AEF0-659433E018B5}')
names=(_Search _Files _File)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A key and everything below it, one line per key or value, without blank lines.
dump() { "$wine_run" reg query "$1" /s 2>/dev/null | tr -d '\r' | sed '/^$/d'; }
present() { "$wine_run" reg query "$1" >/dev/null 2>&1; }
expect_tree() {  # key, expected dump
  local got
  got=$(dump "$1")
  [ "$got" == "$2" ] || fail "$1 differs:
--- expected
$2
--- got
$got"
}
keys=("HKCR\\CLSID\\$clsid" "HKCR\\Vantor.Search" "HKCR\\TypeLib\\$libid")
for iid in "${iids[@]}"; do keys+=("HKCR\\Interface\\$iid"); done

dllwin=$("$wine_run" winepath -w "$dll" | tr -d '\r')
folder=${dllwin%\\*}
v() { printf '    %s    REG_SZ    %s\n' "$1" "$2"; }
k() { printf 'HKEY_CLASSES_ROOT\\%s\n' "$1"; }

# Removing what is not there succeeds, also twice.
"$wine_run" regsvr32 /s /u "$dll" >/dev/null 2>&1
for key in "${keys[@]}"; do present "$key" && fail "$key present before registration"; done
for attempt in 1 2; do
  "$wine_run" regsvr32 /s /u "$dll" || fail "unregistering with nothing registered failed ($attempt)"
done

"$wine_run" regsvr32 /s "$dll" || fail "regsvr32 failed"
expect_tree "HKCR\\CLSID\\$clsid" "$(
  k "CLSID\\$clsid"; v '(Default)' Vantor.Search
  k "CLSID\\$clsid\\InprocServer32"; v '(Default)' "$dllwin"; v ThreadingModel Apartment
  k "CLSID\\$clsid\\ProgID"; v '(Default)' Vantor.Search
  k "CLSID\\$clsid\\TypeLib"; v '(Default)' "$libid"
  k "CLSID\\$clsid\\VERSION"; v '(Default)' 5.0)"
expect_tree "HKCR\\Vantor.Search" "$(
  k Vantor.Search; v '(Default)' Vantor.Search
  k 'Vantor.Search\CLSID'; v '(Default)' "$clsid")"
# The plain path (no "\\?\"), under locale 0, where the marshaler of another apartment looks.
expect_tree "HKCR\\TypeLib\\$libid" "$(
  k "TypeLib\\$libid\\5.0"; v '(Default)' Vantor
  k "TypeLib\\$libid\\5.0\\0"
  k "TypeLib\\$libid\\5.0\\0\\$platform"; v '(Default)' "$dllwin"
  k "TypeLib\\$libid\\5.0\\FLAGS"; v '(Default)' 0
  k "TypeLib\\$libid\\5.0\\HELPDIR"; v '(Default)' "$folder")"
for i in 0 1 2; do
  iid=${iids[$i]}
  expect_tree "HKCR\\Interface\\$iid" "$(
    k "Interface\\$iid"; v '(Default)' "${names[$i]}"
    k "Interface\\$iid\\ProxyStubClsid"; v '(Default)' "$marshaler"
    k "Interface\\$iid\\ProxyStubClsid32"; v '(Default)' "$marshaler"
    k "Interface\\$iid\\TypeLib"; v '(Default)' "$libid"; v Version 5.0)"
done

"$wine_run" regsvr32 /s /u "$dll" || fail "unregistration failed"
for key in "${keys[@]}"; do present "$key" && fail "$key left after unregistration"; done
present "HKCR\\CLSID" || fail "unregistration removed more than its own keys"
"$wine_run" regsvr32 /s /u "$dll" || fail "unregistering a second time failed"

# Another version of the library registered beside this one stays.
"$wine_run" reg add "HKCR\\TypeLib\\$libid\\4.0" /ve /d Older /f >/dev/null 2>&1
"$wine_run" regsvr32 /s "$dll" || fail "registering beside another version failed"
"$wine_run" regsvr32 /s /u "$dll" || fail "unregistering beside another version failed"
present "HKCR\\TypeLib\\$libid\\4.0" || fail "unregistration removed another version"
present "HKCR\\TypeLib\\$libid\\5.0" && fail "unregistration left version 5.0"
"$wine_run" reg delete "HKCR\\TypeLib\\$libid" /f >/dev/null 2>&1

"$wine_run" regsvr32 /s "$dll" || fail "registering again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
