# Sourced by the simulator's checks. make_work_dir PREFIX prints a fresh directory for the
# check's files, under $TMPDIR when the control socket of a state directory in it
# (DIR/state/control.sock) stays within a Unix socket path's 107 bytes, else under /tmp.
make_work_dir() {
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    if [ ${#dir} -gt 70 ]; then
        rmdir "$dir"
        dir=$(mktemp -d "/tmp/$1.XXXXXX")
    fi
    echo "$dir"
}

# fail TEXT: the check's failure line, and its end.
fail() {
    echo "FAILED: $*"
    exit 1
}

# The suite's test token: CI fails when it shows anywhere.
test_token="sdk-token-never-printed-5b1e"
# write_test_manifest FILE [PLUGIN_ID]: a manifest for the test plug-in (plugin_id "simtest").
write_test_manifest() {
    printf 'plugin_id = "%s";\nsdk_token = "%s";\nname = "Sim test";\n' "${2:-simtest}" \
        "$test_token" >"$1"
}

# scenario NAME MODE [OPTION...] < STEPS: runs the steps with `qlrouter-sim run` against the test
# plug-in ($plugin, in MODE) with the check's manifest ($work/manifest) and a state directory of
# their own, passing the OPTIONs on; leaves the exit status in $status and the output in
# $work/NAME.out. Needs $sim, $plugin and $work.
runs=0
scenario() {
    local name="$1" mode="$2"
    shift 2
    cat >"$work/$name.scenario"
    runs=$((runs + 1))
    status=0
    "$sim" run --quiet --manifest "$work/manifest" --state "$work/state-$runs" "$@" \
        --scenario "$work/$name.scenario" -- "$plugin" "$mode" >"$work/$name.out" 2>&1 ||
        status=$?
}
# expect_status NAME STATUS: the scenario NAME ended with STATUS.
expect_status() {
    [ "$status" -eq "$2" ] || { cat "$work/$1.out"; fail "$1 exited $status, not $2"; }
}
