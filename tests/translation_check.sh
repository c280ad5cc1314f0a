#!/bin/sh
# Keeps a translated page in step with the page it translates.
# Usage: tests/translation_check.sh ORIGINAL.md TRANSLATION.md
#
# Both pages hold the line "<!-- end of the translated part -->"; above it,
# they must show the same things in the same order:
#   - headings: the same level, and the same `code` and numbers in them;
#   - paragraphs and list items: as many, each with the same `code`, the
#     same numbers and the same link targets (below);
#   - code blocks: the same language and the same lines, but a shell block's
#     comments may be translated, and a diagram's labels: of a Mermaid block
#     only its shape must match (node and participant names, arrows,
#     subgraphs, styles), with quoted labels, "as" names, message and note
#     texts, and the words after par, and, alt... taken out;
#   - links: the same targets, where a link into the page names the heading
#     at the same place, the two pages name each other, and a site's Chinese
#     edition stands for its English one (zh. for en., /zh-cn/ for /en-us/);
#   - tables: the same rows, each with the same cells, where a cell must
#     start in the same way (bold, italic or plain: a verdict such as
#     **caught**, *misleading* or silent, in either language) and hold the
#     same `code` and numbers, in any order.
# A sentence may put its `code` and numbers in another order in the other
# language, and name one more or fewer times: a paragraph's are compared as
# sets, and its links in order.
# A number is a run of digits outside `code` and link targets, so "g++ 13",
# "C++20" and "line 16" each hold one. A number that matters to the reader (a
# version, a line, a count, a status) is written in digits on both pages; one
# written as a word on both (two, 两) is not compared, and digits on one page
# against a word on the other fail.
# The translation may add a note of its own, which the original needs no
# counterpart of: a paragraph wholly in parentheses, （…） or (…), right after
# a code block, such as the gist of a block of English output.
# A section, paragraph, block, link or table on one page alone fails, with
# the place on each page where they part.
#
# Plain POSIX sh and awk (macOS's, BWK's, mawk and gawk all run it); CMake
# runs it with sh.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 ORIGINAL.md TRANSLATION.md" >&2
    exit 2
fi
for page in "$1" "$2"; do
    if [ ! -f "$page" ]; then
        echo "$page: no such file" >&2
        exit 2
    fi
done
# Byte by byte: the slugs keep non-ASCII letters as they are.
LC_ALL=C
export LC_ALL

# Reads both pages into a list of elements each, then compares the lists.
awk -v marker='<!-- end of the translated part -->' '
    function slug(text) {
        text = tolower(text)
        gsub(/[!-,.\/:-@[-^`{-~]/, "", text)
        gsub(/，|。|：|；|、|（|）|！|？|“|”|‘|’|《|》|—|…|「|」/, "", text)
        gsub(/ /, "-", text)
        return text
    }
    # Sorts list[1..count] in place.
    function sort(list, count,    i, j, swap) {
        for (i = 2; i <= count; ++i)
            for (j = i; j > 1 && list[j - 1] > list[j]; --j) {
                swap = list[j]; list[j] = list[j - 1]; list[j - 1] = swap
            }
    }
    # What a text holds of a pattern, sorted: a translation may put it in
    # another order. Once each, unless repeats are counted.
    function matches(text, pattern, repeats,    found, list, seen, count, i) {
        count = 0
        while (match(text, pattern)) {
            list[++count] = substr(text, RSTART, RLENGTH)
            text = substr(text, RSTART + RLENGTH)
        }
        sort(list, count)
        found = ""
        for (i = 1; i <= count; ++i)
            if (repeats || !(list[i] in seen)) { found = found " " list[i]; seen[list[i]] }
        return found
    }
    # The `code` in a text, each time it comes.
    function spans(text) {
        return matches(text, "`[^`]+`", 1)
    }
    # The runs of digits in a text, outside its `code` and link targets.
    function numbers(text) {
        gsub(/`[^`]*`/, "", text)
        gsub(/\]\([^)]*\)/, "]", text)
        return matches(text, "[0-9]+", 0)
    }
    function add(kind, value) {
        ++n[p]; at[p, n[p]] = FNR; kinds[p, n[p]] = kind; values[p, n[p]] = value
    }
    # A link target as the other page must have it; an in-page link is named
    # by its heading once the whole page is read.
    function target(link) {
        sub(/ +"[^"]*"$/, "", link)
        if (link == other[p]) return "(the other page)"
        if (link ~ /^#/) return link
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
    # The link targets of a text, in order.
    function links(text,    found) {
        gsub(/`[^`]*`/, "", text)
        found = ""
        while (match(text, /\]\([^)]*\)/)) {
            found = found " " target(substr(text, RSTART + 2, RLENGTH - 3))
            text = substr(text, RSTART + RLENGTH)
        }
        return found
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
                found = found (count++ ? " | " : "") (cell ~ /^\*\*/ ? "bold" : cell ~ /^\*/ ? "italic" : "plain") spans(cell) numbers(cell)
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
    function start(kind) {
        proseKind = kind; proseText = ""; proseAt = FNR; proseNote = note
    }
    # Ends the paragraph or list item being read, if any, and adds it. The number
    # of a list item is not its content: Markdown numbers the items itself.
    function prose(    text, last) {
        if (proseKind == "") return
        text = proseText
        sub(/^ +/, "", text); sub(/ +$/, "", text)
        if (proseKind == "list item") sub(/^([-*+]|[0-9]+[.)]) +/, "", text)
        last = length(text)
        # A note of the translation itself, on the block above it.
        if (p == 2 && proseNote && proseKind == "paragraph" &&
            ((index(text, "（") == 1 && substr(text, last - length("）") + 1) == "）") ||
             (index(text, "(") == 1 && substr(text, last) == ")"))) {
            proseKind = ""
            return
        }
        add(proseKind, "code:" matches(text, "`[^`]+`", 0) "\tnumbers:" numbers(text))
        proseLinks[p, n[p]] = links(text)
        at[p, n[p]] = proseAt
        proseKind = ""
    }
    BEGIN {
        file[1] = ARGV[1]; file[2] = ARGV[2]
        other[1] = ARGV[2]; other[2] = ARGV[1]
        sub(/.*\//, "", other[1]); sub(/.*\//, "", other[2])
    }
    FNR == 1 {
        if (fence != "") unclosed[p] = opened
        p = p == 0 && FILENAME == ARGV[1] ? 1 : 2
        fence = ""; proseKind = ""; afterBlock = 0
    }
    ended[p] { next }
    { sub(/\r$/, "") }
    $0 == marker { prose(); ended[p] = 1; next }
    fence != "" {
        if ($0 ~ "^ *" fence " *$") { fence = ""; afterBlock = 1; next }
        line = $0
        if (language == "mermaid") {
            line = shape(line)
            if (line == "") next
        } else if (language == "sh") {
            if (line ~ /^ *#/) next
            sub(/[ \t]+#[ \t].*$/, "", line)
        }
        ++lines[p, blocks]; block[p, blocks, lines[p, blocks]] = line; blockAt[p, blocks, lines[p, blocks]] = FNR
        next
    }
    /^[ \t]*$/ { prose(); next }
    {
        note = afterBlock
        afterBlock = 0
    }
    match($0, /^ *(```+|~~~+)/) {
        prose()
        fence = substr($0, RSTART, RLENGTH); sub(/^ +/, "", fence)
        language = substr($0, RSTART + RLENGTH); gsub(/^ +| +$/, "", language)
        ++blocks; lines[p, blocks] = 0; opened = FNR
        sequence = 0
        add("code", (language == "" ? "(plain)" : language))
        blockOf[p, n[p]] = blocks
        next
    }
    /^<!--/ { prose(); next }
    /^\|/ || /^#+ / {
        prose()
        if (/^\|/) add("table row", cells($0))
        else {
            level = $0; sub(/ .*/, "", level)
            text = substr($0, length(level) + 2)
            add("heading", level spans(text) numbers(text))
            base = slug(text)
            name = base
            for (k = 1; (p, name) in headings; ++k) name = base "-" k
            headings[p, name] = ++heading[p]
        }
        source[p, n[p]] = $0
        count = split(links($0), found, " ")
        for (k = 1; k <= count; ++k) add("link", found[k])
        next
    }
    # A list item starts a new element; any other line goes on with the one
    # being read, or starts a paragraph.
    /^ *([-*+]|[0-9]+[.)]) / { prose(); start("list item") }
    proseKind == "" { start("paragraph") }
    { proseText = proseText " " $0 }
    # Names each in-page link by the number of its heading on the page.
    function resolve(page, line, list,    count, found, k, result, name) {
        count = split(list, found, " ")
        result = ""
        for (k = 1; k <= count; ++k) {
            if (found[k] ~ /^#/) {
                name = substr(found[k], 2)
                if (!((page, name) in headings)) {
                    printf "FAILED %s:%d: the link %s names no heading of the page\n", file[page], line, found[k]
                    bad = 1
                }
                found[k] = "(heading " headings[page, name] " of the page)"
            }
            result = result " " found[k]
        }
        return result
    }
    # Says what an element is, for a reader of the failure.
    function describe(page, i,    kind, value) {
        kind = kinds[page, i]; value = values[page, i]
        if (kind == "heading") return "the heading \"" source[page, i] "\""
        if (kind == "table row") return "the table row " source[page, i] "\n        (" value ")"
        if (kind == "code") return "a " value " code block"
        if (kind == "link") return "a link: " value
        gsub(/:\t/, ": none\t", value); sub(/:$/, ": none", value)
        gsub(/:\t/, ": none\t", value)
        gsub(/\t/, "; ", value)
        return "a " kind " (" value ")"
    }
    # The words of one list that the other lacks, counting repeats.
    function missing(list, from,    count, found, have, k, result) {
        count = split(from, found, " ")
        for (k = 1; k <= count; ++k) ++have[found[k]]
        count = split(list, found, " ")
        result = ""
        for (k = 1; k <= count; ++k)
            if (have[found[k]]-- <= 0) result = result " " found[k]
        return result == "" ? " (none)" : result
    }
    END {
        for (page = 1; page <= 2; ++page) {
            if (fence != "" && page == p) unclosed[page] = opened
            if (page in unclosed) {
                printf "FAILED %s:%d: a code block opened here is never closed\n", file[page], unclosed[page]
                exit 1
            }
            if (!ended[page]) {
                printf "FAILED %s: no line \"%s\" to end the translated part\n", file[page], marker
                exit 1
            }
            for (i = 1; i <= n[page]; ++i) {
                if (kinds[page, i] == "link") values[page, i] = resolve(page, at[page, i], values[page, i])
                else if ((page, i) in proseLinks) values[page, i] = values[page, i] "\tlinks:" resolve(page, at[page, i], proseLinks[page, i])
            }
        }
        if (bad) exit 1
        a = file[1]; b = file[2]
        compared = 0
        for (i = 1; i <= n[1] || i <= n[2]; ++i) {
            if (i > n[1]) {
                printf "FAILED %s:%d: %s, which %s does not have\n", b, at[2, i], describe(2, i), a
                exit 1
            }
            if (i > n[2]) {
                printf "FAILED %s:%d: %s, which %s does not have\n", a, at[1, i], describe(1, i), b
                exit 1
            }
            ++compared
            if (kinds[1, i] != kinds[2, i] || values[1, i] != values[2, i]) {
                printf "FAILED %s:%d does not correspond to %s:%d\n", b, at[2, i], a, at[1, i]
                printf "    %s has %s\n", a, describe(1, i)
                printf "    %s has %s\n", b, describe(2, i)
                if (kinds[1, i] == kinds[2, i] && kinds[1, i] ~ /paragraph|list item/) {
                    split(values[1, i], one, "\t"); split(values[2, i], two, "\t")
                    for (k = 1; k <= 3; ++k)
                        if (one[k] != two[k]) {
                            word = one[k]; sub(/:.*/, "", word)
                            sub(/^[a-z]*:/, "", one[k]); sub(/^[a-z]*:/, "", two[k])
                            printf "    %s only in %s:%s; only in %s:%s\n", word, a, missing(one[k], two[k]), b, missing(two[k], one[k])
                        }
                }
                # A section added to one page is taken for the next one of
                # the other page, so the pages part only further on: name the
                # headings last paired.
                if (paired != "") print "    after the headings paired last: " paired
                exit 1
            }
            if (kinds[1, i] == "code") {
                x = blockOf[1, i]; y = blockOf[2, i]
                for (k = 1; k <= lines[1, x] || k <= lines[2, y]; ++k)
                    if ((k > lines[1, x] || k > lines[2, y] || block[1, x, k] != block[2, y, k])) {
                        printf "FAILED %s:%d: the %s code block differs from %s:%d\n", b, at[2, i], values[2, i], a, at[1, i]
                        printf "    %s:%s\n", a, (k > lines[1, x] ? at[1, i] ": (the block has ended)" : blockAt[1, x, k] ": " block[1, x, k])
                        printf "    %s:%s\n", b, (k > lines[2, y] ? at[2, i] ": (the block has ended)" : blockAt[2, y, k] ": " block[2, y, k])
                        exit 1
                    }
            }
            if (kinds[1, i] == "heading")
                paired = a ":" at[1, i] " \"" source[1, i] "\" and " b ":" at[2, i] " \"" source[2, i] "\""
        }
        # A marker moved to the top of both pages would leave nothing compared.
        if (compared == 0) {
            printf "FAILED: neither %s nor %s has anything above the marker\n", a, b
            exit 1
        }
        printf "translation: %s follows %s (%d headings, paragraphs, list items, code blocks, links and table rows)\n", b, a, compared
    }
' "$1" "$2"
