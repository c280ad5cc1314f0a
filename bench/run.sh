#!/usr/bin/env bash
# Start-up cost of the release program, side by side with two floors: the same
# two lines written by plain C (floor.c), the second from a joined thread, once
# built as C programs usually are and once linked the way the program is.
# Usage: bench/run.sh [rounds]   (from anywhere; builds into build-bench/)
# Reports only: it fails when it cannot measure, never on a figure.
# shellcheck source=lib.sh source-path=SCRIPTDIR
source "$(dirname "$0")/lib.sh"
read_rounds 20 "rounds of wall-time measurement" "$@"

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v cc >/dev/null || missing+=(gcc)
command -v readelf >/dev/null || missing+=(binutils)
command -v valgrind >/dev/null || missing+=(valgrind)
command -v hyperfine >/dev/null || missing+=(hyperfine)
if ((${#missing[@]})); then
    echo "bench: missing tools; install the Debian packages: ${missing[*]}" >&2
    exit 1
fi

out=build-bench
cmake -S . -B "$out" -DBUILD_TESTING=OFF >/dev/null  # the README's release build
cmake --build "$out" -j2 >/dev/null
program=$out/escape/closure_escape

# The dynamic floor is built as C programs usually are. The static floor is
# linked and hardened as the release program was here, with the options that
# configuring proved and chose, read from the build's cache (on Debian 12 a
# static PIE with packed relative relocations; where the build chose another
# form, that one), so that the two differ only in their code. The C++
# library's assertion macros are left out: they mean nothing to C.
proven() {  # cache entry: its items, one a line, CMake's LINKER: as the driver takes it
    sed -n "s/^$1:INTERNAL=//p" "$out/CMakeCache.txt" | tr ';' '\n' | sed -e '/^$/d' -e 's/^LINKER:/-Wl,/'
}
mapfile -t hardening_compile < <(proven ESCAPE_PROVEN_HARDENING_COMPILE)
mapfile -t hardening_link < <(proven ESCAPE_PROVEN_HARDENING_LINK)
mapfile -t same_link < <(proven ESCAPE_PROVEN_LINK)
if ! grep -q '^ESCAPE_PROVEN_LINK:INTERNAL=' "$out/CMakeCache.txt"; then
    echo "bench: $out/CMakeCache.txt holds no proven options" >&2
    exit 1
fi
echo "static floor: cc -O2 -pthread ${hardening_compile[*]} ${same_link[*]} ${hardening_link[*]}"
floor_dynamic=$out/floor-dynamic
floor_static=$out/floor-static
cc -O2 -pthread -o "$floor_dynamic" bench/floor.c
cc -O2 -pthread "${hardening_compile[@]}" -o "$floor_static" bench/floor.c "${same_link[@]}" \
    "${hardening_link[@]}"
# What is measured are fresh copies, each written in one pass, as an installed
# program is. Most of a process's resident pages are pages of its files that it
# never touched: at a fault the kernel maps the cached pages around it, as many
# as the page cache's folios there hold, and their sizes follow how the file
# was written. The linker writes in pieces, differently each time: the peak of
# the files as linked moved by up to 7 % from run to run of this script, while
# a copy's repeats.
mkdir -p "$out/measured"
for built in "$program" "$floor_dynamic" "$floor_static"; do
    rm -f "$out/measured/${built##*/}"
    cp "$built" "$out/measured/"
done
program=$out/measured/closure_escape
floor_dynamic=$out/measured/floor-dynamic
floor_static=$out/measured/floor-static

# The memory tracer is only worth its figures if it passes its own checks.
if ! bench/peak_rss_test.sh "$out" >"$out/peak_rss_test.log" 2>&1; then
    cat "$out/peak_rss_test.log" >&2
    echo "bench: peak_rss failed its checks; no figures" >&2
    exit 1
fi
tracer=$out/peak_rss

linkage() {
    if readelf -lW "$1" | grep -q ' INTERP '; then echo "dynamically linked"
    elif readelf -dW "$1" | grep -q '(RELR)'; then echo "static PIE, packed relative relocations"
    elif readelf -hW "$1" | grep -q 'DYN'; then echo "static PIE"
    else echo "static"; fi
}
if [[ $(linkage "$program") != $(linkage "$floor_static") ]]; then
    echo "bench: the static floor is $(linkage "$floor_static"), the program $(linkage "$program")" >&2
    exit 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Whole process, loader and both threads included. Whether the main thread
# finds the task already ended when it joins it moves a count by about a hundred
# instructions, so the figure is the median of five runs.
instructions() {
    local count
    for _ in 1 2 3 4 5; do
        count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
            sed -n 's/.*Collected : //p')
        if [[ -z $count ]]; then
            echo "bench: callgrind gave no count for $1" >&2
            exit 1
        fi
        echo "$count"
    done | median
}

# Peak resident KiB, read exactly (see peak_rss.c); it repeats, which five
# runs after a first one that warms the page cache show.
notes=()
peak_program='' peak_dynamic='' peak_static=''
peak_kib() {  # variable to set, name, program
    local figures
    "$tracer" "$3" >/dev/null
    figures=$(for _ in 1 2 3 4 5; do "$tracer" "$3"; done)
    if (($(sort -u <<<"$figures" | wc -l) > 1)); then
        notes+=("Peak memory of $2 varied over five runs: $(paste -sd' ' <<<"$figures").")
    fi
    printf -v "$1" '%s' "$(median <<<"$figures")"
}

insn_program=$(instructions "$program")
insn_dynamic=$(instructions "$floor_dynamic")
insn_static=$(instructions "$floor_static")
peak_kib peak_program closure_escape "$program"
peak_kib peak_dynamic "the dynamic floor" "$floor_dynamic"
peak_kib peak_static "the static floor" "$floor_static"

# All three in each hyperfine invocation, in many short rounds whose order goes
# through every permutation: a busy machine drifts, and this way every program
# sees the same drift. The ratios are the medians of the rounds' ratios.
orders=("0 1 2" "2 1 0" "1 2 0" "0 2 1" "2 0 1" "1 0 2")
names=(program dynamic static)
commands=("$program" "$floor_dynamic" "$floor_static")
: >"$out/wall.txt"
for ((round = 0; round < rounds; ++round)); do
    arguments=()
    for index in ${orders[round % 6]}; do
        arguments+=(-n "${names[index]}" "${commands[index]}")
    done
    if ! hyperfine -N --warmup 20 --runs 100 --style none --export-csv "$out/wall.csv" \
        "${arguments[@]}" >/dev/null 2>"$out/hyperfine.err"; then
        cat "$out/hyperfine.err" >&2
        exit 1
    fi
    # Per round: the three medians in seconds, then program/dynamic, program/static.
    awk -F, 'NR > 1 { m[$1] = $4 }
        END { print m["program"], m["dynamic"], m["static"],
                    m["program"] / m["dynamic"], m["program"] / m["static"] }' \
        "$out/wall.csv" >>"$out/wall.txt"
done
wall_column() { cut -d' ' -f"$1" "$out/wall.txt" | median; }
wall_ms() { wall_column "$1" | awk '{ printf "%.3f", $1 * 1000 }'; }
wall_range() { cut -d' ' -f"$1" "$out/wall.txt" | sort -g | sed -n '1p;$p' | xargs printf '%.2f\n' | paste -sd-; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.9f", a / b }'; }
# Shown to two decimals, but judged unrounded: a goal of 1.20 against a floor
# of 51,595 instructions is missed at 61,915, not only once the rounded ratio
# reads 1.21, some 260 instructions later.
against() {  # ratio, goal ("" for none): the ratio and goal cells
    if [[ -z $2 ]]; then printf '%-11s | %-6s' "$(printf '%.2f' "$1")" ""; return; fi
    awk -v r="$1" -v g="$2" \
        'BEGIN { printf "%-11s | ≤ %.2f", sprintf("%.2f", r) " " ((r <= g + 1e-9) ? "met" : "MISSED"), g }'
}
row() {  # measure, program, dynamic floor, static floor, goals against each[, ratios]
    printf '| %-20s | %14s | %13s | %12s | %s | %s |\n' "$1" "$2" "$3" "$4" \
        "$(against "${7:-$(ratio "$2" "$3")}" "$5")" "$(against "${8:-$(ratio "$2" "$4")}" "$6")"
}

echo "closure_escape: $(linkage "$program"); C floors: $(linkage "$floor_dynamic"), $(linkage "$floor_static")"
echo
echo "| measure              | closure_escape | dynamic floor | static floor | × dynamic   | goal   | × static    | goal   |"
echo "|----------------------|---------------:|--------------:|-------------:|-------------|--------|-------------|--------|"
row "instructions retired" "$insn_program" "$insn_dynamic" "$insn_static" 0.50 1.20
row "peak resident KiB" "$peak_program" "$peak_dynamic" "$peak_static" 0.65 1.20
row "median wall ms" "$(wall_ms 1)" "$(wall_ms 2)" "$(wall_ms 3)" 0.92 "" \
    "$(wall_column 4)" "$(wall_column 5)"
echo
echo "Wall time: $rounds rounds of 100 runs each; the round ratios ran" \
    "$(wall_range 4) against the dynamic floor and $(wall_range 5) against the static one."
for note in "${notes[@]}"; do echo "$note"; done
