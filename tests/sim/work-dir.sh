# Sourced by the simulator's checks: make_work_dir PREFIX prints a fresh directory for the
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
