#!/bin/sh
# Runs the unload cycles in one process after another, or checks that the program links no
# thread pool, neither itself nor through the libraries it loads.
# Usage: run.sh <program> links-no-pool
#        run.sh <program> <processes> <effect-library> <sample-directory> <cycles> [--without-setdown]
set -eu
program="$1"
if [ "$2" = links-no-pool ]; then
    if readelf -d "$program" | grep -i 'NEEDED.*tbb'; then exit 1; fi
    if ldd "$program" | grep -i tbb; then exit 1; fi
    exit 0
fi
processes="$2"
shift 2
i=0
while [ "$i" -lt "$processes" ]; do
    i=$((i + 1))
    "$program" "$@" || { echo "process $i of $processes failed with status $?"; exit 1; }
done
echo "processes passed: $processes"
