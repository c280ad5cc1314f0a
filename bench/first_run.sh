#!/usr/bin/env bash
# How long a newcomer waits for the two lines: the README's run command in a
# fresh clone, against one plain compile of the same sources and its run.
# The two alternate, each going first in every other round; the ratio is the
# median of the rounds' ratios.
# Usage: bench/first_run.sh [rounds]   (default 3; reports only)
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh"
read_rounds 3 "rounds" "$@"

# The command as the README gives it, so that what is timed is what a reader runs.
readme_command=$(.ci/readme-commands --print | sed -n 1p)
plain_command='g++ -std=c++20 -O2 -pthread escape/*.cpp -o plain && ./plain'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds that a command takes in a fresh clone; its output must be the two lines.
timed() {
    local clone=$work/clone
    rm -rf "$clone"
    git clone -q . "$clone"
    local start end
    start=$(date +%s.%N)
    (cd "$clone" && bash -c "$1") >"$work/out" 2>"$work/err" || {
        cat "$work/err" >&2
        echo "bench: failed: $1" >&2
        exit 1
    }
    end=$(date +%s.%N)
    tail -n 2 "$work/out" >"$work/lines"
    if ! grep -q 'Age:30}$' "$work/lines" || ! grep -q '100$' "$work/lines"; then
        echo "bench: the two lines did not come from: $1" >&2
        exit 1
    fi
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

printf '%-6s %12s %12s %8s\n' round "README (s)" "plain (s)" ratio
ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
        readme=$(timed "$readme_command")
        plain=$(timed "$plain_command")
    else
        plain=$(timed "$plain_command")
        readme=$(timed "$readme_command")
    fi
    ratio=$(awk -v r="$readme" -v p="$plain" 'BEGIN { printf "%.2f\n", r / p }')
    ratios+=("$ratio")
    printf '%-6s %12.2f %12.2f %8.2f\n' "$round" "$readme" "$plain" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median ratio over $rounds rounds: $median (goal: at most 2)"
echo "run command: $readme_command"
