#!/usr/bin/env bash
# Runs the command lines of docs/getting-started.md and docs/simulator.md as a reader would, one
# shell session per page, with the SDK installed from BUILD_DIR into a private $HOME/qlrouter.
# Usage: check-docs.sh BUILD_DIR SOURCE_DIR
#
# How a page is read, in order:
# - A fenced block whose first line names a file ("// hello.cpp", "# hello.manifest",
#   "# NAME: what it is") is written to the project directory as that file; "# NAME (continued)"
#   appends to it.
# - Each line of an sh block is a command (a trailing "\" joins the next line), run in the page's
#   session: getting-started.md's in a checkout whose build/ is BUILD_DIR until the page has
#   written its first file, then in the project directory; simulator.md's in its project. A
#   non-zero status fails the check. A trailing comment that is a JSON object ("# {...}") is the
#   output the command must print.
# - A comment line "<!-- docs-check: ... -->" right before a block says how to take it:
#   "skip: WHY" leaves the block out, "skip-first N: WHY" its first N commands, "background" runs
#   its one command in the background: a simulator, which the next sh block drives and which
#   must then end by itself within 20 s.
# Every simulator's control socket is the check's own (QLROUTER_SIM_STATE), and simulator.md
# runs with examples/disk-watcher as ./my-plugin, its manifest as my.manifest and its build
# directory as build/.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/work-dir.sh"
source "$here/../package/example-app.sh"
work=$(make_work_dir qlrouter-docs)
trap 'rm -rf "$work"' EXIT

# Writes the steps of one page to stdout as a bash script.
steps_of() {
    local page="$1" marker="" fence="" lang="" block=() count=0 wrote="" driving="" line
    local marker_re='^<!-- docs-check: (.*) -->$' fence_re='^```([a-z]*)$'
    local file_re='^(//|#) ([A-Za-z0-9_.-]+\.[a-z]+)(: .*| \(continued\))?$'
    while IFS= read -r line; do
        if [ -z "$fence" ]; then
            if [[ $line =~ $marker_re ]]; then
                marker="${BASH_REMATCH[1]}"
            elif [[ $line =~ $fence_re ]]; then
                fence=yes lang="${BASH_REMATCH[1]}" block=()
            fi
            continue
        fi
        if [ "$line" != '```' ]; then
            block+=("$line")
            continue
        fi
        fence=""
        count=$((count + 1))
        if [[ $marker == skip:* ]]; then
            printf 'echo %q\n' "docs-check: skipped ${block[0]} (${marker#skip: })"
        elif [[ ${block[0]:-} =~ $file_re ]]; then
            local name="${BASH_REMATCH[2]}" file="$work/blocks/${page##*/}.$count"
            mkdir -p "$work/blocks"
            printf '%s\n' "${block[@]}" >"$file"
            # shellcheck disable=SC2016 # $project is the session's
            [ -n "$wrote" ] || echo 'cd "$project"'
            wrote=yes
            if [ "${BASH_REMATCH[3]}" = " (continued)" ]; then
                echo "cat ${file@Q} >>${name@Q} || fail 'cannot write ${name}'"
            else
                echo "cp ${file@Q} ${name@Q} || fail 'cannot write ${name}'"
            fi
        elif [ "$lang" = sh ]; then
            local skip=0 command="" expected
            [[ $marker =~ ^skip-first\ ([0-9]+): ]] && skip="${BASH_REMATCH[1]}"
            for line in "${block[@]}"; do
                command+="$line"
                if [[ $command == *\\ ]]; then
                    command="${command%\\} "
                    continue
                fi
                expected=""
                [[ $command =~ \ +#\ (\{.*\})$ ]] && expected="${BASH_REMATCH[1]}"
                if [ "$skip" -gt 0 ]; then
                    skip=$((skip - 1))
                    printf 'echo %q\n' "docs-check: skipped $command (${marker#*: })"
                elif [ "$marker" = background ]; then
                    echo "in_background ${command@Q}"
                else
                    echo "run_line ${command@Q} ${expected@Q}"
                fi
                command=""
            done
            # A simulator in the background ends with the block that drives it.
            if [ "$marker" = background ]; then
                driving=yes
            elif [ -n "$driving" ]; then
                echo "end_background"
                driving=""
            fi
        fi
        marker=""
    done <"$page"
}

# What the steps call; runs in the page's session.
preamble() {
    cat <<'EOF'
fail() {
    echo "FAILED in $page: $*"
    # A simulator left in the background stops as on Ctrl-C (its plug-in with it).
    [ -z "${background:-}" ] || { kill "$background"; wait "$background"; }
    exit 1
}
run_line() {
    echo "\$ $1"
    if [ -z "$2" ]; then
        eval "$1" || fail "status $? of: $1"
        return 0
    fi
    # Notifications reach the plug-in on threads of their own: a reader typing the next command
    # is slower than they are, a script is not. The output must come within 5 s.
    local output attempt
    for attempt in $(seq 25); do
        output=$(eval "$1") || fail "status $? of: $1"
        [ "$output" != "$2" ] || { echo "$output"; return 0; }
        sleep 0.2
    done
    fail "$1: expected $2, got $output"
}
in_background() {
    echo "\$ $1 &"
    eval "exec $1" &  # the simulator itself, so that $! is its pid
    background=$!
    local attempt
    for attempt in $(seq 100); do
        [ -S "$QLROUTER_SIM_STATE/control.sock" ] && return 0
        kill -0 "$background" 2>/dev/null || fail "ended before its control socket was there: $1"
        sleep 0.1
    done
    fail "no control socket within 10 s: $1"
}
end_background() {
    local attempt
    for attempt in $(seq 200); do
        if ! kill -0 "$background" 2>/dev/null; then
            wait "$background" || fail "the simulator started in the background exited $?"
            background=""
            return 0
        fi
        sleep 0.1
    done
    kill "$background"
    fail "the simulator started in the background did not end within 20 s"
}
EOF
}

# check_page PAGE START PROJECT: the page in a session of its own, from the directory START;
# HOME, the checkout and the project directory are the check's.
check_page() {
    local page="$1" start="$2" project="$3" steps="$work/$1.sh"
    mkdir -p "$work/home" "$project" "$work/sim"
    { preamble; steps_of "$source/docs/$page"; } >"$steps"
    echo "== docs/$page"
    (cd "$start" && HOME="$work/home" QLROUTER_SIM_STATE="$work/sim" page="$page" \
        project="$project" bash -u "$steps")
}

mkdir -p "$work/checkout"
ln -s "$build" "$work/checkout/build"
check_page getting-started.md "$work/checkout" "$work/hello"

# simulator.md's my-plugin is the example, built against the prefix getting-started.md installed.
quiet cmake -S "$source/examples/disk-watcher" -B "$work/disk-watcher" \
    -DCMAKE_PREFIX_PATH="$work/home/qlrouter"
quiet cmake --build "$work/disk-watcher" -j 2
mkdir -p "$work/my"
cp "$work/disk-watcher/disk-watcher" "$work/my/my-plugin"
cp "$source/examples/disk-watcher/disk-watcher.manifest" "$work/my/my.manifest"
ln -s "$work/disk-watcher" "$work/my/build"
PATH="$work/home/qlrouter/bin:$PATH" check_page simulator.md "$work/my" "$work/my"
echo "ok: the command lines of both pages"
