#!/usr/bin/env bash
# A host that runs out of memory while it searches lives through every round, and no round loses
# files unseen: a round whose search added fewer files than the tree holds returned error 7 or
# wrote at least one report to the event log, and every report is an error-7 report. Wine prints
# each event-log entry on stderr; with stdout in the same file, the reports written during a
# round stand before its ROUND line.
# Usage: out_of_memory_test.sh WINE_RUN HOST            (out_of_memory_host.cpp)
#        out_of_memory_test.sh WINE_RUN --script VBS    (cscript at its limit, on a tree made here)
set -u
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$2" = --script ]; then
  # The tree of the C++ host: 2,000 files in a subfolder, 500 beside it.
  mkdir -p "$work/tree/sub"
  (cd "$work/tree/sub" && for i in $(seq 0 1999); do : >"file$i.txt"; done)
  (cd "$work/tree" && for i in $(seq 0 4 1999); do : >"top$i.txt"; done)
  winpath() { "$wine_run" winepath -w "$1" | tr -d '\r'; }
  WINEDEBUG=-all,err+eventlog "$wine_run" cscript //nologo "$(winpath "$3")" \
    "$(winpath "$work/tree")" >"$work/all" 2>&1
else
  WINEDEBUG=-all,err+eventlog "$wine_run" "$2" >"$work/all" 2>&1
fi
tr -d '\r' <"$work/all" >"$work/out"
failures=0
awk '
  /err:eventlog:ReportEventW/ {
    reports++; pending++
    if ($0 ~ /RunTime Error: 7 - Out of memory/) sevens++
    else if (other++ < 3) print "FAIL: a report other than error 7: " substr($0, 1, 200)
    next
  }
  /^FILES / { files = $2; print; next }
  /^ROUND / {
    print
    rounds++
    if ($5 < files) {
      lost++
      if ($4 != "0x800A0007" && pending == 0) {
        missing++
        print "FAIL: round " $2 " " $3 " lost " files - $5 " files, told neither by the call nor by the event log"
      }
    }
    pending = 0
    next
  }
  END {
    print "ROUNDS " rounds ", " lost " of them with files lost; REPORTS " reports ", of them error 7: " sevens
    exit (missing > 0 || other > 0 || rounds == 0)
  }' "$work/out" || failures=1
grep -q '^RESULT OK' "$work/out" || { echo "FAIL: the host did not end well"; tail -5 "$work/out"; failures=1; }
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
