#!/usr/bin/env bash
# The console in a real browser: the example plug-in built against the installed SDK (as
# check-demo.sh does), then the simulator and headless Chromium in one sandbox
# (console_browser.py says what is checked). Exit 77 (skipped) where Chromium, its driver or
# Selenium is not installed.
# Usage: check-console.sh BUILD_DIR SOURCE_DIR SCREENSHOT
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
screenshot="$3"
for needed in /usr/bin/chromium /usr/bin/chromedriver; do
    [ -x "$needed" ] || { echo "SKIPPED: no $needed (apt-get install chromium chromium-driver)"; exit 77; }
done
/usr/bin/python3 -c 'import selenium' 2>/dev/null ||
    { echo "SKIPPED: no Selenium for /usr/bin/python3 (apt-get install python3-selenium)"; exit 77; }

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/work-dir.sh"
work=$(make_work_dir qlrouter-console)
trap 'rm -rf "$work"' EXIT
source "$here/../package/example-app.sh"
build_example "$build" "$source" "$work"
example="$source/examples/disk-watcher"
"$source/sim/sandbox/qlrouter-sandbox" -- /usr/bin/python3 "$here/console_browser.py" \
    "$work/prefix/bin/qlrouter-sim" "$work/app/disk-watcher" "$example/disk-watcher.manifest" \
    "$example/demo-config.json" "$work" "$screenshot"
