#!/usr/bin/env bash
# The example plug-in and its demo scenario, as `make demo` runs them: the SDK installed into a
# temporary prefix, the example built against it with find_package(qlrouter), then run under the
# installed qlrouter-sim with its scenario. Usage: check-demo.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/qlrouter-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
example="$source/examples/disk-watcher"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$example" -B "$work/app" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/app" >/dev/null
cd "$work/app"
status=0
"$work/prefix/bin/qlrouter-sim" run --quiet --manifest "$example/disk-watcher.manifest" \
    --config "$example/demo-config.json" --scenario "$example/demo.scenario" \
    --journal "$work/journal" --state "$work/state" -- ./disk-watcher >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/out"
    echo "FAILED: the demo scenario exited $status"
    exit 1
fi
tail -n 1 "$work/out"
if grep -qF "disk-watcher-demo-token" "$work/journal"; then
    echo "FAILED: the manifest's token reached the journal"
    exit 1
fi
