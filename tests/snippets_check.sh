#!/bin/sh
# Keeps the C++ shown in the documents true to the files it is taken from.
# Usage: tests/snippets_check.sh FILE.md...
#
# A ```cpp block is checked when the paragraph just before it names, in
# backticks, a file of this repository (its path from the repository's root).
# The block's lines must then be a run of that file's consecutive lines,
# indentation included; where the paragraph names several files, one of them
# will do. A block whose paragraph names no file is an example of its own and
# is left alone. A named source file that does not exist fails the check too:
# otherwise renaming a file would quietly switch its snippets' check off.
# POSIX sh and any awk, so that it runs as macOS and Git Bash have them.
set -eu

if [ $# -eq 0 ]; then
    echo "usage: $0 FILE.md..." >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes each ```cpp block to $work/N and prints one line per block:
# N, the fence's line number, then the backticked words of the paragraph
# before it, tab-separated. A fence indented inside a list item has that
# indentation taken off its lines, as Markdown does.
extract() {  # markdown file, number of the first block
    awk -v work="$work" -v first="$2" '
        function words(text,    found) {
            found = ""
            while (match(text, /`[^`]+`/)) {
                found = found "\t" substr(text, RSTART + 1, RLENGTH - 2)
                text = substr(text, RSTART + RLENGTH)
            }
            return found
        }
        { sub(/\r$/, "") }
        fence != "" {
            line = $0
            if (line ~ "^ *" fence " *$") {
                if (cpp) close(block)
                fence = ""; paragraph = ""; fresh = 1
                next
            }
            if (cpp) {
                if (substr(line, 1, indent) ~ /^ *$/) line = substr(line, indent + 1)
                print line > block
            }
            next
        }
        match($0, /^ *(```+|~~~+)/) {
            indent = index($0, substr($0, RSTART + RLENGTH - 1, 1)) - 1
            fence = substr($0, indent + 1, RLENGTH - indent)
            info = substr($0, RSTART + RLENGTH)
            gsub(/^ +| +$/, "", info)
            cpp = (info == "cpp")
            opened = FNR
            if (cpp) {
                block = work "/" (first + count)
                printf "" > block
                print first + count "\t" FNR words(paragraph)
                ++count
            }
            next
        }
        /^[ \t]*$/ { fresh = 1; next }
        {
            if (fresh) paragraph = ""
            paragraph = paragraph " " $0
            fresh = 0
        }
        END {
            if (fence != "") {
                printf "%s: a code block opened at line %d is never closed\n", FILENAME, opened > "/dev/stderr"
                exit 1
            }
        }
    ' "$1"
}

# Succeeds when the block's lines are consecutive lines of the file; otherwise
# says where the closest run of them parts from the file.
contained() {  # block, file
    if [ ! -s "$1" ]; then
        echo "the block is empty"
        return 1
    fi
    awk '
        { sub(/\r$/, "") }
        FNR == NR { want[++wanted] = $0; next }
        { have[++had] = $0 }
        END {
            best = 0
            for (start = 1; start <= had; ++start) {
                for (k = 0; k < wanted && start + k <= had && have[start + k] == want[k + 1]; ++k) {}
                if (k == wanted) exit 0
                if (k > best) { best = k; at = start }
            }
            if (best == 0) {
                printf "its first line is nowhere in the file:\n  %s\n", want[1]
                exit 1
            }
            printf "it follows the file from line %d for %d line(s), then has\n  %s\n", at, best, want[best + 1]
            if (at + best <= had) printf "where the file has\n  %s\n", have[at + best]
            else print "where the file ends"
            exit 1
        }
    ' "$1" "$2"
}

tab=$(printf '\t')
checked=0
failed=0
blocks=0
for markdown in "$@"; do
    if [ ! -f "$markdown" ]; then
        echo "$markdown: no such file" >&2
        failed=$((failed + 1))
        continue
    fi
    if ! extract "$markdown" "$blocks" >"$work/index"; then
        failed=$((failed + 1))
        continue
    fi
    while IFS="$tab" read -r id fence words; do
        where="$markdown:$fence"
        blocks=$((id + 1))
        # The words that name files of the repository, one a line.
        : >"$work/named"
        bad=
        printf '%s\n' "$words" | tr '\t' '\n' >"$work/words"
        while IFS= read -r word; do
            [ -n "$word" ] || continue
            if [ -f "$root/$word" ]; then
                printf '%s\n' "$word" >>"$work/named"
            elif printf '%s\n' "$word" | grep -Eqx '[A-Za-z0-9_./-]+\.(cpp|hpp|cc|hh|cxx|h|c)'; then
                bad=$word
                break
            fi
        done <"$work/words"
        if [ -n "$bad" ]; then
            echo "FAILED $where: the paragraph before the block names $bad, which is not a file of the repository"
            failed=$((failed + 1))
            continue
        fi
        [ -s "$work/named" ] || continue
        checked=$((checked + 1))
        : >"$work/reports"
        while IFS= read -r file; do
            if report=$(contained "$work/$id" "$root/$file"); then
                : >"$work/reports"
                break
            fi
            printf '%s: %s\n' "$file" "$report" >>"$work/reports"
        done <"$work/named"
        if [ -s "$work/reports" ]; then
            echo "FAILED $where: the cpp block is not a run of lines of $(tr '\n' ' ' <"$work/named" | sed 's/ $//')"
            sed 's/^/    /' "$work/reports"
            failed=$((failed + 1))
        fi
    done <"$work/index"
done

echo "snippets: $checked checked, $failed failed"
# Pages that show the files' code and name none of them have lost their
# check, not passed it.
if [ "$checked" -eq 0 ]; then
    echo "FAILED: no cpp block names a file of the repository, so nothing was checked"
    exit 1
fi
[ "$failed" -eq 0 ]
