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
