#!/usr/bin/env bash
# qlrouter-sim end to end, outside the test sandbox (the simulator makes its own): a failing
# scenario exits 1 with one clear line; a passing one exits 0 with a bounded, token-free journal;
# a crashing plug-in and a Ctrl-C leave no process, mount or scratch file behind.
# Also: exec returns the command's status inside the simulated router; restart and a changed
# binary start the plug-in again without stopping the simulator; so does a crash with
# --restart-on-crash, and under --watch a crash waits for the next build. status tells the
# process's restarts, uptime and last exit; a scenario started on the control socket runs in the
# session. Every simulator started here has a state directory of its own in the check's
# directory, but for the case of the default socket.
# Usage: check-sim-cli.sh QLROUTER_SIM TEST_PLUGIN CASE
#        (CASE: scenario, crash, interrupt, exec, restart, watch-crash, restart-on-crash,
#         process, control-scenario, default-socket)
set -euo pipefail
sim="$1"
plugin="$2"
case="$3"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-sim-test)
pid=""
# A failed check must not leave a simulator running: SIGTERM to the one this script started.
trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"  # the sandbox's scratch directory goes here: it must end empty
mkdir -p "$TMPDIR"
marker=$((900000 + RANDOM))  # a sleep the plug-in leaves behind, found again by its argument

token="$test_token"
write_test_manifest "$work/manifest"

check_nothing_left() {
    if pgrep -f "sleep $marker" >/dev/null; then fail "a process of the plug-in survived"; fi
    if pgrep -f "$work/state" >/dev/null; then fail "a simulator process survived"; fi
    [ -z "$(ls -A "$TMPDIR")" ] || fail "scratch left in TMPDIR: $(ls -A "$TMPDIR")"
    if grep -q "$work" /proc/self/mountinfo; then fail "a mount was left behind"; fi
    [ -z "$(find "$work" -name 'control.sock*')" ] || fail "the control socket was left behind"
}

wait_for_endpoint() {
    for _ in $(seq 200); do
        if "$sim" --state "$work/state" status 2>/dev/null | grep -q '"announcedPort":10000'; then
            return
        fi
        sleep 0.05
    done
    fail "the simulator did not come up"
}

case "$case" in
scenario)
    cat >"$work/pass.scenario" <<'STEPS'
# every step passes
request {"api":1,"q":"ping"}
expect first answers
expect-call 608 2s
notify 1 /userdisk/usb1
wait 50ms
request {"api":2}
request {"api":3}
request {"api":4}
request {"api":5}
request {"api":6}
expect "api":6
term
expect-exit 0
STEPS
    status=0
    "$sim" run --manifest "$work/manifest" --state "$work/state" --journal "$work/journal" \
        --journal-max 1024 --scenario "$work/pass.scenario" -- "$plugin" serve \
        >"$work/pass.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$work/pass.out"; fail "passing scenario exited $status"; }
    grep -q "13 steps: 13 ok, 0 failed, 0 skipped" "$work/pass.out" ||
        { cat "$work/pass.out"; fail "no summary line"; }
    grep -q "app -> PluginCenter request 608 setPort" "$work/pass.out" || fail "live log lacks 608"
    grep -q 'router <- app: plug-in:10000 request 6 onRequest  first answers {"api":6}' \
        "$work/pass.out" || fail "live log lacks the reply to request 6"
    # Rotation: two generations, each within the bound plus one line.
    [ -f "$work/journal" ] && [ -f "$work/journal.1" ] || fail "the journal did not rotate"
    for file in "$work/journal" "$work/journal.1"; do
        [ "$(stat -c %s "$file")" -le 4096 ] || fail "$file is past its bound"
        while IFS= read -r line; do
            case "$line" in "{"*"}") ;; *) fail "journal line is no JSON object: $line" ;; esac
        done <"$file"
    done
    grep -q '"kind":"exchange"' "$work/journal" "$work/journal.1" || fail "no exchange journalled"
    [ -f "$work/state/router-state.json" ] || fail "the router state was not saved on exit"

    cat >"$work/fail.scenario" <<'STEPS'
request {"api":1}
# the plug-in answers "first answers ...", never this
expect second answers
request {"api":2}
STEPS
    status=0
    "$sim" run --quiet --manifest "$work/manifest" --state "$work/state-fail" \
        --scenario "$work/fail.scenario" -- "$plugin" serve >"$work/fail.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || { cat "$work/fail.out"; fail "failing scenario exited $status"; }
    want="qlrouter-sim: scenario FAILED at $work/fail.scenario:3: expect second answers: expected second answers in the reply, got first answers {\"api\":1}"
    grep -qxF "$want" "$work/fail.out" || { cat "$work/fail.out"; fail "no clear failure line"; }
    grep -q "3 steps: 1 ok, 1 failed, 1 skipped" "$work/fail.out" || fail "summary of the failure"

    status=0
    "$sim" run --quiet --manifest "$work/manifest" --state "$work/state-empty" \
        --scenario /dev/null -- true >/dev/null 2>&1 ||
        status=$?
    [ "$status" -eq 2 ] || fail "an empty scenario exited $status, not 2"
    printf 'request {"api":1}\nfrobnicate 3\n' >"$work/bad.scenario"
    status=0
    "$sim" run --quiet --manifest "$work/manifest" --state "$work/state-bad" \
        --scenario "$work/bad.scenario" -- "$plugin" serve >"$work/bad.out" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "a scenario with an unknown step exited $status"
    grep -qF "$work/bad.scenario:2: unknown step 'frobnicate'" "$work/bad.out" ||
        { cat "$work/bad.out"; fail "unknown step not named"; }
    ;;
crash)
    status=0
    "$sim" run --manifest "$work/manifest" --state "$work/state" -- \
        sh -c "sleep $marker & sleep 0.2; kill -SEGV \$\$" >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 139 ] || { cat "$work/out"; fail "crash gave status $status, not 139"; }
    grep -q "plug-in killed by signal 11" "$work/out" || { cat "$work/out"; fail "crash not logged"; }
    ;;
interrupt)
    "$sim" run --manifest "$work/manifest" --state "$work/state" -- \
        sh -c "sleep $marker & exec \"$plugin\" serve" >"$work/out" 2>&1 &
    pid=$!
    wait_for_endpoint
    answer=$("$sim" --state "$work/state" request '{"api":42}') || fail "request failed"
    [ "$answer" = 'first answers {"api":42}' ] || fail "request answered: $answer"
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 130 ] || { cat "$work/out"; fail "Ctrl-C gave status $status, not 130"; }
    grep -q "onTerminate first" "$work/out" || { cat "$work/out"; fail "the plug-in got no SIGTERM"; }
    [ -f "$work/state/router-state.json" ] || fail "Ctrl-C did not save the router state"
    status=0
    "$sim" --state "$work/state" status >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "a control command after the end gave $status, not 2"
    ;;
exec)
    status=0
    "$sim" exec --manifest "$work/manifest" --state "$work/state" -- sh -c \
        'grep -q "plugin_id = \"simtest\"" /etc/manifest && test -f /userdisk/data/music/song.mp3 &&
         test -d /userdisk/appdata/simtest && exit 7' >"$work/out" 2>&1 || status=$?
    [ "$status" -eq 7 ] || { cat "$work/out"; fail "exec gave status $status, not 7"; }
    [ -f "$work/state/userdisk/data/photos/beach.jpg" ] || fail "the state keeps no /userdisk"
    ;;
restart)
    cp "$plugin" "$work/plugin"
    "$sim" run --watch --manifest "$work/manifest" --state "$work/state" -- "$work/plugin" serve \
        >"$work/out" 2>&1 &
    pid=$!
    wait_for_endpoint
    starts() { "$sim" --state "$work/state" status 2>/dev/null | sed -n 's/.*"starts":\([0-9]*\).*/\1/p'; }
    answer=$("$sim" --state "$work/state" request '{"api":1}') || fail "first request failed"
    "$sim" --state "$work/state" restart >/dev/null || fail "restart failed"
    [ "$(starts)" = 2 ] || fail "restart did not start the plug-in again"
    answer=$("$sim" --state "$work/state" request '{"api":2}') || fail "request after restart"
    [ "$answer" = 'first answers {"api":2}' ] || fail "after restart: $answer"
    cp "$plugin" "$work/plugin.new" && mv "$work/plugin.new" "$work/plugin"
    for _ in $(seq 100); do [ "$(starts)" = 3 ] && break; sleep 0.05; done
    [ "$(starts)" = 3 ] || { cat "$work/out"; fail "a new binary did not restart the plug-in"; }
    grep -q "the plug-in's binary changed: restarting it" "$work/out" || fail "no restart line"
    "$sim" --state "$work/state" stop >/dev/null
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "stop gave status $status"
    [ "$(grep -c "onTerminate first" "$work/out")" -eq 3 ] || fail "not every run got SIGTERM"
    ;;
watch-crash)
    # Under --watch a crash leaves the simulator up, waiting for the next build, which starts it.
    printf '#!/bin/sh\nkill -SEGV $$\n' >"$work/plugin" && chmod +x "$work/plugin"
    "$sim" run --watch --manifest "$work/manifest" --state "$work/state" -- "$work/plugin" \
        >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 200); do grep -q "waiting for the next build" "$work/out" && break; sleep 0.05; done
    grep -qF "it crashed: waiting for the next build of $work/plugin (--watch)" "$work/out" ||
        { cat "$work/out"; fail "a crash under --watch did not wait for the next build"; }
    kill -0 "$pid" 2>/dev/null || { cat "$work/out"; fail "the simulator ended on the crash"; }
    "$sim" --state "$work/state" status | grep -q '"running":false' || fail "status after the crash"
    printf '#!/bin/sh\nexec "%s" serve\n' "$plugin" >"$work/plugin.new"
    chmod +x "$work/plugin.new" && mv "$work/plugin.new" "$work/plugin"
    wait_for_endpoint
    answer=$("$sim" --state "$work/state" request '{"api":7}') || fail "request after the build"
    [ "$answer" = 'first answers {"api":7}' ] || fail "after the build: $answer"
    grep -q "the plug-in's binary changed: starting it" "$work/out" || fail "no start line"
    "$sim" --state "$work/state" stop >/dev/null
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "stop gave status $status"; }
    ;;
restart-on-crash)
    # Two crashes in a row, then a plug-in that serves: started again each time, the second wait
    # twice the first; a SIGTERM asked for is no crash and ends the run.
    cat >"$work/plugin" <<SCRIPT
#!/bin/sh
runs=\$(cat "$work/runs" 2>/dev/null || echo 0)
echo \$((runs + 1)) >"$work/runs"
[ "\$runs" -ge 2 ] && exec "$plugin" serve
kill -SEGV \$\$
SCRIPT
    chmod +x "$work/plugin"
    "$sim" run --restart-on-crash --manifest "$work/manifest" --state "$work/state" -- \
        "$work/plugin" >"$work/out" 2>&1 &
    pid=$!
    wait_for_endpoint
    grep -qF "it crashed: starting it again in 250 ms (--restart-on-crash)" "$work/out" &&
        grep -qF "it crashed: starting it again in 500 ms (--restart-on-crash)" "$work/out" ||
        { cat "$work/out"; fail "no restart lines with a growing wait"; }
    "$sim" --state "$work/state" status | grep -q '"starts":3' || fail "not started three times"
    "$sim" --state "$work/state" term >/dev/null || fail "term failed"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "term gave status $status"; }
    ;;
process)
    # What status says of the plug-in's process is the supervisor's: a restart starts the uptime
    # again, counts a restart and shows how the process before ended; so does a crash.
    "$sim" run --restart-on-crash --manifest "$work/manifest" --state "$work/state" -- \
        "$plugin" serve >"$work/out" 2>&1 &
    pid=$!
    wait_for_endpoint
    status_of() { "$sim" --state "$work/state" status; }
    member() { grep -o "\"$1\":[^,}]*" <<<"$2" | head -1 | cut -d: -f2-; }
    last_exit() { grep -o '"lastExit":\(null\|{[^}]*}\)' <<<"$1"; }
    sleep 1
    before=$(status_of)
    [ "$(member restarts "$before")" = 0 ] || fail "restarts before any: $before"
    [ "$(last_exit "$before")" = '"lastExit":null' ] || fail "an exit before any: $before"
    awk "BEGIN { exit !($(member uptime "$before") >= 1) }" || fail "uptime after 1 s: $before"
    "$sim" --state "$work/state" restart >/dev/null || fail "restart failed"
    after=$(status_of)
    [ "$(member restarts "$after")" = 1 ] || fail "restarts after a restart: $after"
    awk "BEGIN { exit !($(member uptime "$after") < $(member uptime "$before")) }" ||
        fail "the uptime did not start again with the restart: $before, then $after"
    last_exit "$after" | grep -q '"status":0,"text":"exited with status 0","at":[0-9.]*}' ||
        fail "the restarted process's exit is not shown: $after"
    kill -KILL "$(member pid "$after")"  # not SEGV, which a sanitizer's handler turns into SIGABRT
    for _ in $(seq 100); do
        [ "$(member restarts "$(status_of)")" = 2 ] && [ "$(member running "$(status_of)")" = true ] && break
        sleep 0.05
    done
    crashed=$(status_of)
    last_exit "$crashed" | grep -q '"status":137,"signal":9,"text":"killed by signal 9 (Killed)"' ||
        { cat "$work/out"; fail "the crash is not shown as the last exit: $crashed"; }
    "$sim" --state "$work/state" stop >/dev/null
    wait "$pid" || true
    pid=""
    ;;
control-scenario)
    # A scenario started on the control socket runs in the session, from a restart of the
    # plug-in; state shows its steps as they go; one at a time; it leaves the session running,
    # also when it ended the plug-in, and the next one starts it again.
    "$sim" run --manifest "$work/manifest" --state "$work/state" -- "$plugin" serve \
        >"$work/out" 2>&1 &
    pid=$!
    wait_for_endpoint
    printf 'expect-call 608 2s\nrequest {"api":1}\nexpect first answers\nwait 1s\nterm\nexpect-exit 0\n' \
        >"$work/ends.scenario"
    printf 'expect-call 608 2s\nrequest {"api":2}\nexpect "api":3\nwait 1s\n' >"$work/fails.scenario"
    # state counts the media library too: the sample files seeded under /userdisk/data/.
    "$sim" --state "$work/state" state | grep -q '"media":{"image":2,"video":1,"audio":1}' ||
        fail "state's media counts: $("$sim" --state "$work/state" state | grep -o '"media":[^}]*}')"
    scenario_of() { "$sim" --state "$work/state" state | grep -o '"scenario":.*'; }
    wait_until_ended() {
        for _ in $(seq 100); do scenario_of | grep -q '"running":false' && return; sleep 0.05; done
        fail "the scenario did not end: $(scenario_of)"
    }
    "$sim" --state "$work/state" scenario "$work/ends.scenario" | grep -q "started: 6 steps" ||
        fail "the scenario did not start"
    scenario_of | grep -q '"running":true' || fail "state shows no scenario running: $(scenario_of)"
    status=0
    "$sim" --state "$work/state" scenario "$work/fails.scenario" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] && grep -q "ends.scenario is running (step " "$work/err" ||
        fail "a second scenario was not refused while one ran ($status): $(cat "$work/err")"
    wait_until_ended
    scenario_of | grep -q '"result":"ok","detail":"the plug-in exited with status 0"' ||
        fail "the scenario's last step: $(scenario_of)"
    "$sim" --state "$work/state" status | grep -q '"running":false' || fail "the plug-in still runs"
    kill -0 "$pid" 2>/dev/null || { cat "$work/out"; fail "the run ended with the scenario"; }
    "$sim" --state "$work/state" scenario "$work/fails.scenario" >/dev/null || fail "no second one"
    wait_until_ended
    scenario_of | grep -qF '"result":"FAILED","detail":"expected \"api\":3 in the reply, got first answers {\"api\":2}"' ||
        fail "the failed step's report: $(scenario_of)"
    scenario_of | grep -qF 'fails.scenario:3: expect \"api\":3: expected \"api\":3 in the reply' ||
        fail "the failure line: $(scenario_of)"
    scenario_of | grep -q '{"line":4,"step":"wait 1s","result":"skipped"' || fail "step 4 ran: $(scenario_of)"
    "$sim" --state "$work/state" request '{"api":4}' | grep -q "first answers" ||
        fail "the plug-in does not answer after the second scenario"
    printf 'stop\n' >"$work/stop.scenario"
    status=0
    "$sim" --state "$work/state" scenario "$work/stop.scenario" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] && grep -q "stop.scenario:1: stop is a control command" "$work/err" ||
        fail "a scenario with stop was not refused ($status): $(cat "$work/err")"
    "$sim" --state "$work/state" stop >/dev/null
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "stop gave status $status"; }
    ;;
default-socket)
    # Without --state the control socket is in a directory of the user's own under TMPDIR, named
    # with the real user's id (inside its sandbox the simulator is user 0 of the namespace), where
    # the same user's control commands find it; a second simulator there is refused with the
    # clear line. As root, all of it as the user nobody too.
    as=()
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$work" && chmod 1777 "$TMPDIR"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    fi
    socket="$TMPDIR/qlrouter-sim-$("${as[@]}" id -u)/control.sock"
    "${as[@]}" "$sim" run --manifest "$work/manifest" -- sh -c "sleep $marker & exec \"$plugin\" serve" \
        >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 200); do [ -S "$socket" ] && break; sleep 0.05; done
    [ -S "$socket" ] || { cat "$work/out"; fail "no control socket at $socket"; }
    "${as[@]}" "$sim" status | grep -q '"running":true' || fail "status did not find the simulator"
    status=0
    "${as[@]}" "$sim" run --quiet --manifest "$work/manifest" -- true >"$work/second" 2>&1 ||
        status=$?
    want="qlrouter-sim: a simulator already runs with the control socket $socket (give another --state)"
    [ "$status" -eq 2 ] && grep -qxF "$want" "$work/second" ||
        { cat "$work/second"; fail "a second simulator on the socket: status $status"; }
    "${as[@]}" "$sim" stop >/dev/null || fail "stop did not reach the simulator"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "stop gave status $status"; }
    ;;
*)
    fail "unknown case $case"
    ;;
esac
check_nothing_left
if grep -rqF "$token" "$work" --exclude=manifest --exclude-dir=etc; then
    fail "the token was written"
fi
echo "ok: $case"
