#!/usr/bin/env bash
# Keeps a translated page in step with the page it translates.
# Usage: tests/translation_check.sh ORIGINAL.md TRANSLATION.md
#
# Both pages hold the line "<!-- end of the translated part -->"; above it,
# they must show the same things in the same order:
#   - headings: the same level, and the same `code` in them, in any order;
#   - code blocks: the same language and the same lines, but a shell block's
#     comments may be translated, and a diagram's labels: of a Mermaid block
#     only its shape must match (node and participant names, arrows,
#     subgraphs, styles), with quoted labels, "as" names, message and note
#     texts, and the words after par, and, alt... taken out;
#   - links: the same targets, where a link into the page names the heading
#     at the same place, the two pages name each other, and a site's Chinese
#     edition stands for its English one (zh. for en., /zh-cn/ for /en-us/),
#     and so does another page's Chinese twin (README.zh-CN.md for README.md);
#   - tables: the same rows, each with the same cells, where a cell must
#     start in the same way (bold, italic or plain: a verdict such as
#     **caught**, *misleading* or silent, in either language) and hold the
#     same `code`, in any order.
# A section, block, link or table on one page alone fails, with the place on
# each page where they part.
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 ORIGINAL.md TRANSLATION.md" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
marker='<!-- end of the translated part -->'
# Byte by byte: the slugs keep non-ASCII letters as they are.
export LC_ALL=C

# Prints one line per element of the page above the marker: its line number,
# its kind and its value, tab-separated. A code block's value is the file in
# $work that holds what must match of it.
skeleton() {  # page, the other page, prefix for block files
    awk -v other="$(basename "$2")" -v prefix="$work/$3" -v marker="$marker" '
        function slug(text) {
            text = tolower(text)
            gsub(/[!-,.\/:-@[-^`{-~]/, "", text)
            gsub(/，|。|：|；|、|（|）|！|？|“|”|‘|’|《|》|—|…|「|」/, "", text)
            gsub(/ /, "-", text)
            return text
        }
        # The `code` in a text, sorted: a translation may put it in another order.
        function spans(text,    found, list, count, i, j, swap) {
            count = 0
            while (match(text, /`[^`]+`/)) {
                list[++count] = substr(text, RSTART, RLENGTH)
                text = substr(text, RSTART + RLENGTH)
            }
            for (i = 2; i <= count; ++i)
                for (j = i; j > 1 && list[j - 1] > list[j]; --j) {
                    swap = list[j]; list[j] = list[j - 1]; list[j - 1] = swap
                }
            found = ""
            for (i = 1; i <= count; ++i) found = found " " list[i]
            return found
        }
        function add(kind, value) {
            ++n; at[n] = FNR; kinds[n] = kind; values[n] = value
        }
        function target(link) {
            sub(/ +"[^"]*"$/, "", link)
            if (link == other) return "(the other page)"
            if (link ~ /^#/) { anchors[n + 1] = substr(link, 2); return link }
            # Another page in Chinese stands for the same page in English, at any
            # heading, since the anchors are made of the words of each.
            if (link ~ /(^|\/)README(\.zh-CN)?\.md(#|$)/) {
                sub(/README\.zh-CN\.md/, "README.md", link)
                sub(/#.*/, "#(a heading)", link)
            }
            sub(/:\/\/zh\./, "://en.", link)
            sub(/\/zh-cn\//, "/en-us/", link)
            return link
        }
        # The cells of a table row, each as how it starts and the code it holds.
        function cells(line,    i, c, cell, code, found, count) {
            sub(/^\|/, "", line); sub(/\| *$/, "", line)
            found = ""; cell = ""; code = 0; count = 0
            for (i = 1; i <= length(line) + 1; ++i) {
                c = i <= length(line) ? substr(line, i, 1) : "|"
                if (c == "`") code = !code
                if (c == "|" && !code && substr(line, i - 1, 1) != "\\") {
                    gsub(/^ +| +$/, "", cell)
                    found = found (count++ ? " | " : "") (cell ~ /^\*\*/ ? "bold" : cell ~ /^\*/ ? "italic" : "plain") spans(cell)
                    cell = ""
                    continue
                }
                cell = cell c
            }
            return count " cells: " found
        }
        # A Mermaid line with its labels taken out.
        function shape(line) {
            gsub(/"[^"]*"/, "", line)
            gsub(/^ +| +$/, "", line)
            if (line ~ /^sequenceDiagram/) sequence = 1
            if (!sequence) return line
            if (line ~ /^(participant|actor) /) sub(/ as .*/, "", line)
            else if (line ~ /^(Note|note) / || line ~ /(-|--)(>>|>|x|\))/) sub(/ *:.*/, "", line)
            else if (line ~ /^(par|and|alt|else|opt|loop|critical|break|option)( |$)/) sub(/ .*/, "", line)
            return line
        }
        { sub(/\r$/, "") }
        $0 == marker { found = 1; exit }
        fence != "" {
            if ($0 ~ "^ *" fence " *$") { close(block); fence = ""; next }
            line = $0
            if (language == "mermaid") {
                line = shape(line)
                if (line == "") next
            } else if (language == "sh") {
                if (line ~ /^ *#/) next
                sub(/[ \t]+#[ \t].*$/, "", line)
            }
            print line > block
            next
        }
        match($0, /^ *(```+|~~~+)/) {
            fence = substr($0, RSTART, RLENGTH); sub(/^ +/, "", fence)
            language = substr($0, RSTART + RLENGTH); gsub(/^ +| +$/, "", language)
            block = prefix (++blocks)
            printf "" > block
            sequence = 0
            add("code", (language == "" ? "(plain)" : language) "\t" block)
            next
        }
        /^\|/ { add("table row", cells($0) "\t" $0) }
        /^#+ / {
            level = $0; sub(/ .*/, "", level)
            text = substr($0, length(level) + 2)
            add("heading", level spans(text) "\t" $0)
            base = slug(text)
            name = base
            for (k = 1; name in headings; ++k) name = base "-" k
            headings[name] = ++heading
        }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            while (match(line, /\]\([^)]*\)/)) {
                add("link", target(substr(line, RSTART + 2, RLENGTH - 3)))
                line = substr(line, RSTART + RLENGTH)
            }
        }
        END {
            if (fence != "") {
                printf "%s: a code block opened at line %d is never closed\n", FILENAME, at[n] > "/dev/stderr"
                exit 1
            }
            if (!found) {
                printf "FAILED %s: no line \"%s\" to end the translated part\n", FILENAME, marker > "/dev/stderr"
                exit 1
            }
            for (i = 1; i <= n; ++i) {
                if (i in anchors) {
                    if (!(anchors[i] in headings)) {
                        printf "FAILED %s:%d: the link #%s names no heading of the page\n", FILENAME, at[i], anchors[i] > "/dev/stderr"
                        bad = 1
                    }
                    values[i] = "(heading " headings[anchors[i]] " of the page)"
                }
                print at[i] "\t" kinds[i] "\t" values[i]
            }
            exit bad
        }
    ' "$1"
}

# Says what an element is, for a reader of the failure.
describe() {  # kind, value, more
    case $1 in
    heading) echo "the heading \"$3\"" ;;
    "table row") echo "the table row $3"$'\n'"        ($2)" ;;
    code) echo "a $2 code block" ;;
    *) echo "a $1: $2" ;;
    esac
}

original=$1
translation=$2
skeleton "$original" "$translation" a >"$work/original"
skeleton "$translation" "$original" b >"$work/translation"

compared=0
paired=
exec 3<"$work/original" 4<"$work/translation"
while :; do
    IFS=$'\t' read -r -u 3 line1 kind1 value1 more1 || line1=
    IFS=$'\t' read -r -u 4 line2 kind2 value2 more2 || line2=
    [[ -z $line1 && -z $line2 ]] && break
    if [[ -z $line1 ]]; then
        echo "FAILED $translation:$line2: $(describe "$kind2" "$value2" "$more2"), which $original does not have"
        exit 1
    fi
    if [[ -z $line2 ]]; then
        echo "FAILED $original:$line1: $(describe "$kind1" "$value1" "$more1"), which $translation does not have"
        exit 1
    fi
    compared=$((compared + 1))
    # A code block's value is its language, and its lines are in a file.
    if [[ $kind1 == code && $kind2 == code && $value1 == "$value2" ]]; then
        if ! cmp -s "$more1" "$more2"; then
            echo "FAILED $translation:$line2: the $value2 code block differs from $original:$line1"
            diff -u --label "$original:$line1" --label "$translation:$line2" "$more1" "$more2" |
                head -n 14 | sed 's/^/    /' || true
            exit 1
        fi
        continue
    fi
    if [[ $kind1 != "$kind2" || $value1 != "$value2" ]]; then
        echo "FAILED $translation:$line2 does not correspond to $original:$line1"
        echo "    $original has $(describe "$kind1" "$value1" "$more1")"
        echo "    $translation has $(describe "$kind2" "$value2" "$more2")"
        # A section added to one page is taken for the other's next one, so
        # the pages part only further on: name the headings last paired.
        if [[ -n $paired ]]; then
            echo "    after the headings paired last: $paired"
        fi
        exit 1
    fi
    if [[ $kind1 == heading ]]; then
        paired="$original:$line1 \"$more1\" and $translation:$line2 \"$more2\""
    fi
done
# A marker moved to the top of both pages would leave nothing compared.
if ((compared == 0)); then
    echo "FAILED: neither $original nor $translation has anything above the marker"
    exit 1
fi
echo "translation: $translation follows $original ($compared headings, code blocks, links and table rows)"
