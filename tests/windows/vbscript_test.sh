#!/usr/bin/env bash
# VBScript and JScript clients through cscript, on trees made here: the results, a link cycle, and the event
# log entry of a file whose time no date-time value can hold.
set -u
wine_run=$1
scripts=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winpath() { "$wine_run" winepath -w "$1" | tr -d '\r'; }
# Each script must end with RESULT OK and its host exit with 0 (expect_end.sh); one that did not
# is named in $work/unfinished.
run_script() {  # script, folder; output on stdout, Wine's messages in $work/stderr
  bash "$(dirname "$0")/expect_end.sh" '^RESULT OK$' "$wine_run" cscript //nologo \
    "$(winpath "$scripts/$1")" "$(winpath "$2")" 2>"$work/stderr" | tr -d '\r'
  [ "${PIPESTATUS[0]}" -eq 0 ] || echo "$1" >>"$work/unfinished"
}

# A small tree: subfolders first, each folder in name order.
mkdir -p "$work/tree/A" "$work/tree/B/C"
printf 1 >"$work/tree/d1.txt"; printf 22 >"$work/tree/d2.txt"
printf 333 >"$work/tree/A/a1.txt"; : >"$work/tree/B/b1.txt"; printf 55555 >"$work/tree/B/C/c1.txt"
# A cycle: two links to the folder itself and one to its grandparent.
ln -s . "$work/tree/B/C/self1"; ln -s ../C "$work/tree/B/C/self2"; ln -s ../.. "$work/tree/B/C/up"
out=$(run_script search.vbs "$work/tree")
t=$(winpath "$work/tree")
expected="FILE $t\\A\\a1.txt 3
FILE $t\\B\\C\\c1.txt 5
FILE $t\\B\\b1.txt 0
FILE $t\\d1.txt 1
FILE $t\\d2.txt 2"
[ "$(grep '^FILE ' <<<"$out")" == "$expected" ] || fail "results differ: $out"
grep -q '^FLAT 2$' <<<"$out" || fail "flat search: $out"
grep -q '^RESULT OK$' <<<"$out" || fail "search.vbs: $out"
grep -q 'err:eventlog' "$work/stderr" && fail "unexpected report: $(cat "$work/stderr")"

# The same tree from JScript, which walks with an Enumerator.
out=$(run_script search.js "$work/tree")
[ "$(grep '^FILE ' <<<"$out")" == "$expected" ] || fail "JScript results differ: $out"
grep -q '^FLAT 2$' <<<"$out" || fail "JScript flat search: $out"
grep -q '^RESULT OK$' <<<"$out" || fail "search.js: $out"

# Keys beyond ASCII from JScript (VBScript here has no ChrW): each differs in case only.
out=$(run_script keys.js "$work/tree")
grep -q '^RESULT OK$' <<<"$out" || fail "keys.js: $out"

# Characters beyond the narrow code page in FilePath and FileName find nothing, and report
# nothing: no look-alike and no "?" stands in for them.
mkdir -p "$work/narrow/sub"
: >"$work/narrow/A.txt"; : >"$work/narrow/b.txt"; : >"$work/narrow/sub/c.txt"
out=$(run_script names.js "$work/narrow")
grep -q '^COUNTS 0,0,0 CONTROL 1$' <<<"$out" || fail "names.js: $out"
grep -q '^RESULT OK$' <<<"$out" || fail "names.js: $out"
grep -q 'err:eventlog' "$work/stderr" && fail "names.js reported: $(cat "$work/stderr")"

# A NUL in FilePath or FileName finds nothing, flat or recursive, and reports nothing.
mkdir -p "$work/nul/a"
: >"$work/nul/a.txt"; : >"$work/nul/a/b.txt"
out=$(run_script embedded_nul.vbs "$work/nul")
grep -q '^COUNTS 0000000000000000 CONTROL 2$' <<<"$out" || fail "embedded_nul.vbs: $out"
grep -q '^RESULT OK$' <<<"$out" || fail "embedded_nul.vbs: $out"
grep -q 'err:eventlog' "$work/stderr" && fail "embedded_nul.vbs reported: $(cat "$work/stderr")"

# A deep tree: the narrow find ends at 260 characters, and there the descent ends too.
deep="$work/deep"
path="$deep"
for level in $(seq 1 150); do path="$path/dd"; done
mkdir -p "$path"
: >"$deep/dd/dd/shallow.txt"; : >"$path/bottom.txt"
out=$(run_script count.vbs "$deep")
grep -q '^RESULT OK$' <<<"$out" || fail "deep tree: $out"
grep -q '^FILE .*\\dd\\dd\\shallow.txt$' <<<"$out" || fail "deep tree lost its shallow file: $out"

# A write time past the year 9999 (tmpfs keeps it): one report, and the search goes on.
if [ -d /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/vantor-XXXXXX)
  mkdir -p "$shm/sub"
  : >"$shm/sub/future.txt"; : >"$shm/sub/normal.txt"
  touch -a -d @300000000000 "$shm/sub/future.txt"  # the access time alone
  out=$(WINEDEBUG=-all,err+eventlog run_script search.vbs "$shm")
  rm -rf "$shm"
  reports=$(grep -c 'err:eventlog:ReportEventW' "$work/stderr")
  [ "$reports" -eq 1 ] || fail "expected one report, got $reports: $(cat "$work/stderr")"
  grep -q 'Method: FileTimeToDate' "$work/stderr" || fail "report lacks the method: $(cat "$work/stderr")"
  grep -q 'Line Number: 102' "$work/stderr" || fail "report lacks the line: $(cat "$work/stderr")"
  [ "$(grep -c '^FILE ' <<<"$out")" -eq 2 ] || fail "the search did not go on: $out"
fi

[ -s "$work/unfinished" ] && fail "scripts that did not end well:" $(cat "$work/unfinished")
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
