#!/usr/bin/env bash
# qlrouter-sim's verification of the plug-in's calls to the router, end to end against the test
# plug-in (which relays the requests a case gives it to PluginCenter), each run with a fresh
# state directory: expect-call's where clause, its counts and its near-miss report, in scenarios
# and as control commands, and the calls command.
# Usage: check-sim-calls.sh QLROUTER_SIM TEST_PLUGIN CASE
#        (CASE: where, counts, control, validation)
set -euo pipefail
sim="$1"
plugin="$2"
case="$3"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-sim-calls)
pid=""
trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
write_test_manifest "$work/manifest"

# Four calls with api 646 (numbers 1 to 4 of the api), for the where clauses below.
relay='request {"relay":[{"api":646,"title":"a","n":1,"tags":["x","y"]},{"api":646,"title":"b","n":2,"tags":["x"]},{"api":646,"title":"b","n":"2","tags":["y","x"]},{"api":646,"title":"a","n":2,"tags":["x"]}]}'

# calls_scenario NAME < STEPS: a scenario against the echo plug-in, its output with the times of
# calls as T.
calls_scenario() {
    scenario "$1" echo
    sed -i -E 's/ at [0-9]+\.[0-9]{3} s/ at T s/' "$work/$1.out"
}
# expect_text NAME TEXT: the output of NAME holds TEXT (lines in a row).
expect_text() {
    [[ "$(cat "$work/$1.out")" == *"$2"* ]] || { cat "$work/$1.out"; fail "$1: no text '$2'"; }
}
# failing STEP TEXT: the step, after the four calls, fails with TEXT (to the end of a line).
failing() {
    calls_scenario failing < <(printf 'expect-call 608 5s\n%s\n%s\n' "$relay" "$1")
    expect_status failing 1
    expect_text failing "qlrouter-sim: scenario FAILED at $work/failing.scenario:3: $1: $2"$'\n'
}

case "$case" in
where)
    # Member order free, arrays element by element, exact types; each step after fresh calls.
    # A step that passes does so as soon as its calls came (a wait of 100 s would outlast the
    # test's time bound).
    calls_scenario holds <<STEPS
expect-call 608 5s
$relay
expect-call 646 where {"title":"a"} 100s
$relay
expect-call 646 where {"n":2,"title":"b"} 100s
$relay
expect-call 646 where {"tags":["y","x"]} times 1 100s
$relay
expect-call 646 where {"n":"2"} times 1 100s
$relay
expect-call 646 where {} times 4 100s
STEPS
    expect_status holds 0
    grep -q "11 steps: 11 ok, 0 failed, 0 skipped" "$work/holds.out" ||
        { cat "$work/holds.out"; fail "holds: not every step passed"; }
    # Not held: the closest three calls, the fewest members differing first.
    failing 'expect-call 646 where {"title":"a","n":2,"tags":["y"]} 300ms' \
        'expected at least 1 call with api 646 holding {"title":"a","n":2,"tags":["y"]} within 300 ms, got 0 (4 calls with api 646 in all); the closest:
  call 4 at T s: .tags[0]: expected "y", got "x"
  call 1 at T s: .n: expected 2, got 1; .tags: expected 1 elements, got 2
  call 2 at T s: .title: expected "a", got "b"; .tags[0]: expected "y", got "x"'
    failing 'expect-call 646 where {"n":2.0,"size":1} 300ms' \
        'expected at least 1 call with api 646 holding {"n":2.0,"size":1} within 300 ms, got 0 (4 calls with api 646 in all); the closest:
  call 1 at T s: .n: expected 2.0, got 1; .size: missing
  call 2 at T s: .n: expected 2.0, got 2; .size: missing
  call 3 at T s: .n: expected 2.0, got "2"; .size: missing'
    # No call with the api at all: nothing to compare.
    failing 'expect-call 647 where {"title":"a"} 200ms' \
        'the plug-in made no call with api 647 within 200 ms'
    ;;
counts)
    calls_scenario counted <<STEPS
expect-call 608 5s
$relay
expect-call 646 where {"title":"b"} times 2 100s
$relay
expect-call 646 where {"title":"b"} at-least 2 100s
$relay
expect-call 646 at-least 4 100s
$relay
expect-call 646 where {"title":"z"} never 200ms
expect-call 646 never 200ms
STEPS
    expect_status counted 0
    grep -q "10 steps: 10 ok, 0 failed, 0 skipped" "$work/counted.out" ||
        { cat "$work/counted.out"; fail "counted: not every step passed"; }
    # Too many fails at once (a wait of 100 s would outlast the test's time bound).
    failing 'expect-call 646 where {"title":"b"} times 1 100s' \
        'expected exactly 1 call with api 646 holding {"title":"b"}, got 2 (4 calls with api 646 in all):
  call 2 at T s
  call 3 at T s'
    failing 'expect-call 646 where {"title":"b"} times 3 300ms' \
        'expected exactly 3 calls with api 646 holding {"title":"b"} within 300 ms, got 2 (4 calls with api 646 in all); the closest:
  call 1 at T s: .title: expected "b", got "a"
  call 4 at T s: .title: expected "b", got "a"'
    failing 'expect-call 646 at-least 5 300ms' \
        'expected at least 5 calls with api 646 within 300 ms, got 4'
    failing 'expect-call 646 where {"n":2} never 100s' \
        'expected no call with api 646 holding {"n":2}, got 2 (4 calls with api 646 in all):
  call 2 at T s
  call 4 at T s'
    # Each expect-call of an api looks at the calls since the last one of that api.
    calls_scenario again < <(printf 'expect-call 608 5s\n%s\nexpect-call 646 5s\nexpect-call 646 200ms\n' \
        "$relay")
    expect_status again 1
    expect_text again "again.scenario:4: expect-call 646 200ms: the plug-in made no call with api 646 within 200 ms"
    ;;
control)
    state="$work/state"
    "$sim" run --quiet --manifest "$work/manifest" --state "$state" -- "$plugin" echo \
        >"$work/sim.out" 2>&1 &
    pid=$!
    # control NAME COMMAND...: the command to the running simulator; status and output as above.
    control() {
        local name="$1"
        shift
        status=0
        "$sim" --state "$state" "$@" >"$work/$name.raw" 2>&1 || status=$?
        sed -E 's/ at [0-9]+\.[0-9]{3} s/ at T s/' "$work/$name.raw" >"$work/$name.out"
    }
    for _ in $(seq 200); do
        "$sim" --state "$state" status >/dev/null 2>&1 && break
        sleep 0.05
    done
    control announced expect-call 608 5s
    expect_status announced 0
    control relayed request "${relay#request }"
    expect_status relayed 0
    # Not known in advance: counted from the journal.
    control held expect-call 646 where '{"title":"b"}' times 2 100s
    expect_status held 0
    expect_text held "api 646 called 4 time(s), 2 holding {\"title\":\"b\"}"
    control relayed request "${relay#request }"
    control missed expect-call 646 where '{"title":"c"}' 300ms
    expect_status missed 1
    expect_text missed 'expected at least 1 call with api 646 holding {"title":"c"} within 300 ms, got 0 (4 calls with api 646 in all); the closest:
  call 5 at T s: .title: expected "c", got "a"
  call 6 at T s: .title: expected "c", got "b"
  call 7 at T s: .title: expected "c", got "b"'
    control invalid expect-call 646 times x
    expect_status invalid 1
    expect_text invalid "times needs a whole number from 1 (never for no call), not 'x'"

    control listed calls
    expect_status listed 0
    grep -qE '^[0-9]+\.[0-9]{3} s  api 608 setPort #1  \{ "api": 608, ' "$work/listed.raw" ||
        { cat "$work/listed.raw"; fail "calls: no setPort line"; }
    [ "$(grep -c ' api 646 sendPush #' "$work/listed.raw")" -eq 8 ] ||
        { cat "$work/listed.raw"; fail "calls: not the 8 calls with api 646"; }
    control one calls 646
    grep -qE '^[0-9]+\.[0-9]{3} s  api 646 sendPush #2  \{"api":646,"title":"b","n":2,"tags":\["x"\]\}$' \
        "$work/one.raw" || { cat "$work/one.raw"; fail "calls 646: no line of call 2"; }
    [ "$(wc -l <"$work/one.raw")" -eq 8 ] || { cat "$work/one.raw"; fail "calls 646: not 8 lines"; }
    control json calls 646 --json
    grep -qE '^\{"t":[0-9]+\.[0-9]{3},"api":646,"name":"sendPush","number":3,"request":\{"api":646,"title":"b","n":"2","tags":\["y","x"\]\}\}$' \
        "$work/json.raw" || { cat "$work/json.raw"; fail "calls --json: no line of call 3"; }
    # The capability check's request carries the manifest's token: shown as the journal shows it.
    control checked request '{"ask":"capability"}'
    expect_status checked 0
    control token calls 614
    control token-json calls 614 --json
    for name in token token-json; do
        if grep -qF "$test_token" "$work/$name.raw"; then
            cat "$work/$name.raw"
            fail "$name: the token was shown"
        fi
        grep -qF '<token>' "$work/$name.raw" || { cat "$work/$name.raw"; fail "$name: no <token>"; }
    done
    control usage calls 646 647
    expect_status usage 1
    expect_text usage "usage: calls [API] [--json]"

    # Past the journal's 1,000 calls: said so, and nothing claimed that it cannot prove.
    control flood request '{"relay":[{"api":646,"title":"x"}],"times":1001}'
    expect_status flood 0
    control dropped calls 646
    expect_text dropped "9 earlier calls with api 646 no longer held: the journal keeps the last 1000 calls"
    control dropped-json calls --json
    grep -qE '^\{"notHeld":[0-9]+,"journalLimit":1000\}$' "$work/dropped-json.raw" ||
        { cat "$work/dropped-json.raw"; fail "calls --json: no line on the calls not held"; }
    control untold expect-call 646 where '{"title":"x"}' times 1001 1s
    expect_status untold 1
    expect_text untold "cannot tell: the journal keeps the last 1000 calls and no longer holds 1 of the 1001 calls with api 646 made since the last expect-call of it, 1000 holding {\"title\":\"x\"} among those it holds"
    control flood request '{"relay":[{"api":646,"title":"x"}],"times":3}'
    control proven expect-call 646 where '{"title":"x"}' at-least 3 1s
    expect_status proven 0
    control stopped stop
    wait "$pid"
    pid=""
    ;;
validation)
    # Checked before the plug-in starts: file, line and what is wrong.
    usage='usage: expect-call API [where JSON-OBJECT] [times N | at-least N | never] [DURATION] (N a whole number from 1, a duration as 250ms or 2s)'
    while IFS='|' read -r step why; do
        calls_scenario invalid < <(printf 'expect-call 608 5s\n%s\n' "$step")
        expect_status invalid 2
        expect_text invalid "qlrouter-sim: $work/invalid.scenario:2: $why"
        if grep -q "plug-in started" "$work/invalid.out"; then fail "'$step' started the plug-in"; fi
    done <<CASES
expect-call 646 twice|unexpected 'twice'; $usage
expect-call 646 times two 1s|times needs a whole number from 1 (never for no call), not 'two'; $usage
expect-call 646 at-least 0|at-least needs a whole number from 1 (never for no call), not '0'; $usage
expect-call 646 times|times needs N; $usage
expect-call 646 5s never|unexpected '5s'; $usage
expect-call abc|the api is a number, not 'abc'; $usage
expect-call 646 where|where needs a JSON object; $usage
expect-call 646 where {"a":1,} 1s|where needs a JSON object (unexpected character): {"a":1,}; $usage
expect-call 646 where [1]|where needs a JSON object, not [1]; $usage
calls 646|calls is a control command, not a step: a failed expect-call shows the calls closest to what it expected
CASES
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
