#!/usr/bin/env bash
# The example's own tests as its developer runs them: the SDK installed into WORK/prefix, the
# example built against it with its tests (DISK_WATCHER_BUILD_TESTS=ON), then its ctest -j, each
# case in a sandbox of its own (qlrouter_add_test). WORK is emptied first, and removed when
# the check passes (kept to look into when it fails).
# Usage: check-example-tests.sh BUILD_DIR SOURCE_DIR WORK
set -euo pipefail
build="$1"
source="$2"
work="$3"
source "$(dirname "$0")/example-app.sh"
rm -rf "$work"
mkdir -p "$work"
build_example "$build" "$source" "$work" -DDISK_WATCHER_BUILD_TESTS=ON
ctest --test-dir "$work/app" -j 4 --output-on-failure --no-tests=error
rm -rf "$work"
