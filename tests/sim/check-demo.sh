#!/usr/bin/env bash
# The example plug-in and its demo scenario, as `make demo` runs them: the SDK installed into a
# temporary prefix, the example built against it with find_package(qlrouter), then run under the
# installed qlrouter-sim with its scenario, with a state directory of its own so that nothing
# else the same user runs (make demo, another copy of the suite) shares its control socket.
# With --live-log, the live log of the same run too: the SDK's trace lines only with --verbose,
# labelled, and in the journal either way.
# Usage: check-demo.sh BUILD_DIR SOURCE_DIR [--live-log]
set -euo pipefail
build="$1"
source="$2"
live_log="${3:-}"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-demo)
trap 'rm -rf "$work"' EXIT
example="$source/examples/disk-watcher"
source "$(dirname "$0")/../package/example-app.sh"

build_example "$build" "$source" "$work"
cd "$work/app"
# demo NAME [OPTION...]: the demo with its output in $work/NAME and its journal in
# $work/NAME.journal, with a state directory of its own.
demo() {
    local name="$1" status=0
    shift
    "$work/prefix/bin/qlrouter-sim" run "$@" --state "$work/state-$name" \
        --manifest "$example/disk-watcher.manifest" --config "$example/demo-config.json" \
        --scenario "$example/demo.scenario" --journal "$work/$name.journal" -- ./disk-watcher \
        >"$work/$name" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$work/$name"; fail "the demo scenario exited $status"; }
}
demo out --quiet
tail -n 1 "$work/out"
socket="control socket $work/state-out/control.sock"
grep -qF "\"${socket//\//\\/}\"" "$work/out.journal" ||  # JSON writes "/" as "\/"
    fail "the simulator's control socket was not the check's own"
if grep -qF "disk-watcher-demo-token" "$work/out.journal"; then
    fail "the manifest's token reached the journal"
fi
[ "$live_log" = --live-log ] || exit 0

# The app's own lines show in the live log; the SDK's (the texts it writes as they stand or
# before values, the text of each notification it relays, a failed capability check's request
# and reply) only with --verbose, as "sdk| " lines.
app_lines() { sed -n 's/^\[ *[0-9.]*\] app| //p' "$work/$1" | sort; }
own=$(printf '%s\n' "disk-watcher: created" "disk-watcher: stopping" \
    "disk-watcher: disk /userdisk/usb1: 2 images, 1 videos, 1 audio files" \
    "disk-watcher: disk /userdisk/usb2: 2 images, 1 videos, 1 audio files" | sort)
demo plain
[ "$(app_lines plain)" = "$own" ] || { cat "$work/plain"; fail "the live log shows more than the app's own lines"; }
if grep -q '] sdk| ' "$work/plain"; then fail "the SDK's lines shown without --verbose"; fi
demo verbose --verbose
[ "$(app_lines verbose)" = "$own" ] || { cat "$work/verbose"; fail "--verbose: the app's own lines"; }
while IFS= read -r line; do
    grep -qF "] sdk| $line" "$work/verbose" || { cat "$work/verbose"; fail "--verbose lacks 'sdk| $line'"; }
done <<'LINES'
server run port is 10000
SDK input json is: {"action":"status"}
SDK output is: {"code":0}
output is: 
/userdisk/usb1
/userdisk/data/music/song.mp3
array lenght is :3
getDeviceId begin 
idForVendor is V-DISK-WATCHER
excuete cmd: echo local
checkCapability Error!
{ "api": 614, "pluginID": "disk-watcher", "key": "support_connected_device_info" }
{"code":5}
get SIGTERM 
LINES
# The journal keeps every line, with or without --verbose.
shown=$(grep -c '] sdk| ' "$work/verbose")
for name in plain verbose; do
    kept=$(grep -c '"kind":"app","origin":"sdk","text":' "$work/$name.journal" || true)
    [ "$kept" -eq "$shown" ] || fail "$name: the journal keeps $kept of the SDK's $shown lines"
    grep -qF '"origin":"sdk","text":"get SIGTERM "' "$work/$name.journal" ||
        fail "$name: the journal lacks the SDK's line on SIGTERM"
done
echo "live log: the app's own lines; the SDK's $shown lines with --verbose and in the journal"
