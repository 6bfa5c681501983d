#!/bin/sh
# Runs a program that exits while a thread of its own is inside the effect, once per seed, and
# fails when any run ends by a signal or a failure, or has not ended after 10 seconds (an exit
# that waits on the thread).
# Usage: run.sh <program> <runs> <program's arguments...>; the seed is the last argument.
set -u
program="$1"
runs="$2"
shift 2
failed=0
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    timeout -s KILL 10 "$program" "$@" "$i"
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "run $i of $runs ended with status $status"
        failed=$((failed + 1))
    fi
done
echo "runs: $runs, failed: $failed"
[ "$failed" -eq 0 ]
