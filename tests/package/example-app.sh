# shellcheck shell=bash
# Sourced by the checks that build the example as an app developer would:
# build_example BUILD_DIR SOURCE_DIR WORK [CMAKE_ARGS...] installs the SDK built in BUILD_DIR
# into WORK/prefix, then configures and builds examples/disk-watcher against it in WORK/app
# (with CMAKE_ARGS), as the example's README says. Each step's output shows only when it fails.
build_example() {
    local build="$1" source="$2" work="$3"
    shift 3
    quiet cmake --install "$build" --prefix "$work/prefix"
    quiet cmake -S "$source/examples/disk-watcher" -B "$work/app" \
        -DCMAKE_PREFIX_PATH="$work/prefix" "$@"
    quiet cmake --build "$work/app" -j 2
}

quiet() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        echo "FAILED: $*"
        return 1
    fi
    rm -f "$log"
}
