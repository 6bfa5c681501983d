#!/bin/sh
# Runs the program that exits while it renders, once per seed, and fails when any run ends by
# a signal or a failure, or has not ended after 10 seconds (an exit that waits on the thread).
# Usage: run.sh <program> <runs> <effect-library> <sample-directory>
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
echo "runs that exited mid-render: $runs, failed: $failed"
[ "$failed" -eq 0 ]
