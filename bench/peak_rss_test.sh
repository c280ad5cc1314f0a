#!/usr/bin/env bash
# Checks peak_rss against programs whose peak and behaviour are known.
# Usage: bench/peak_rss_test.sh [BUILD_DIR]   (default build-bench/; builds both there)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
out=${1:-build-bench}
mkdir -p "$out"
cc -O2 -Wall -Wextra -o "$out/peak_rss" bench/peak_rss.c || exit 1
cc -O2 -pthread -Wall -Wextra -o "$out/peak_rss_fixture" bench/peak_rss_fixture.c || exit 1
tracer=$out/peak_rss
fixture=$out/peak_rss_fixture

failures=0
fail() { echo "peak_rss_test: FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the tracer on the fixture; sets $kib (its standard output) and $status.
trace() {
    kib=$(timeout 20 "$tracer" "$fixture" "$@" 2>"$out/peak_rss_test.err")
    status=$?
}

# Memory used and given back before the end still counts, exactly: 4 MiB more
# raise the peak by 4 MiB, less the few pages the run first touches after giving
# them back, and by the same figure every time.
for mode in thread-stack unmapped leader-first; do
    trace "$mode" 0
    base=$kib
    ((status == 0)) || fail "$mode 0: status $status"
    figures=()
    for _ in 1 2 3 4 5 6; do
        trace "$mode" 4
        ((status == 0)) || fail "$mode 4: status $status"
        figures+=("$kib")
    done
    if ! [[ "$base ${figures[*]}" =~ ^[0-9]+( [0-9]+)+$ ]]; then
        fail "$mode: printed '$base' and '${figures[*]}' rather than figures"
        continue
    fi
    grow=$((figures[0] - base))
    ((grow >= 4096 - 256 && grow <= 4096 + 256)) ||
        fail "$mode: 4 MiB raised the peak by $grow KiB ($base -> ${figures[0]})"
    distinct=$(printf '%s\n' "${figures[@]}" | sort -u | wc -l)
    ((distinct == 1)) || fail "$mode: the peak changed between runs: ${figures[*]}"
done

# The program's status passes through, signals reach it (a stop included), and
# the one line on standard output is the figure: expected status, mode, arguments.
while read -r expected mode args; do
    trace "$mode" ${args:+"$args"}
    ((status == expected)) || fail "$mode $args: status $status, expected $expected"
    [[ $kib =~ ^[1-9][0-9]*$ ]] || fail "$mode $args: printed '$kib' rather than one figure"
done <<'EOF'
0   exit 0
3   exit 3
143 killed
0   signals
0   randomisation
0   noisy
EOF

# The program's standard error is its own; its standard output is not ours.
trace noisy
[[ $(cat "$out/peak_rss_test.err") == "on standard error" ]] ||
    fail "noisy: standard error was '$(cat "$out/peak_rss_test.err")'"

# No program run, no figure: the pre-exec copy of the tracer is not measured.
kib=$(timeout 20 "$tracer" /nonexistent/program 2>/dev/null)
status=$?
if ((status != 127)) || [[ -n $kib ]]; then
    fail "missing program: status $status, printed '$kib'"
fi

((failures == 0)) && echo "peak_rss_test: all passed"
((failures == 0))
