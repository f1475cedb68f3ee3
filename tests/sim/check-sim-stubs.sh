#!/usr/bin/env bash
# qlrouter-sim's stubbing of the router and its named notifications, end to end against the test
# plug-in (which relays the requests a case gives it and answers with what the SDK gave it for
# each), each run with a fresh state directory: fault and reply with where clauses and counts,
# services down and up, latency, notify by name, and the words for bad arguments.
# Usage: check-sim-stubs.sh QLROUTER_SIM TEST_PLUGIN CASE
#        (CASE: counts, reply, service, latency, notify, control, validation)
set -euo pipefail
sim="$1"
plugin="$2"
case="$3"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-sim-stubs)
pid=""
trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
write_test_manifest "$work/manifest"

# stub_scenario NAME < STEPS: a scenario against the echo plug-in, with its journal in
# $work/NAME.jsonl.
stub_scenario() { scenario "$1" echo --journal "$work/$1.jsonl"; }
# passes NAME STEPS: every step of NAME passed.
passes() {
    expect_status "$1" 0
    grep -q "$2 steps: $2 ok, 0 failed, 0 skipped" "$work/$1.out" ||
        { cat "$work/$1.out"; fail "$1: not every step passed"; }
}
# journal_has NAME TEXT: the journal of NAME holds TEXT.
journal_has() {
    grep -qF -- "$2" "$work/$1.jsonl" || { cat "$work/$1.jsonl"; fail "$1: journal lacks '$2'"; }
}

# start_simulator: the echo plug-in under a simulator in the background, with the control socket
# in $state once it answers.
start_simulator() {
    state="$work/state"
    "$sim" run --quiet --manifest "$work/manifest" --state "$state" -- "$plugin" echo \
        >"$work/sim.out" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
        "$sim" --state "$state" status >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    cat "$work/sim.out"
    fail "the simulator did not come up"
}
stop_simulator() {
    "$sim" --state "$state" stop >/dev/null
    wait "$pid"
    pid=""
}

# Four calls with api 1103, told apart by "k".
relay='request {"relay":[{"api":1103,"k":"a"},{"api":1103,"k":"b"},{"api":1103,"k":"a"},{"api":1103,"k":"a"}]}'

case "$case" in
counts)
    # once, times N and after N count the calls their clause holds; a where clause picks the
    # calls it holds only; the newest rule of an api decides first, and a rule that lets a call
    # by, or does not hold it, leaves it to the older ones. Untouched calls get the model's
    # answer ({"code":0,"deviceid":...}).
    stub_scenario counted <<STEPS
expect-call 608 5s
fault 1103 code 7 once
$relay
expect-reply {"relayed":4,"replies":[{"code":7},{"code":0,"deviceid":"SIM-0000-0001"},{"code":0},{"code":0}]}
fault 1103 code 7 times 3
$relay
expect-reply {"replies":[{"code":7},{"code":7},{"code":7},{"code":0,"deviceid":"SIM-0000-0001"}]}
fault 1103 code 8 after 2
$relay
expect-reply {"replies":[{"code":0,"deviceid":"SIM-0000-0001"},{"code":0},{"code":8},{"code":8}]}
fault 1103 clear
fault 1103 code 9 where {"k":"b"}
$relay
expect-reply {"replies":[{"code":0,"deviceid":"SIM-0000-0001"},{"code":9},{"code":0},{"code":0}]}
fault 1103 exception no such device where {"k":"a"} after 2
$relay
expect-reply {"replies":[{"code":0},{"code":9},{"code":0},""]}
STEPS
    passes counted 17
    # The one that used its count up said so when it went.
    journal_has counted '"kind":"sim","text":"fault 1103 code 7 once: used up, removed"'
    journal_has counted '"kind":"sim","text":"fault 1103 code 7 times 3: used up, removed"'
    ;;
reply)
    # The plug-in gets the body as written, any JSON value; once gone, the model answers again.
    stub_scenario replied <<'STEPS'
expect-call 608 5s
reply 622 {"code":0,"name":"Stub router","list":[1,{"a":"where"}]} where {"api":622} once
reply 629 [1,"two"]
request {"relay":[{"api":622},{"api":629},{"api":622}]}
expect-reply {"replies":[{"code":0,"name":"Stub router","list":[1,{"a":"where"}]},[1,"two"],{"code":0,"name":"QL Router (simulated)"}]}
STEPS
    passes replied 5
    journal_has replied '"reply":"{\"code\":0,\"name\":\"Stub router\",\"list\":[1,{\"a\":\"where\"}]}"'
    ;;
service)
    # A service that is down refuses connections: the SDK gives the plug-in what it gives for
    # an unreachable service (the empty reply, a refused capability check, device-list code 11)
    # and the service sees no call; once up again, on the same port, it answers from the same
    # model state.
    stub_scenario switched <<'STEPS'
expect-call 608 5s
set routerInfo.name "kept router"
request {"relay":[{"api":1103}]}
expect-call 1103 times 1
service pluginCenter down
request {"ask":"capability"}
expect refused
request {"relay":[{"api":1103}]}
expect-reply {"replies":[""]}
expect-call 614 never 100ms
expect-call 1103 never 100ms
service pluginCenter up
request {"ask":"capability"}
expect granted
request {"relay":[{"api":622}]}
expect-reply {"replies":[{"code":0,"name":"kept router"}]}
service dataCenter down
request {"relay":[{"api":55,"category":"image"}],"to":"DataCenter"}
expect-reply {"replies":[""]}
service dataCenter up
request {"relay":[{"api":55,"category":"image"}],"to":"DataCenter"}
expect-reply {"replies":[{"code":0}]}
service web down
request {"ask":"devices"}
expect-reply {"code":11}
service web up
request {"ask":"devices"}
expect-reply {"code":0}
STEPS
    passes switched 28
    # The SDK's own report of a capability check that got no reply: an empty reply line.
    # (The plug-in's lines reach the journal on their own thread: other records may come between.)
    awk '/"text":"checkCapability Error!"/ { seen = 1 } seen && /"kind":"app","text":""}/ { found = 1 }
         END { exit !found }' "$work/switched.jsonl" ||
        { cat "$work/switched.jsonl"; fail "switched: no empty reply line after checkCapability Error!"; }
    ;;
latency)
    # Every answer of the service comes at least the latency later, a fault's too (only that
    # lower bound is checked: nothing here depends on how fast the machine is). The control case
    # shows that clear ends it.
    stub_scenario delayed <<'STEPS'
expect-call 608 5s
latency pluginCenter 250ms
fault 1103 code 4 once
request {"relay":[{"api":1103,"k":"late"}]}
expect-reply {"replies":[{"code":4}]}
latency pluginCenter clear
latency DataCenter 250ms
request {"relay":[{"api":55,"category":"image"}],"to":"DataCenter"}
expect-reply {"replies":[{"code":0}]}
latency dataCenter clear
latency web 250ms
request {"ask":"devices"}
expect-reply {"code":0}
STEPS
    passes delayed 13
    # at_least TEXT: every exchange of the journal that holds TEXT took at least 250 ms.
    at_least() {
        local ms
        ms=$(grep -F -- "$1" "$work/delayed.jsonl" | grep '"kind":"exchange"' |
            sed -E 's/.*"ms":([0-9.]+).*/\1/')
        [ -n "$ms" ] || { cat "$work/delayed.jsonl"; fail "no exchange holding $1"; }
        for value in $ms; do
            awk -v ms="$value" 'BEGIN { exit !(ms >= 250) }' ||
                fail "an exchange holding $1 took $value ms, less than its 250 ms latency"
        done
    }
    at_least '\"k\":\"late\"'
    at_least '"peer":"DataCenter"'
    at_least '"peer":"web"'
    ;;
notify)
    # Each name reaches the operation its number does; the numbers still work.
    stub_scenario named <<'STEPS'
expect-call 608 5s
notify disk-added /userdisk/usb1
expect-call 1103 where {"callback":"onUDiskAdded","text":"/userdisk/usb1"} times 1
notify disk-added-2 /userdisk/usb2
expect-call 1103 where {"callback":"onUDiskAdded","text":"/userdisk/usb2"} times 1
notify 2 /userdisk/usb3
expect-call 1103 where {"callback":"onUDiskAdded","text":"/userdisk/usb3"} times 1
notify file-notify-3 /userdisk/data/a.jpg
expect-call 1103 where {"callback":"onFileNotify","type":3,"text":"/userdisk/data/a.jpg"} times 1
notify file-notify-8 /userdisk/data/b.mp3
expect-call 1103 where {"callback":"onFileNotify","type":8,"text":"/userdisk/data/b.mp3"} times 1
notify disk-access-changed 192.168.1.10
expect-call 1103 where {"callback":"onAccessAllDiskIpsChanged","text":"192.168.1.10"} times 1
STEPS
    passes named 13
    ;;
control)
    # status shows what is set; fault clear and reset clear all of it.
    start_simulator
    control() {
        status=0
        "$sim" --state "$state" "$@" >"$work/control.out" 2>&1 || status=$?
        [ "$status" -eq 0 ] || { cat "$work/control.out"; fail "$* exited $status"; }
    }
    # stubs_of: the members of status this case is about.
    stubs_of() { sed -E 's/.*("stubs":.*)\}$/\1/' "$work/control.out"; }
    control expect-call 608 5s
    control fault 504 code 5 where '{"type":1}' once
    [ "$(cat "$work/control.out")" = 'fault 504 code 5 where {"type":1} once' ] ||
        { cat "$work/control.out"; fail "fault: not the rule set"; }
    control reply 622 '{"code":0}' after 2
    control service web down
    control latency dataCenter 300ms
    control status
    [ "$(stubs_of)" = '"stubs":["reply 622 {\"code\":0} after 2 (2 to let by)","fault 504 code 5 where {\"type\":1} once (1 left)"],"down":["web"],"latency":{"DataCenter":300}' ] ||
        { cat "$work/control.out"; fail "status: not what was set"; }
    control fault clear
    control status
    [ "$(stubs_of)" = '"stubs":[],"down":[],"latency":{}' ] ||
        { cat "$work/control.out"; fail "fault clear left something"; }
    control request '{"ask":"devices"}'
    [ "$(cat "$work/control.out")" = '{"code":0,"devices":3}' ] ||
        { cat "$work/control.out"; fail "the web API is not up again"; }
    control fault 1103 never
    control service pluginCenter down
    control latency web 1s
    control reset
    control status
    [ "$(stubs_of)" = '"stubs":[],"down":[],"latency":{}' ] ||
        { cat "$work/control.out"; fail "reset left something"; }
    stop_simulator
    ;;
validation)
    # What is wrong, with the usage: as a control command (status 1, the words on standard
    # error), and the same words for the step of a scenario, which is checked before the plug-in
    # starts (file and line).
    fault='usage: fault API KIND [ARG] [where JSON-OBJECT] [once | times N | after N] | fault [API] clear'
    kinds=': the kinds are refuse, never, garbage, midreply, noresult, exception [TEXT], delay DURATION and code N'
    reply='usage: reply API JSON [where JSON-OBJECT] [once | times N | after N]'
    service='usage: service pluginCenter|dataCenter|web down|up'
    latency='usage: latency SERVICE DURATION|clear (SERVICE pluginCenter, dataCenter or web; a duration as 250ms or 2s)'
    notify='usage: notify TYPE|NAME [TEXT] (TYPE a number, NAME one of disk-added, disk-added-2, file-notify-3, file-notify-4, file-notify-5, file-notify-6, file-notify-7, file-notify-8, disk-access-changed)'
    start_simulator
    steps=() whys=()
    while IFS='|' read -r step why; do
        status=0
        # shellcheck disable=SC2086 # the step's words, as a shell passes them
        "$sim" --state "$state" $step >"$work/invalid.out" 2>&1 || status=$?
        [ "$status" -eq 1 ] || { cat "$work/invalid.out"; fail "'$step' exited $status, not 1"; }
        grep -qxF "$why" "$work/invalid.out" ||
            { cat "$work/invalid.out"; fail "'$step': not '$why'"; }
        steps+=("$step")
        whys+=("$why")
    done <<CASES
fault 504 never twice|unknown fault 'never' (or a word too many)$kinds; $fault
fault 504 never times|times needs N; $fault
fault 504 never after 0|after needs a whole number from 1, not '0'; $fault
fault 504 never where|where needs a JSON object; $fault
fault 504 never where {"a":|where needs a JSON object (unexpected end of data): {"a":; $fault
fault 504 never where [1]|where needs a JSON object, not [1]; $fault
reply 504|no reply; $reply
reply 504 {"code":0,}|the reply is no JSON (unexpected character): {"code":0,}; $reply
reply 504 ok once|the reply is no JSON (unexpected character): ok; $reply
reply x {}|the api is a number, not 'x'; $reply
service router down|$service
service web sideways|$service
service web|$service
latency web soon|$latency
latency dataCenter|$latency
notify disk-removed /userdisk/usb1|$notify
CASES
    stop_simulator
    # The first and the last row as steps.
    for row in 0 $((${#steps[@]} - 1)); do
        step="${steps[$row]}" why="${whys[$row]}"
        stub_scenario invalid < <(printf 'expect-call 608 5s\n%s\n' "$step")
        expect_status invalid 2
        grep -qxF "qlrouter-sim: $work/invalid.scenario:2: $why" "$work/invalid.out" ||
            { cat "$work/invalid.out"; fail "'$step': not '$why'"; }
        if grep -q "plug-in started" "$work/invalid.out"; then fail "'$step' started the plug-in"; fi
    done
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
