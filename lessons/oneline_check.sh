#!/bin/sh
# Runs the one-line commands that the lessons' pages give for Linux, exactly as
# printed, in a copy of the lessons' folder, and passes only when each one
# shows the fault that the page says: AddressSanitizer's kind, and a frame in
# the lesson's own file.
# Usage: sh lessons/oneline_check.sh PAGE...
#
# A command is a line of a ```sh block that starts with g++ or clang++.
# A compiler that is not installed skips its lines, and says so; a run in
# which no line ran is skipped as a whole (exit 77), not passed.
set -eu

[ $# -gt 0 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/*.cpp "$work"/

ran=0
failed=0
skipped=0
for page in "$@"; do
    # Through the document checks' one Markdown reader.
    /usr/bin/python3 "$here/../tools/pages.py" blocks "$page" --lang sh |
        grep -E '^(g\+\+|clang\+\+) ' >"$work/lines.$ran" || true
    if [ ! -s "$work/lines.$ran" ]; then
        echo "FAILED $page: no g++ or clang++ line in a sh block"
        failed=$((failed + 1))
        continue
    fi
    while IFS= read -r line; do
        compiler=${line%% *}
        lesson=$(printf '%s\n' "$line" | grep -oE '[A-Za-z_]+\.cpp' | head -n 1 || true)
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
        # Exactly the line, as a learner pastes it into a shell in the folder.
        (cd "$work" && sh -c "$line") >"$work/out" 2>&1 </dev/null || true
        if grep -q "ERROR: AddressSanitizer: $fault" "$work/out" && grep -q "$lesson:[0-9]" "$work/out"; then
            echo "ok ($fault, in $lesson): $line"
        else
            echo "FAILED $page: no $fault with a frame in $lesson from: $line"
            sed -n '1,12s/^/    /p' "$work/out"
            failed=$((failed + 1))
        fi
    done <"$work/lines.$ran"
done
echo "one-line commands: $ran ran, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
# Where every tool is required (CI), a line that could not run is a failure.
if [ "$skipped" -gt 0 ] && [ "${ESCAPE_DETECT_REQUIRE:-}" = 1 ]; then
    echo "FAILED: $skipped line(s) not run, and ESCAPE_DETECT_REQUIRE=1 needs every compiler"
    exit 1
fi
[ "$ran" -gt 0 ] || exit 77
