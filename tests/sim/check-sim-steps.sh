#!/usr/bin/env bash
# qlrouter-sim's scenario steps end to end against the test plug-in, each run with a fresh state
# directory: what a step checks and the words it says when it fails.
# Usage: check-sim-steps.sh QLROUTER_SIM TEST_PLUGIN CASE
#        (CASE: expect-exit, expect-reply, validation, crash, messages, call-bound, state,
#         debugger, check-manifest, redaction, capture, expect-log, junit)
set -euo pipefail
sim="$1"
plugin="$2"
case="$3"
source "$(dirname "$0")/work-dir.sh"
work=$(make_work_dir qlrouter-sim-steps)
trap 'rm -rf "$work"' EXIT
write_test_manifest "$work/manifest"

# expect_line NAME TEXT: the output of NAME holds the line TEXT.
expect_line() {
    grep -qxF "$2" "$work/$1.out" || { cat "$work/$1.out"; fail "$1: no line '$2'"; }
}

case "$case" in
expect-exit)
    # After a restart the step waits for the process running now, not the one the restart ended.
    scenario restarted serve <<'STEPS'
expect-call 608 5s
restart
expect-exit 0 1s
STEPS
    expect_status restarted 1
    expect_line restarted \
        "qlrouter-sim: scenario FAILED at $work/restarted.scenario:3: expect-exit 0 1s: the plug-in did not end within 1000 ms"
    scenario ended serve <<'STEPS'
expect-call 608 5s
restart
expect-call 608 5s
term
expect-exit 0 5s
STEPS
    expect_status ended 0
    scenario wrong serve <<'STEPS'
expect-call 608 5s
term
expect-exit 3 5s
STEPS
    expect_status wrong 1
    expect_line wrong \
        "qlrouter-sim: scenario FAILED at $work/wrong.scenario:3: expect-exit 3 5s: expected exit status 3, but the plug-in exited with status 0 (exit status 0)"
    ;;
expect-reply)
    # expect TEXT is a substring match; expect-reply compares JSON by structure.
    scenario subset echo <<'STEPS'
request {"code":10,"list":[1,{"a":"x","b":true}],"name":"disk"}
expect "code":1
expect-reply {"code":10}
expect-reply {"list":[1,{"b":true}],"code":10}
expect-reply {"name":"disk","list":[1,{"a":"x"}]}
STEPS
    expect_status subset 0
    while IFS='|' read -r step why; do
        scenario differs echo < <(printf 'request {"code":10,"list":[1,2],"name":"disk"}\n%s\n' "$step")
        expect_status differs 1
        expect_line differs \
            "qlrouter-sim: scenario FAILED at $work/differs.scenario:2: $step: expected the reply to hold ${step#expect-reply }: $why; the reply: {\"code\":10,\"list\":[1,2],\"name\":\"disk\"}"
    done <<'CASES'
expect-reply {"code":1}|.code: expected 1, got 10
expect-reply {"code":"10"}|.code: expected "10", got 10
expect-reply {"code":10.0}|.code: expected 10.0, got 10
expect-reply {"list":[1]}|.list: expected 1 elements, got 2
expect-reply {"list":[2,1]}|.list[0]: expected 2, got 1
expect-reply {"size":1}|.size: missing
CASES
    scenario text serve < <(printf 'request {"api":1}\nexpect-reply {"api":1}\n')
    expect_status text 1
    expect_line text \
        "qlrouter-sim: scenario FAILED at $work/text.scenario:2: expect-reply {\"api\":1}: expected JSON holding {\"api\":1}, got a reply that is no JSON (boolean expected): first answers {\"api\":1}"
    ;;
validation)
    # The whole scenario is checked before the plug-in starts: file, line and what is wrong.
    while IFS='|' read -r step why; do
        scenario invalid serve < <(printf 'request {"api":1}\nlog not started\n%s\n' "$step")
        expect_status invalid 2
        expect_line invalid "qlrouter-sim: $work/invalid.scenario:3: $why"
        if grep -q "plug-in started" "$work/invalid.out"; then fail "'$step' started the plug-in"; fi
    done <<'CASES'
wait 5 minutes|usage: wait DURATION (250ms, 1.5s)
expect-call abc|the api is a number, not 'abc'; usage: expect-call API [where JSON-OBJECT] [times N | at-least N | never] [DURATION] (N a whole number from 1, a duration as 250ms or 2s)
expect-exit 0 soon|usage: expect-exit CODE [DURATION] (a duration as 250ms or 2s)
notify|usage: notify TYPE|NAME [TEXT] (TYPE a number, NAME one of disk-added, disk-added-2, file-notify-3, file-notify-4, file-notify-5, file-notify-6, file-notify-7, file-notify-8, disk-access-changed)
fault 503 sometimes|unknown fault 'sometimes' (or a word too many): the kinds are refuse, never, garbage, midreply, noresult, exception [TEXT], delay DURATION and code N; usage: fault API KIND [ARG] [where JSON-OBJECT] [once | times N | after N] | fault [API] clear
fault 503 delay|delay needs one duration (250ms, 2s); usage: fault API KIND [ARG] [where JSON-OBJECT] [once | times N | after N] | fault [API] clear
request {"api":1,}|no JSON (unexpected character): {"api":1,}
request {"api":1} x|no JSON (unexpected character): {"api":1} x
expect-reply {"code"|no JSON (unexpected end of data): {"code"
term now|term takes no arguments
stop|stop is a control command, not a step: a scenario ends after its last step (term and expect-exit end the plug-in)
frobnicate 3|unknown step 'frobnicate'
request {"id":${nope}}|${nope} is not captured by any step before this one (capture nope [MEMBER-PATH] takes it from a reply)
capture|usage: capture NAME [MEMBER-PATH] (NAME letters, digits and _; the path as data.items[0].id, the member NAME of the reply without one)
capture 1x|usage: capture NAME [MEMBER-PATH] (NAME letters, digits and _; the path as data.items[0].id, the member NAME of the reply without one)
capture id b..c|no member path: b..c; usage: capture NAME [MEMBER-PATH] (NAME letters, digits and _; the path as data.items[0].id, the member NAME of the reply without one)
capture id list[x]|no member path: list[x]; usage: capture NAME [MEMBER-PATH] (NAME letters, digits and _; the path as data.items[0].id, the member NAME of the reply without one)
expect-log|usage: expect-log TEXT [DURATION] (in the plug-in's own lines, in the SDK's with sdk| TEXT, in Thrift's with thrift| TEXT; a last word that is a duration, as 250ms or 2s, is the wait)
expect-log 2s|usage: expect-log TEXT [DURATION] (in the plug-in's own lines, in the SDK's with sdk| TEXT, in Thrift's with thrift| TEXT; a last word that is a duration, as 250ms or 2s, is the wait)
CASES
    # A variable is known from the capture before it on: used before, or by an unknown step.
    while IFS='|' read -r steps line why; do
        scenario invalid serve < <(printf '%b' "$steps")
        expect_status invalid 2
        expect_line invalid "qlrouter-sim: $work/invalid.scenario:$line: $why"
    done <<'CASES'
request {"id":${id}}\ncapture id\n|1|${id} is not captured by any step before this one (capture id [MEMBER-PATH] takes it from a reply)
capture id\nreqest {"id":${id}}\n|2|unknown step 'reqest'
CASES
    scenario empty serve < <(printf '# nothing but a comment\n\n')
    expect_status empty 2
    expect_line empty "qlrouter-sim: the scenario $work/empty.scenario has no steps"
    ;;
crash)
    # A step that waits for the plug-in fails as soon as it has died, with how and its last
    # 20 lines, under --quiet too (a wait of 100 s would outlast the test's time bound).
    # In a sanitizer build the plug-in dies of its own SIGSEGV, not of AddressSanitizer's abort.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    for step in "expect-call 608 100s" 'request {"api":1}'; do
        scenario crashed crash < <(printf '%s\nlog never reached\n' "$step")
        expect_status crashed 1
        grep -qE "^qlrouter-sim: scenario FAILED at $work/crashed.scenario:1: $step: plug-in exited \(signal 11, Segmentation fault\) at [0-9]+\.[0-9]{3} s; its last 20 lines of output:\$" \
            "$work/crashed.out" || { cat "$work/crashed.out"; fail "$step: no crash line"; }
        expected=$(for line in $(seq 6 25); do echo "  app| line $line"; done)
        [ "$(grep '^  app| ' "$work/crashed.out")" = "$expected" ] ||
            { cat "$work/crashed.out"; fail "$step: not the last 20 lines"; }
    done
    ;;
messages)
    # Mistakes a developer makes, each answered with what is wrong and what to do.
    status=0
    "$sim" run --quiet --manifest "$work" --state "$work/state-dir" -- "$plugin" serve \
        >"$work/dir.out" 2>&1 || status=$?
    expect_status dir 2
    expect_line dir "qlrouter-sim: the manifest $work is not a file: give --manifest the plug-in's manifest (libconfig text, see qlrouter-sim check-manifest)"

    printf 'plugin_id = 42;\nsdk_token = "t0";\n' >"$work/numeric"
    "$sim" run --manifest "$work/numeric" --state "$work/state-numeric" -- true >"$work/numeric.out" 2>&1
    grep -qF 'router: the manifest'"'"'s plugin_id is an integer, no text: the SDK finds no plug-in id (write it in double quotes: plugin_id = "42";)' \
        "$work/numeric.out" || { cat "$work/numeric.out"; fail "no word on a numeric plugin_id"; }

    status=0
    "$sim" rnu >"$work/rnu.out" 2>&1 || status=$?
    expect_status rnu 2
    expect_line rnu "qlrouter-sim: unknown command 'rnu': run, exec, or one of the control commands below"
    status=0
    "$sim" expect-exit 0 >"$work/step.out" 2>&1 || status=$?
    expect_status step 2
    expect_line step "qlrouter-sim: unknown command 'expect-exit': it is a scenario step (give it in a --scenario file)"

    status=0
    "$sim" run --manifest "$work/manifest" --state "$work/state-unregistered" -- "$plugin" no-register \
        >"$work/unregistered.out" 2>&1 || status=$?
    expect_status unregistered 4
    grep -qF "sim: plug-in exited with status 4; it never announced its endpoint (request 608): startThrift() serves only once registPlugin() has registered the plug-in's object" \
        "$work/unregistered.out" || { cat "$work/unregistered.out"; fail "no hint on registPlugin"; }

    # An ordinary user's PATH without the sbin directories.
    status=0
    env PATH=/usr/bin:/bin "$(dirname "$0")/../../sim/sandbox/qlrouter-sandbox" sh -c 'echo "$PATH"' \
        >"$work/path.out" 2>&1 || status=$?
    expect_status path 0
    expect_line path "/usr/bin:/bin"
    ;;
call-bound)
    # A router service that never answers the plug-in shows as the SDK's own failure (the
    # plug-in answers "refused" after its bound), not as the simulator's bound on the call.
    scenario never echo <<'STEPS'
expect-call 608 5s
fault 614 never
request {"ask":"capability"}
expect refused
STEPS
    expect_status never 0
    # The simulator's own bound, past the SDK's longest, in plain words.
    scenario silent echo <<'STEPS'
request {"ask":"silence"}
STEPS
    expect_status silent 1
    grep -qE "^qlrouter-sim: scenario FAILED at $work/silent.scenario:1: request \{\"ask\":\"silence\"\}: call to the plug-in on port 10000 failed: the plug-in did not answer within [0-9]+ s\$" \
        "$work/silent.out" || { cat "$work/silent.out"; fail "no plain words on the bound"; }
    ;;
state)
    # A state directory keeps /etc and the router state for the next run; --load overrides it.
    state="$work/kept"
    "$sim" exec --manifest "$work/manifest" --state "$state" -- sh -c 'echo kept >/etc/kept-file' ||
        fail "first exec"
    [ "$("$sim" exec --manifest "$work/manifest" --state "$state" -- cat /etc/kept-file)" = kept ] ||
        fail "/etc was not kept"
    cat >"$work/first.scenario" <<'STEPS'
set routerInfo.name "kept router"
STEPS
    "$sim" run --quiet --manifest "$work/manifest" --state "$state" \
        --scenario "$work/first.scenario" -- "$plugin" serve >"$work/first.out" 2>&1 ||
        { cat "$work/first.out"; fail "first run"; }
    cp "$state/router-state.json" "$work/saved.json"
    printf 'export %s\n' "$work/second.json" >"$work/second.scenario"
    "$sim" run --quiet --manifest "$work/manifest" --state "$state" \
        --scenario "$work/second.scenario" -- "$plugin" serve >"$work/second.out" 2>&1 ||
        { cat "$work/second.out"; fail "second run"; }
    grep -qF '"name": "kept router"' "$work/second.json" ||
        fail "the next run did not start from the kept router state"
    sed 's/"kept router"/"loaded router"/' "$work/saved.json" >"$work/load.json"
    printf 'export %s\n' "$work/third.json" >"$work/third.scenario"
    "$sim" run --quiet --manifest "$work/manifest" --state "$state" --load "$work/load.json" \
        --scenario "$work/third.scenario" -- "$plugin" serve >"$work/third.out" 2>&1 ||
        { cat "$work/third.out"; fail "third run"; }
    grep -qF '"name": "loaded router"' "$work/third.json" || fail "--load did not override"
    ;;
debugger)
    # --wait-for-debugger: the gdb command line the log gives, run as it is, releases the
    # plug-in, which then goes through the scenario.
    command -v gdb >/dev/null || { echo "skipped: no gdb here (scripts/install-deps installs it)"; exit 77; }
    printf 'expect-call 608 30s\nterm\nexpect-exit 0\n' >"$work/held.scenario"
    "$sim" run --wait-for-debugger --manifest "$work/manifest" --state "$work/state-held" \
        --scenario "$work/held.scenario" -- "$plugin" serve >"$work/held.out" 2>&1 &
    pid=$!
    trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
    recipe=""
    for _ in $(seq 200); do
        recipe=$(sed -n 's/.* is held before its first instruction: attach with //p' "$work/held.out")
        [ -z "$recipe" ] || break
        sleep 0.05
    done
    [ -n "$recipe" ] || { cat "$work/held.out"; fail "no attach line"; }
    eval "timeout 60 $recipe" </dev/null >"$work/gdb.out" 2>&1 || true
    if grep -q "ptrace: Operation not permitted" "$work/gdb.out"; then
        echo "skipped: ptrace is refused here (kernel.yama.ptrace_scope or a container's policy)"
        exit 77
    fi
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$work/held.out" "$work/gdb.out"; fail "held run exited $status"; }
    ;;
check-manifest)
    # What the SDK will read from a manifest; the token's value is never shown.
    while IFS='|' read -r text want lines; do
        printf '%b' "$text" >"$work/checked"
        status=0
        "$sim" check-manifest "$work/checked" >"$work/checked.out" 2>&1 || status=$?
        [ "$status" -eq "$want" ] || { cat "$work/checked.out"; fail "'$text' gave $status, not $want"; }
        IFS='^' read -ra expected <<<"$lines"
        for line in "${expected[@]}"; do
            grep -qxF "$line" "$work/checked.out" || { cat "$work/checked.out"; fail "'$text': no line '$line'"; }
        done
        if grep -qF "tok-5b1e" "$work/checked.out"; then fail "'$text': the token was shown"; fi
    done <<'CASES'
plugin_id = "p1";\nsdk_token = "tok-5b1e";\nname = "P";\n|0|plugin_id: "p1"  (the plug-in's id in every call to the router)^sdk_token: set, 8 characters (not shown)  (proves the plug-in in capability checks)^the manifest is fine
plugin_id = 42;\nsdk_token = "tok-5b1e";\n|1|plugin_id: an integer: the SDK reads it as not set  (the plug-in's id in every call to the router)^problem: the manifest's plugin_id is an integer, no text: the SDK finds no plug-in id (write it in double quotes: plugin_id = "42";)^1 problem(s)
sdk_token = "tok-5b1e";\ncolour = "red";\n|1|colour: not read by the SDK^problem: the manifest names no plugin_id: the SDK finds no plug-in id (add plugin_id = "my-plugin";)
plugin_id = "p1";\nsdk_token = 7;\n|1|problem: the manifest's sdk_token is an integer, no text: write it in double quotes
plugin_id = "p1";\n|1|problem: the manifest has no sdk_token (proves the plug-in in capability checks)
plugin_id = = "p1";\n|2|
CASES
    status=0
    "$sim" check-manifest "$work" >"$work/dir.out" 2>&1 || status=$?
    expect_status dir 2
    expect_line dir "$work: not a file (a manifest is a libconfig text file)"
    ;;
redaction)
    # What the live log, the failure lines and the journal show of token members and of the
    # manifest's token, while the steps compare the bytes as they came. Each row: the manifest,
    # the steps, the exit status, then texts the output holds, texts it lacks, texts the journal
    # holds and texts it lacks (^ between texts; SCENARIO stands for the scenario's path).
    # contains FILE TEXTS: whether FILE holds each of the texts; lacks FILE TEXTS: none of them.
    contains() {
        local text texts
        IFS='^' read -ra texts <<<"$2"
        for text in "${texts[@]}"; do
            text=${text//SCENARIO/$work/redacted.scenario}
            grep -qF -- "$text" "$1" || { cat "$1"; fail "$manifest: $1 lacks '$text'"; }
        done
    }
    lacks() {
        local text texts
        IFS='^' read -ra texts <<<"$2"
        for text in "${texts[@]}"; do
            if grep -qF -- "$text" "$1"; then cat "$1"; fail "$manifest: $1 shows '$text'"; fi
        done
    }
    while IFS='|' read -r manifest steps want holds lacking kept hidden; do
        printf '%b' "$manifest" >"$work/redacted.manifest"
        printf '%b' "$steps" >"$work/redacted.scenario"
        runs=$((runs + 1))
        status=0
        "$sim" run --manifest "$work/redacted.manifest" --state "$work/state-$runs" \
            --journal "$work/journal-$runs" --scenario "$work/redacted.scenario" -- "$plugin" echo \
            >"$work/redacted.out" 2>&1 || status=$?
        expect_status redacted "$want"
        contains "$work/redacted.out" "$holds"
        lacks "$work/redacted.out" "$lacking"
        contains "$work/journal-$runs" "$kept"
        lacks "$work/journal-$runs" "$hidden"
    done <<'CASES'
sdk_token = "t";\n|log the test starts\n|0|router: the manifest names no plugin_id: the SDK finds no plug-in id^sim: step 1: log the test starts|<token>|"kind":"note","text":"the manifest names no plugin_id|
plugin_id = "simtest";\nsdk_token = "dev";\n|request {"echo":"my device list"}\nexpect device list\nexpect-reply {"echo":"my device list"}\n|0|router <- app: plug-in:10000 request onRequest  {"echo":"my device list"}  (^sim: step 2: expect device list^3 steps: 3 ok|<token>|"reply":"{\"echo\":\"my device list\"}"|
plugin_id = "simtest";\nsdk_token = "tok/5b1e";\n|request {"ask":"capability"}\nexpect granted\n|0|app -> PluginCenter request 614 checkCapability  { "api": 614, "pluginID": "simtest", "token": "<token>", "key": "support_vpn_operation" }|5b1e|\"token\": \"<token>\"|5b1e
plugin_id = "simtest";\nsdk_token = "tok/5b1e";\n|request {"a":{"b":[{"token":"nested-value"}]},"note":"tok/5b1e"}\nexpect-reply {"a":{"b":[{"token":"nested-value"}]}}\nexpect "note":"tok/5b1e"\n|0|router -> app: plug-in:10000 request onRequest  {"a":{"b":[{"token":"<token>"}]},"note":"tok/5b1e"}^router <- app: plug-in:10000 request onRequest  {"a":{"b":[{"token":"<token>"}]},"note":"tok/5b1e"}  (^sim: step 2: expect-reply {"a":{"b":[{"token":"<token>"}]}}^3 steps: 3 ok|nested-value|"reply":"{\"a\":{\"b\":[{\"token\":\"<token>\"}]},\"note\":\"tok\/5b1e\"}"^"text":"SDK input json is: {\"a\":{\"b\":[{\"token\":\"<token>\"}]},\"note\":\"<token>\"}"|nested-value
plugin_id = "simtest";\nsdk_token = "s3";\n|request {"token":"real-value"}\nexpect-reply {"token":"other-value"}\n|1|qlrouter-sim: scenario FAILED at SCENARIO:2: expect-reply {"token":"<token>"}: expected the reply to hold {"token":"<token>"}: .token: expected <token>, got <token>; the reply: {"token":"<token>"}|real-value^other-value||real-value^other-value
plugin_id = "simtest";\nsdk_token = "s3";\n|request {"token":"nested-value"}\nexpect-not nested-value\n|1|qlrouter-sim: scenario FAILED at SCENARIO:2: expect-not nested-value: unexpected nested-value in the reply, got {"token":"<token>"}|got {"token":"nested-value"}||\"token\":\"nested-value\"
CASES
    ;;
capture)
    # Members of a reply go into later steps: the plug-in answers from the values it handed out
    # (its process id and a secret), which the scenario cannot know before it runs. A value from
    # a token member is shown as <token> in the step, the table, the live log and the journal,
    # also where it went into another member and into the plug-in's own lines.
    scenario session echo --journal "$work/session.journal" <<'STEPS'
request {"ask":"session"}
capture id session.id
capture secret session.token
request {"ask":"check","id":${id},"token":"${secret}"}
expect-reply {"valid":true}
request {"ask":"check","id":${id},"token":"not-${secret}"}
expect-reply {"valid":false}
request {"say":"the secret is ${secret}"}
expect said
STEPS
    expect_status session 0
    grep -qF '"text":"the secret is <token>"' "$work/session.journal" ||
        { cat "$work/session.journal"; fail "no line of the plug-in's with the secret hidden"; }
    grep -qE '^     4  ok       request \{"ask":"check","id":[0-9]+,"token":"<token>"\}$' \
        "$work/session.out" || { cat "$work/session.out"; fail "no step 4 with the id in"; }
    grep -qE '"text":"step 4: request \{\\"ask\\":\\"check\\",\\"id\\":[0-9]+,' \
        "$work/session.journal" || { cat "$work/session.journal"; fail "no step 4 in the journal"; }
    if grep -F "secret-" "$work/session.out" "$work/session.journal"; then fail "the secret was shown"; fi
    # Texts without their quotes, anything else as JSON; $${ is a literal ${.
    scenario values echo --journal "$work/values.journal" <<'STEPS'
request {"list":[{"a":1},{"b":[true,"x y"]}],"n":null,"f":1.50}
capture obj list[1]
capture text list[1].b[1]
capture n
capture f
request {"obj":${obj},"text":"${text}","n":${n},"f":${f},"cmd":"echo $${HOME}"}
expect-reply {"obj":{"b":[true,"x y"]},"text":"x y","n":null,"f":1.50,"cmd":"echo $${HOME}"}
STEPS
    expect_status values 0
    grep -qF '"text":"step 6: request {\"obj\":{\"b\":[true,\"x y\"]},\"text\":\"x y\",\"n\":null,\"f\":1.50,\"cmd\":\"echo ${HOME}\"}"' \
        "$work/values.journal" || { cat "$work/values.journal"; fail "no step 6 with the values in"; }
    # A member the reply does not have, and a reply that is no JSON.
    while IFS='|' read -r steps why; do
        scenario missing echo < <(printf '%b' "$steps")
        expect_status missing 1
        expect_line missing "qlrouter-sim: scenario FAILED at $work/missing.scenario:2: $why"
    done <<'CASES'
request {"list":[1,2],"code":0}\ncapture missing\n|capture missing: the last reply has no member missing: {"list":[1,2],"code":0}
request {"list":[1,2],"code":0}\ncapture third list[2]\n|capture third list[2]: the last reply has no member list[2]: {"list":[1,2],"code":0}
request {"list":[1,2],"code":0}\ncapture deep code.x\n|capture deep code.x: the last reply has no member code.x: {"list":[1,2],"code":0}
request {"token":"tok-1","list":[1,2]}\ncapture deep list[0].x\n|capture deep list[0].x: the last reply has no member list[0].x: {"token":"<token>","list":[1,2]}
request {"say":"hi"}\ncapture x\n|capture x: the last reply is no JSON (unexpected character): said
log no reply yet\ncapture x\n|capture x: the last reply is no JSON (unexpected end of data): the empty text
CASES
    ;;
expect-log)
    # A line of the plug-in's own output, or of the SDK's with sdk| (also without --verbose),
    # after the one the last passing expect-log matched; a notification's line comes from a
    # thread of the SDK's own.
    said='request {"say":"first line"}
request {"say":"second line"}
expect-log first
expect-log second 1s
expect-log sdk| SDK output is: said
notify 1 /userdisk/usb7
expect-log sdk| /userdisk/usb7
request {"say":"third line"}
expect-log app| third'
    scenario said echo <<<"$said"
    expect_status said 0
    # What it says when no such line came: lines before the mark, or the SDK's without sdk|.
    while IFS='^' read -r step why; do
        scenario missed echo < <(printf '%s\n%s\n' "$said" "$step")
        expect_status missed 1
        expect_line missed "qlrouter-sim: scenario FAILED at $work/missed.scenario:10: $step: $why"
        expect_line missed "  sdk| SDK output is: said"
    done <<'CASES'
expect-log first 300ms^expected a line of the plug-in's own output holding 'first' after line 11 (the one the last passing expect-log matched) within 300 ms; the last 1 lines of output after it:
expect-log SDK output is 300ms^expected a line of the plug-in's own output holding 'SDK output is' after line 11 (the one the last passing expect-log matched) within 300 ms; the last 1 lines of output after it:
expect-log sdk| third line 300ms^expected a line of the SDK's output holding 'third line' after line 11 (the one the last passing expect-log matched) within 300 ms; the last 1 lines of output after it:
CASES
    # Once the plug-in has ended, a wait for a line it did not write fails at once, with how it
    # ended and its last lines (a wait of 60 s would outlast the test's time bound).
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    scenario crashed crash <<'STEPS'
expect-log line 25
expect-log line 26 60s
STEPS
    expect_status crashed 1
    grep -qE "^qlrouter-sim: scenario FAILED at $work/crashed.scenario:2: expect-log line 26 60s: expected a line of the plug-in's own output holding 'line 26' after line 25 \(the one the last passing expect-log matched\); plug-in exited \(signal 11, Segmentation fault\) at [0-9]+\.[0-9]{3} s; its last 20 lines of output:\$" \
        "$work/crashed.out" || { cat "$work/crashed.out"; fail "no end report"; }
    expect_line crashed "  app| line 25"
    ;;
junit)
    # The report is well-formed XML that a CI reads: one testcase per step with its result,
    # every text escaped, no secret in it; also when the plug-in crashes or the run is stopped.
    command -v python3 >/dev/null || { echo "skipped: no python3 here (scripts/install-deps installs it)"; exit 77; }
    # junit_summary FILE: the suite's counts, then per testcase its name and result (ok, or the
    # element and its message), from the file read as XML.
    junit_summary() {
        python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
counts = " ".join(k + "=" + suite.get(k) for k in ("tests", "failures", "errors", "skipped"))
print(suite.tag, suite.get("name"), counts, "time>=0:", float(suite.get("time")) >= 0)
for case in suite.iter("testcase"):
    assert float(case.get("time")) >= 0 and case.get("classname"), case.attrib
    result = "ok"
    for child in case:
        result = child.tag + ": " + child.get("message")
    print(case.get("name") + " | " + result)
for failure in suite.iter("failure"):
    print("text: " + failure.text)
PY
    }
    scenario report echo --junit "$work/report.xml" --journal "$work/report.journal" <<'STEPS'
request {"ask":"session"}
capture secret session.token
request {"say":"<b> & \"q\" 'a' ${secret}"}
expect-log <b> & "q"
expect-log never said 300ms
log not reached
wait 1s
STEPS
    expect_status report 1
    junit_summary "$work/report.xml" >"$work/report.summary" || fail "the report is no XML"
    diff - "$work/report.summary" <<EXPECTED || fail "not the report expected"
testsuite $work/report.scenario tests=7 failures=1 errors=0 skipped=2 time>=0: True
line 1: request {"ask":"session"} | ok
line 2: capture secret session.token | ok
line 3: request {"say":"<b> & \"q\" 'a' <token>"} | ok
line 4: expect-log <b> & "q" | ok
line 5: expect-log never said 300ms | failure: expected a line of the plug-in's own output holding 'never said' after line 5 (the one the last passing expect-log matched) within 300 ms; the last 1 lines of output after it:
line 6: log not reached | skipped: not run: an earlier step failed
line 7: wait 1s | skipped: not run: an earlier step failed
text: expected a line of the plug-in's own output holding 'never said' after line 5 (the one the last passing expect-log matched) within 300 ms; the last 1 lines of output after it:
  sdk| SDK output is: said
EXPECTED
    if grep -F -e "secret-" -e "$test_token" "$work/report.xml"; then
        fail "a secret is in the report"
    fi
    # A scenario that cannot be read: one error, so that CI shows why no step ran.
    scenario unread echo --junit "$work/unread.xml" < <(printf 'log a\nfrobnicate 3\n')
    expect_status unread 2
    junit_summary "$work/unread.xml" >"$work/unread.summary" || fail "the unread report is no XML"
    diff - "$work/unread.summary" <<EXPECTED || fail "not the unread report expected"
testsuite $work/unread.scenario tests=1 failures=0 errors=1 skipped=0 time>=0: True
the run could not start | error: $work/unread.scenario:2: unknown step 'frobnicate'
EXPECTED
    # The plug-in crashing: the step that waited for it failed with its end.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
    scenario crashed crash --junit "$work/crashed.xml" <<'STEPS'
expect-call 608 60s
log never reached
STEPS
    expect_status crashed 1
    junit_summary "$work/crashed.xml" >"$work/crashed.summary" || fail "the crash report is no XML"
    grep -qE "^line 1: expect-call 608 60s \| failure: plug-in exited \(signal 11, Segmentation fault\) at [0-9.]+ s; its last 20 lines of output:\$" \
        "$work/crashed.summary" || { cat "$work/crashed.summary"; fail "no crash in the report"; }
    grep -qxF "  app| line 25" "$work/crashed.summary" || fail "no last lines in the report"
    grep -qxF "line 2: log never reached | skipped: not run: an earlier step failed" \
        "$work/crashed.summary" || fail "no skipped step after the crash"
    # Stopped while a step runs (Ctrl-C): the report is written on the way out.
    printf 'request {"say":"started"}\nwait 60s\nlog never reached\n' >"$work/stopped.scenario"
    "$sim" run --quiet --manifest "$work/manifest" --state "$work/state-stopped" \
        --journal "$work/stopped.journal" --junit "$work/stopped.xml" \
        --scenario "$work/stopped.scenario" -- "$plugin" echo >"$work/stopped.out" 2>&1 &
    pid=$!
    trap '[ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }; rm -rf "$work"' EXIT
    for _ in $(seq 200); do
        grep -qF '"text":"step 2: wait 60s"' "$work/stopped.journal" 2>/dev/null && break
        sleep 0.05
    done
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    pid=""
    expect_status stopped 1
    junit_summary "$work/stopped.xml" >"$work/stopped.summary" || fail "the stopped report is no XML"
    diff - "$work/stopped.summary" <<EXPECTED || fail "not the stopped report expected"
testsuite $work/stopped.scenario tests=3 failures=1 errors=0 skipped=1 time>=0: True
line 1: request {"say":"started"} | ok
line 2: wait 60s | failure: stopped while waiting
line 3: log never reached | skipped: not run: an earlier step failed
text: stopped while waiting
EXPECTED
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
