#!/usr/bin/env bash
# expect_end.sh, the judge of every Windows test, on a real program under Wine: it passes one that
# writes its end line and exits with 0, and fails one that faults after its end line, one that
# exits with another status after it and one that exits with 0 without it, each with a line that
# says why. (A fault is told by its exit status or, where Wine's debugger ends the process with 0
# and writes its own lines after the end line, by the last line: which of the two varies.)
set -uo pipefail
wine_run=$1
probe=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
judge() { bash "$(dirname "$0")/expect_end.sh" '^RESULT OK$' "$wine_run" "$probe" "$1" 2>&1 | tr -d '\r'; }
verdict=$(judge end) || fail "a program that ended well failed: $verdict"
verdict=$(judge fault) && fail "a program that faulted after its end line passed: $verdict"
verdict=$(judge status) && fail "a program that exited with 3 after its end line passed: $verdict"
grep -q '^FAIL: exit status 3' <<<"$verdict" || fail "no word of the exit status: $verdict"
verdict=$(judge quiet) && fail "a program without its end line passed: $verdict"
grep -q '^FAIL: the last line is not the end line' <<<"$verdict" || fail "no word of the end line: $verdict"
[ "$failures" -eq 0 ] && echo "RESULT OK"
exit "$failures"
