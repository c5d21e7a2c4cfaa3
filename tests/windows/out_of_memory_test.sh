#!/usr/bin/env bash
# A host that runs out of memory while it searches (out_of_memory_host.cpp) lives through every
# round, and whatever reached the event log is an error-7 report.
set -u
wine_run=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
WINEDEBUG=-all,err+eventlog "$wine_run" "$host" >"$work/out" 2>"$work/err"
tr -d '\r' <"$work/out"
reports=$(grep -c 'err:eventlog:ReportEventW' "$work/err")
sevens=$(grep 'err:eventlog:ReportEventW' "$work/err" | grep -c 'RunTime Error: 7 - Out of memory')
echo "REPORTS $reports, of them error 7: $sevens"
failures=0
grep -q '^RESULT OK' "$work/out" || { echo "FAIL: the host did not end well"; tail -5 "$work/err"; failures=1; }
[ "$reports" -eq "$sevens" ] || { echo "FAIL: a report other than error 7:"; grep 'err:eventlog' "$work/err" | grep -v 'RunTime Error: 7 ' | head -3; failures=1; }
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
