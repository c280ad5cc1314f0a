#!/usr/bin/env bash
# Start-up cost of the release program, side by side with the floor: the same
# two lines written by plain C, the second from a joined thread.
# Usage: bench/run.sh [rounds]   (from anywhere; builds into build-bench/)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}

missing=()
command -v valgrind >/dev/null || missing+=(valgrind)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v cc >/dev/null || missing+=(gcc)
if ((${#missing[@]})); then
    echo "bench: missing tools; install the Debian packages: ${missing[*]}" >&2
    exit 1
fi

out=build-bench
cmake -S . -B "$out" -DBUILD_TESTING=OFF >/dev/null  # the README's release build
cmake --build "$out" >/dev/null
cc -O2 -pthread -o "$out/floor" bench/floor.c
program=$out/escape/closure_escape
floor=$out/floor

# Whole process, dynamic loader and both threads included.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_kib() {
    for _ in $(seq 101); do /usr/bin/time -f %M "$1" 2>&1 >/dev/null; done | median
}

# Both commands in each hyperfine invocation, in many short rounds with the
# order swapped each time: a busy machine drifts, and this way both programs
# see the same drift. The ratio is the median of the rounds' ratios.
: >"$out/wall.txt"
for round in $(seq "$rounds"); do
    pair=("$program" "$floor")
    ((round % 2)) || pair=("$floor" "$program")
    if ! hyperfine -N --warmup 20 --runs 100 --style none --export-csv "$out/wall.csv" \
        "${pair[@]}" >/dev/null 2>"$out/hyperfine.err"; then
        cat "$out/hyperfine.err" >&2
        exit 1
    fi
    awk -F, -v p="$program" 'NR > 1 { m[$1 == p] = $4 } END { print m[1], m[0], m[1] / m[0] }' \
        "$out/wall.csv" >>"$out/wall.txt"
done
wall_column() { cut -d' ' -f"$1" "$out/wall.txt" | median; }

row() {  # name, program's figure, floor's figure, goal[, ratio]
    awk -v n="$1" -v p="$2" -v f="$3" -v g="$4" -v r="${5:-}" \
        'BEGIN { printf "| %-22s | %14s | %14s | %5.2f | %s |\n", n, p, f, r == "" ? p / f : r, g }'
}

echo "| measure                | closure_escape |        C floor | ratio | goal   |"
echo "|------------------------|---------------:|---------------:|------:|--------|"
row "instructions retired" "$(instructions "$program")" "$(instructions "$floor")" "≤ 1.20"
row "peak resident KiB" "$(peak_kib "$program")" "$(peak_kib "$floor")" "≤ 1.20"
row "median wall ms" "$(wall_column 1 | awk '{ printf "%.3f", $1 * 1000 }')" \
    "$(wall_column 2 | awk '{ printf "%.3f", $1 * 1000 }')" "≤ 1.10" "$(wall_column 3)"
