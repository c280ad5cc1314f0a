# shellcheck shell=bash
# Sourced first by the scripts of .ci/: what each of them would otherwise
# open with. Stops at the first failure, and works from the repository's root,
# wherever the script was started from.
# Usage, at the top of a script: source "$(dirname "$(realpath "$0")")/lib.sh"
set -euo pipefail
# The script itself, by a path that still holds once the directory has changed.
ci_self=$(realpath "$0")
cd "$(dirname "$ci_self")/.."

step() { echo; echo "== $* ($(date +%T))"; }

# Says what failed, and stops; ci_label, where a script sets it, names the run.
ci_label=
fail() { echo "FAILED: $*${ci_label:+ ($ci_label)}" >&2; exit 1; }

must_be_root() {  # what for
    if [[ $EUID -ne 0 ]]; then
        echo "$0: must run as root, to $*" >&2
        exit 1
    fi
}

# True once the script runs in the namespace that enter_namespace made for it.
# The variable is keyed to the script, so that one of these run from another
# still gets a namespace of its own.
in_namespace() { [[ ${ESCAPE_NAMESPACE_OF:-} == "$ci_self" ]]; }

# Runs the rest of the script again, under unshare, in a mount namespace of
# its own, so that its mounts go when it ends, however it ends, and nothing
# outside ever sees them; with --net in a network namespace of its own too,
# with no route anywhere (only a loopback, down until the script sets it up).
enter_namespace() {  # [--net] -- the script's arguments
    local namespaces=(--mount --propagation private)
    if [[ ${1:-} == --net ]]; then
        namespaces+=(--net)
        shift
    fi
    [[ ${1:-} != -- ]] || shift
    in_namespace || ESCAPE_NAMESPACE_OF=$ci_self exec unshare "${namespaces[@]}" -- "$ci_self" "$@"
}

# Steps that mostly wait on the network run beside the rest, each in a process
# group of its own, so that when the run ends, however it ends, the whole of
# each goes with it (debootstrap and npm, not only the scripts that started
# them). end_beside is the caller's EXIT trap.
beside=()
start_beside() {  # log, command...
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    beside+=("$!")
}
end_beside() {
    local pid
    for pid in "${beside[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    wait
}
await() {  # pid, log
    wait "$1" || { cat "$2"; echo "FAILED: see above"; return 1; }
    cat "$2"
}

# Configures a fresh clone of this repository in FOLDER, within two minutes,
# its output in FOLDER.log; says how long it took in $elapsed.
configure_clone() {  # folder, cmake options...
    local folder=$1 start=$SECONDS status=0
    shift
    git clone --quiet --no-hardlinks "$PWD" "$folder"
    timeout 120 cmake -S "$folder" -B "$folder/build" "$@" >"$folder.log" 2>&1 || status=$?
    # shellcheck disable=SC2034  # the caller's
    elapsed=$((SECONDS - start))
    if ((status != 0)); then
        cat "$folder.log"
        ((status != 124)) || fail "configuring had not ended after two minutes"
        fail "configuring failed"
    fi
}

# Runs the README's test command where GoogleTest is missing: it must fail,
# with the test googletest_missing failing, as ctest names it among the
# failures (configuring prints the message as well, so the message alone
# would let any other failing test pass for it), and say what the pattern
# (an extended grep pattern) says, where one is given.
test_fails_without_gtest() {  # command, log, [pattern]
    if eval "$1" >"$2" 2>&1; then
        cat "$2"
        fail "the test command passed, with no GoogleTest to build the suite"
    fi
    grep -qF 'googletest_missing (Failed)' "$2" ||
        { cat "$2"; fail "the test command failed, but not with the test googletest_missing failing"; }
    [[ -z ${3:-} ]] || grep -qE -- "$3" "$2" ||
        { cat "$2"; fail "the test command failed for want of GoogleTest, but does not say: $3"; }
    grep -E 'GoogleTest not found|tests passed|tests failed|\(Failed\)' "$2"
}
