#!/usr/bin/env bash
# Every kind of thread the SDK runs an app's callback on (an endpoint worker for onRequest, a
# notification thread, the termination thread) has room for a callback that uses 64 KiB of
# stack, whatever the C library's default thread stack: here the plug-in runs with a 64 KiB
# stack limit, which glibc also takes as its default thread stack (musl's is 128 KiB).
# Usage: check-thread-stacks.sh QLROUTER_SIM DEEP_STACK_PLUGIN
set -euo pipefail
sim="$1"
plugin="$2"
source "$(dirname "$0")/sim/work-dir.sh"
work=$(make_work_dir qlrouter-stacks)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
printf 'plugin_id = "stacks";\nsdk_token = "sdk-token-never-printed-5b1e";\n' >"$work/manifest"
cat >"$work/stacks.scenario" <<'STEPS'
request {"q":1}
expect deep answers
notify 1 /userdisk/usb1
expect-call 608 2s
wait 300ms
term
expect-exit 0
STEPS
status=0
"$sim" run --manifest "$work/manifest" --state "$work/state" --scenario "$work/stacks.scenario" \
    -- sh -c "ulimit -S -s 64 && exec \"$plugin\"" >"$work/out" 2>&1 || status=$?
for where in onRequest onUDiskAdded onTerminate; do
    grep -q "app| deep $where 64$" "$work/out" || { cat "$work/out"; fail "no room for $where"; }
done
[ "$status" -eq 0 ] || { cat "$work/out"; fail "the scenario exited $status"; }
echo "ok: 64 KiB of stack on every callback thread"
