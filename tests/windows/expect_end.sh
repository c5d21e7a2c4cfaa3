#!/usr/bin/env bash
# Runs one Windows test and judges it by both of the things a finished run leaves: exit status 0,
# and END (an extended regular expression) matching the last line it wrote on standard output.
# Neither alone is enough under Wine: a process that dies of a stack overflow exits with 0, and
# a script host exits with 0 on a script that failed to parse or stopped at an error, while a
# program that prints its end line can still fault on its way out.
# Usage: expect_end.sh END COMMAND [ARGS...]
# What COMMAND writes passes through; a verdict against it is one line starting with FAIL.
set -u
end=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" | tee "$out"
status=${PIPESTATUS[0]}
last=$(tr -d '\r' <"$out" | sed '/^[[:space:]]*$/d' | tail -n 1)
failed=0
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status: $*"
  failed=1
fi
if ! grep -Eq -- "$end" <<<"$last"; then
  echo "FAIL: the last line is not the end line /$end/ but '$last': $*"
  failed=1
fi
exit "$failed"
