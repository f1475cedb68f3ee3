#!/usr/bin/env bash
# The console's exchanges a second (console_rate.py says how), in the sandbox as the suite runs;
# the figures go to OUT. Exit 0 with a SKIPPED line where /usr/bin/python3 is missing.
# Usage: run.sh QLROUTER_SIM TEST_PLUGIN OUT
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIPPED: the console bench needs /usr/bin/python3"; exit 0; }
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tests/sim/work-dir.sh"
work=$(make_work_dir qlrouter-console-bench)
trap 'rm -rf "$work"' EXIT
write_test_manifest "$work/manifest"
out="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
"$here/../../sim/sandbox/qlrouter-sandbox" -- /usr/bin/python3 "$here/console_rate.py" \
    "$(realpath "$1")" "$(realpath "$2")" "$work" "$out"
