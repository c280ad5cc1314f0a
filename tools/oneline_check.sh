#!/bin/sh
# Runs the one-line commands that the lessons' pages give for Linux, exactly as
# printed, after the page's own line that copies the lessons into the
# learner's folder (~/closures, in a home made for the run), and passes only
# when each one shows the fault that the page says: AddressSanitizer's kind,
# and a frame in the lesson's own file, with the marks of each compiler's
# report that the page names (features, below). The repository is only read.
# Usage: sh tools/oneline_check.sh PAGE...
#
# The set-up is the line of a ```sh block that starts with "mkdir -p
# ~/closures"; a command is a line that starts with g++ or clang++ in a ```sh
# block of the same second-level section (the exercises' own commands are
# exercises.sh's).
# A compiler that is not installed skips its lines, and says so; a run in
# which no line ran is skipped as a whole (exit 77), not passed.
set -eu

[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the lessons' page says of each compiler's report, beyond its kind and
# frame: one extended regular expression a line, each of which must match.
# shellcheck disable=SC2016 # a literal $: clang names the task's closure $_0
features() {  # compiler, lesson
    case $1.$2 in
    g++.escape_by_reference.cpp)
        echo '#0 .* in [_a-z]*fwrite .*sanitizer_common_interceptors\.inc:[0-9]+$'
        echo ' in main .*/escape_by_reference\.cpp:22$' ;;
    g++.task_by_reference.cpp) echo '#0 .* in operator\(\) .*/task_by_reference\.cpp:14$' ;;
    g++.this_capture.cpp) echo " in Person4::accessor\(\) const::\{lambda\(\)#1\}::operator\(\)\(\) const .*/this_capture\.cpp:13$" ;;
    clang++.escape_by_reference.cpp)
        echo '#0 .* in [_a-z]*fwrite \(' # no source line: only the program and an offset
        echo ' in main .*/escape_by_reference\.cpp:22:[0-9]+$'
        echo "'ref\.tmp' \(line 16\)" ;;
    clang++.task_by_reference.cpp) echo ' in taskClosure\(\)::\$_0::operator\(\)\(\) const .*/task_by_reference\.cpp:14:[0-9]+$' ;;
    clang++.this_capture.cpp) echo " in Person4::accessor\(\) const::'lambda'\(\)::operator\(\)\(\) const .*/this_capture\.cpp:13:[0-9]+$" ;;
    esac
}

ran=0
failed=0
skipped=0
for page in "$@"; do
    # Through the document checks' one Markdown reader.
    /usr/bin/python3 "$root/tools/pages.py" blocks "$page" --section-holding 'mkdir -p ~/closures ' --lang sh \
        >"$work/found" || true
    setup=$(grep -m 1 '^mkdir -p ~/closures ' "$work/found" || true)
    grep -E '^(g\+\+|clang\+\+) ' "$work/found" >"$work/lines" || true
    if [ -z "$setup" ] || [ ! -s "$work/lines" ]; then
        echo "FAILED $page: no line that copies the lessons to ~/closures, or no g++ or clang++ line after it"
        failed=$((failed + 1))
        continue
    fi
    while IFS= read -r line; do
        compiler=${line%% *}
        lesson=$(printf '%s\n' "$line" | awk 'match($0, /[A-Za-z_]+\.cpp/) { print substr($0, RSTART, RLENGTH) }')
        case $lesson in
        this_capture.cpp) fault=heap-use-after-free ;;
        escape_by_reference.cpp | escape_by_auto.cpp | task_by_reference.cpp) fault=stack-use-after-return ;;
        *)
            echo "FAILED $page: the line names no lesson: $line"
            failed=$((failed + 1))
            continue
            ;;
        esac
        if ! command -v "$compiler" >/dev/null 2>&1; then
            echo "skipped (no $compiler here): $line"
            skipped=$((skipped + 1))
            continue
        fi
        ran=$((ran + 1))
        # Exactly the lines, as a learner pastes them into a shell at the
        # project's root: the set-up, then the command, in a fresh home.
        rm -rf "${work:?}/home" && mkdir "$work/home"
        (cd "$root" && HOME="$work/home" sh -c "$setup && $line") >"$work/out" 2>&1 </dev/null || true
        missing=$(features "$compiler" "$lesson" | while IFS= read -r feature; do
            grep -Eq -- "$feature" "$work/out" || echo "$feature"
        done)
        if [ -n "$missing" ]; then
            echo "FAILED $page: the report is not as the page describes it, from: $line"
            printf '%s\n' "$missing" | sed 's/^/    no line matches: /'
            failed=$((failed + 1))
        elif grep -q "ERROR: AddressSanitizer: $fault" "$work/out" && grep -q "$lesson:[0-9]" "$work/out"; then
            echo "ok ($fault, in $lesson): $line"
        else
            echo "FAILED $page: no $fault with a frame in $lesson from: $line"
            sed -n '1,12s/^/    /p' "$work/out"
            failed=$((failed + 1))
        fi
    done <"$work/lines"
done
echo "one-line commands: $ran ran, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
# Where every tool is required (CI), a line that could not run is a failure.
if [ "$skipped" -gt 0 ] && [ "${ESCAPE_DETECT_REQUIRE:-}" = 1 ]; then
    echo "FAILED: $skipped line(s) not run, and ESCAPE_DETECT_REQUIRE=1 needs every compiler"
    exit 1
fi
[ "$ran" -gt 0 ] || exit 77
