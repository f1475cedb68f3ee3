#!/usr/bin/env bash
# The example plug-in and its demo scenario, as `make demo` runs them: the SDK installed into a
# temporary prefix, the example built against it with find_package(qlrouter), then run under the
# installed qlrouter-sim with its scenario, with a state directory of its own so that nothing
# else the same user runs (make demo, another copy of the suite) shares its control socket.
# Usage: check-demo.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-demo)
trap 'rm -rf "$work"' EXIT
example="$source/examples/disk-watcher"
source "$(dirname "$0")/../package/example-app.sh"

build_example "$build" "$source" "$work"
cd "$work/app"
status=0
"$work/prefix/bin/qlrouter-sim" run --quiet --state "$work/state" --manifest "$example/disk-watcher.manifest" \
    --config "$example/demo-config.json" --scenario "$example/demo.scenario" \
    --journal "$work/journal" -- ./disk-watcher >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/out"
    echo "FAILED: the demo scenario exited $status"
    exit 1
fi
tail -n 1 "$work/out"
socket="control socket $work/state/control.sock"
if ! grep -qF "\"${socket//\//\\/}\"" "$work/journal"; then  # JSON writes "/" as "\/"
    echo "FAILED: the simulator's control socket was not the check's own"
    exit 1
fi
if grep -qF "disk-watcher-demo-token" "$work/journal"; then
    echo "FAILED: the manifest's token reached the journal"
    exit 1
fi
