#!/usr/bin/env bash
# Runs COUNT copies of a check at the same time; passes when every copy passes, so that checks
# which start simulators show they share nothing. Usage: check-at-once.sh COUNT CHECK [ARGS...]
set -uo pipefail
count="$1"
shift
pids=()
for copy in $(seq "$count"); do
    "$@" 2>&1 | sed "s/^/[copy $copy] /" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
[ "$failed" -eq 0 ] || { echo "FAILED: $failed of $count copies run at once failed"; exit 1; }
echo "ok: $count copies at once"
