#!/usr/bin/env bash
# Use with nothing registered: every registration of the DLL is removed, then one client runs with
# an activation context made from the manifest beside the DLL, another through an application
# manifest of its own that depends on the assembly. Ends registered machine-wide, as it began.
set -u
wine_run=$1
dll=$2
client=$3
host=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$(dirname "$dll")/Vantor.manifest" ] || fail "no Vantor.manifest beside $dll"
"$wine_run" regsvr32 /s /u "$dll" || fail "machine-wide unregistration failed"
"$wine_run" regsvr32 /s /u /n /i:user "$dll" || fail "per-user unregistration failed"
bash "$(dirname "$0")/expect_end.sh" '^\[  PASSED  \] ' "$wine_run" "$client" --gtest_brief=1 ||
  fail "the client failed"
out=$(bash "$(dirname "$0")/expect_end.sh" '^RESULT OK$' "$wine_run" "$host" 2>&1) ||
  fail "the host with an application manifest: $out"
"$wine_run" regsvr32 /s "$dll" || fail "registering machine-wide again failed"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
