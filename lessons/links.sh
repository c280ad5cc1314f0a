#!/bin/sh
# The lessons' links to two web sites, which compile a program in the browser.
# Usage: sh lessons/links.sh rows           prints the table rows of the links
#        sh lessons/links.sh update PAGE... puts those rows in place of the pages' own
#        sh lessons/links.sh check PAGE...  decodes every link on the pages
#
# Compiler Explorer opens the state that follows /clientstate/ in its address:
# the base64 of a JSON object, whose sessions hold the source, a compiler and
# an executor, which runs the program and shows what it prints. C++ Insights
# opens the source whose base64 follows lnk?code=. Both sites encode the
# source's UTF-8 bytes in standard base64, and so does this script.
#
# The check decodes each link in a table row that names a lesson file in
# backticks, and compares the source it holds with that file byte for byte.
# A lesson changed without its rows made again (update) fails it.
#
# Written for any POSIX sh and awk (BSD, BusyBox, Git Bash): bytes go through
# od as numbers, because awks differ in how they print a byte above 127, and
# base64 tools differ between systems (GNU -d, old BSD -D, line wrapping).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
lessons="escape_by_reference.cpp escape_by_auto.cpp task_by_reference.cpp this_capture.cpp"
compiler=clang1910
flags="-std=c++20 -g -fsanitize=address -fsanitize-address-use-after-return=always"
explorer=https://godbolt.org/clientstate/
insights=https://cppinsights.io/lnk?code=
insights_tail='&insightsOptions=cpp20&std=cpp20&rev=1.0'
export LC_ALL=C

# A file's bytes as decimal numbers, one a line.
bytes() {
    od -An -v -tu1 "$1" | awk '{ for (i = 1; i <= NF; ++i) print $i }'
}

# Base64 of the bytes read as numbers, one a line; with "json" first, of the
# Compiler Explorer state that holds them as its source.
encode() {  # json|plain
    awk -v kind="$1" -v compiler="$compiler" -v flags="$flags" '
        function put(text,    i) {
            for (i = 1; i <= length(text); ++i) out[++n] = code[substr(text, i, 1)]
        }
        BEGIN {
            for (i = 32; i < 127; ++i) code[sprintf("%c", i)] = i
            hex = "0123456789abcdef"
            alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            if (kind == "json") put("{\"sessions\":[{\"id\":1,\"language\":\"c++\",\"source\":\"")
        }
        kind != "json" { out[++n] = $1; next }
        $1 == 34 { put("\\\""); next }
        $1 == 92 { put("\\\\"); next }
        $1 == 10 { put("\\n"); next }
        $1 == 9 { put("\\t"); next }
        $1 < 32 { put("\\u00" substr(hex, int($1 / 16) + 1, 1) substr(hex, $1 % 16 + 1, 1)); next }
        { out[++n] = $1 }
        END {
            if (kind == "json") {
                compilerState = "{\"id\":\"" compiler "\",\"options\":\"" flags "\"}"
                put("\",\"compilers\":[" compilerState "],\"executors\":[{\"compilerOutputVisible\":true,\"compiler\":" compilerState "}]}]}")
            }
            line = ""
            for (i = 1; i <= n; i += 3) {
                a = out[i]; b = (i + 1 <= n) ? out[i + 1] : 0; c = (i + 2 <= n) ? out[i + 2] : 0
                whole = (a * 256 + b) * 256 + c
                line = line substr(alphabet, int(whole / 262144) + 1, 1) substr(alphabet, int(whole / 4096) % 64 + 1, 1)
                line = line (i + 1 <= n ? substr(alphabet, int(whole / 64) % 64 + 1, 1) : "=")
                line = line (i + 2 <= n ? substr(alphabet, whole % 64 + 1, 1) : "=")
            }
            printf "%s\n", line
        }
    '
}

rows() {
    for lesson in $lessons; do
        state=$(bytes "$here/$lesson" | encode json)
        source=$(bytes "$here/$lesson" | encode plain)
        printf '| `%s` | [Compiler Explorer](%s%s) | [C++ Insights](%s%s%s) |\n' \
            "$lesson" "$explorer" "$state" "$insights" "$source" "$insights_tail"
    done
}

# Decodes one link (on standard input) and prints the source it holds as
# numbers, one a line. A Compiler Explorer state must name the compiler and
# flags that the page states, for its compiler and its executor alike.
decode() {  # explorer|insights
    awk -v kind="$1" -v compiler="$compiler" -v flags="$flags" '
        function fail(why) { print "FAILED: " why > "/dev/stderr"; bad = 1; exit 1 }
        BEGIN {
            alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            for (i = 1; i <= 64; ++i) value[substr(alphabet, i, 1)] = i - 1
            for (i = 32; i < 127; ++i) char[i] = sprintf("%c", i)
            hex = "0123456789abcdef"
        }
        {
            text = $0
            if (length(text) % 4 != 0) fail("the base64 is " length(text) " characters long, not a multiple of 4")
            n = 0
            for (i = 1; i <= length(text); i += 4) {
                whole = 0; pad = 0
                for (k = 0; k < 4; ++k) {
                    c = substr(text, i + k, 1)
                    if (c == "=" && i + 4 > length(text) && k >= 2) { ++pad; whole *= 64; continue }
                    if (!(c in value) || pad) fail("\"" c "\" at " (i + k) " is not base64")
                    whole = whole * 64 + value[c]
                }
                b[++n] = int(whole / 65536); b[++n] = int(whole / 256) % 256; b[++n] = whole % 256
                n -= pad
            }
            if (kind == "insights") {
                for (i = 1; i <= n; ++i) print b[i]
                exit 0
            }
            # The state as ASCII text with one character a byte, to find its keys.
            state = ""
            for (i = 1; i <= n; ++i) state = state (b[i] >= 32 && b[i] < 127 ? char[b[i]] : "?")
            if (substr(state, 1, 1) != "{") fail("the state is no JSON object")
            want = "\"id\":\"" compiler "\",\"options\":\"" flags "\""
            rest = state; found = 0
            while ((at = index(rest, want)) > 0) { ++found; rest = substr(rest, at + length(want)) }
            if (found != 2) fail("the state names " compiler " with \"" flags "\" " found " time(s), not twice (compiler and executor)")
            if (index(state, "\"executors\":[{") == 0) fail("the state has no executor")
            at = index(state, "\"source\":\"")
            if (at == 0) fail("the state has no source")
            for (i = at + 10; i <= n; ++i) {
                if (b[i] == 34) exit 0
                if (b[i] != 92) { print b[i]; continue }
                e = substr(state, ++i, 1)
                if (e == "n") print 10
                else if (e == "t") print 9
                else if (e == "r") print 13
                else if (e == "b") print 8
                else if (e == "f") print 12
                else if (e == "\"" || e == "\\" || e == "/") print b[i]
                else if (e == "u") {
                    u = 0
                    for (k = 1; k <= 4; ++k) u = u * 16 + index(hex, tolower(substr(state, i + k, 1))) - 1
                    i += 4
                    if (u >= 55296 && u < 57344) fail("a \\u escape of a surrogate, which this check does not join")
                    if (u < 128) print u
                    else if (u < 2048) { print 192 + int(u / 64); print 128 + u % 64 }
                    else { print 224 + int(u / 4096); print 128 + int(u / 64) % 64; print 128 + u % 64 }
                } else fail("the escape \\" e " in the source")
            }
            fail("the source string never ends")
        }
        END { if (NR == 0) fail("no link") }
    '
}

# Prints "file<TAB>kind<TAB>base64" for each link of a row naming a lesson.
links() {  # page
    awk -v explorer="$explorer" -v insights="$insights" '
        { sub(/\r$/, "") }
        /^\|/ && match($0, /`[A-Za-z0-9_]+\.cpp`/) {
            file = substr($0, RSTART + 1, RLENGTH - 2)
            line = $0
            while (match(line, /\]\(https:[^)]*\)/)) {
                url = substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
                if (index(url, explorer) == 1) print file "\texplorer\t" substr(url, length(explorer) + 1)
                else if (index(url, insights) == 1) {
                    data = substr(url, length(insights) + 1)
                    sub(/&.*/, "", data)
                    print file "\tinsights\t" data "\t" substr(url, length(insights) + length(data) + 1)
                }
            }
        }
    ' "$1"
}

check() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    failed=0
    total=0
    for page in "$@"; do
        links "$page" >"$work/links"
        for lesson in $lessons; do
            for kind in explorer insights; do
                if ! grep -q "^$lesson	$kind	" "$work/links"; then
                    echo "FAILED $page: no $kind link for $lesson"
                    failed=$((failed + 1))
                fi
            done
        done
        tab=$(printf '\t')
        while IFS=$tab read -r file kind data tail; do
            total=$((total + 1))
            if [ ! -f "$here/$file" ]; then
                echo "FAILED $page: a link for $file, which is no lesson file"
                failed=$((failed + 1))
                continue
            fi
            if [ "$kind" = insights ] && [ "$tail" != "$insights_tail" ]; then
                echo "FAILED $page: the C++ Insights link for $file ends in $tail, not $insights_tail"
                failed=$((failed + 1))
            fi
            if ! printf '%s\n' "$data" | decode "$kind" >"$work/decoded"; then
                echo "FAILED $page: the $kind link for $file does not decode"
                failed=$((failed + 1))
                continue
            fi
            bytes "$here/$file" >"$work/file"
            if cmp -s "$work/decoded" "$work/file"; then
                echo "ok: $page: the $kind link holds $file"
            else
                echo "FAILED $page: the $kind link does not hold $file as it is: make them again (sh lessons/links.sh update PAGE)"
                # Where they part, as a line of the file.
                awk 'FNR == NR { link[FNR] = $1; n = FNR; next }
                    { if (FNR > n || link[FNR] != $1) { at = FNR; exit } if ($1 == 10) ++line }
                    END {
                        if (!at && n > FNR) at = FNR + 1
                        printf "    they part at byte %d, in line %d of the file\n", at, line + 1
                    }' "$work/decoded" "$work/file"
                failed=$((failed + 1))
            fi
        done <"$work/links"
    done
    echo "links: $total decoded, $failed failed"
    [ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
}

# Replaces each page's row of a lesson's links with the row made now.
update() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    rows >"$work/rows"
    for page in "$@"; do
        awk -v explorer="$explorer" '
            FNR == NR { match($0, /`[^`]+`/); made[substr($0, RSTART, RLENGTH)] = $0; next }
            /^\| `[A-Za-z0-9_]+\.cpp` \| \[[^]]*\]\(/ && index($0, explorer) {
                match($0, /`[^`]+`/)
                name = substr($0, RSTART, RLENGTH)
                if (name in made) { print made[name]; next }
            }
            { print }
        ' "$work/rows" "$page" >"$work/page"
        if cmp -s "$work/page" "$page"; then
            echo "$page: its links were already up to date"
        else
            cat "$work/page" >"$page"
            echo "$page: links made again"
        fi
    done
}

case ${1-} in
rows) rows ;;
update)
    shift
    [ $# -gt 0 ] || { echo "usage: $0 update PAGE..." >&2; exit 2; }
    update "$@"
    ;;
check)
    shift
    [ $# -gt 0 ] || { echo "usage: $0 check PAGE..." >&2; exit 2; }
    check "$@"
    ;;
*)
    echo "usage: $0 rows | update PAGE... | check PAGE..." >&2
    exit 2
    ;;
esac
