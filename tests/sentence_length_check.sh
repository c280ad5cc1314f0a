#!/bin/sh
# Keeps a page's sentences short enough for a learner who reads it in a
# second language.
# Usage: tests/sentence_length_check.sh en|zh PAGE...
#
# It reads the paragraphs and list items of each page, and skips code blocks,
# tables, headings, HTML lines and comments, and link targets. A sentence
# fails when it is longer than:
#   - en: 35 words. A sentence ends at . ! or ? followed by a space or the
#     end of the paragraph (a closing bracket or quote may come between).
#     "e.g." and "i.e." end nothing, and neither do decimals (3.19). A word
#     is a run of non-blanks that holds a letter or a digit.
#   - zh: 120 characters, inline code included. A sentence ends at 。！or ？.
#     Characters, not bytes, are counted: a UTF-8 character is one lead byte
#     and its continuation bytes.
# Inline code counts as text, but nothing in it ends a sentence; the marks
# around code, bold and italics, and link targets, count for nothing. A
# sentence that fails is printed with its page, the line its paragraph
# starts on, and its length.
# It fails too on a page with no sentence at all, so a page that it could not
# read never passes.
#
# Plain POSIX sh and awk (BWK's, macOS's, mawk and gawk run it).
set -eu

usage() {
    echo "usage: $0 en|zh PAGE..." >&2
    exit 2
}
[ $# -ge 2 ] || usage
language=$1
shift
case $language in
    en) limit=35 ;;
    zh) limit=120 ;;
    *) usage ;;
esac
for page in "$@"; do
    if [ ! -f "$page" ]; then
        echo "$page: no such file" >&2
        exit 2
    fi
done
# Byte by byte where the awk allows it; an awk that reads UTF-8 whatever the
# locale is told apart below.
LC_ALL=C
export LC_ALL

awk -v language="$language" -v limit="$limit" '
    BEGIN {
        # 3 where length counts bytes, 1 where it counts characters.
        bytesPerHan = length("中")
    }
    function characters(text,    copy) {
        if (bytesPerHan == 1)
            return length(text)
        copy = text
        # Continuation bytes, 10xxxxxx, are not characters of their own.
        return length(text) - gsub(/[\200-\277]/, "", copy)
    }
    function words(text,    list, count, i, n) {
        count = split(text, list, /[ \t]+/)
        n = 0
        for (i = 1; i <= count; ++i)
            if (list[i] ~ /[A-Za-z0-9]/)
                ++n
        return n
    }
    # The text a reader reads: code kept, with what would end a sentence in it
    # masked; link targets, HTML comments and the marks of emphasis dropped.
    function readable(text,    out, plain, code, stop, ticks) {
        while (match(text, /<!--/)) {
            stop = index(substr(text, RSTART), "-->")
            if (stop == 0) {
                text = substr(text, 1, RSTART - 1)
                break
            }
            text = substr(text, 1, RSTART - 1) " " substr(text, RSTART + stop + 2)
        }
        out = ""
        while (match(text, /`+/)) {
            ticks = substr(text, RSTART, RLENGTH)
            plain = substr(text, 1, RSTART - 1)
            text = substr(text, RSTART + RLENGTH)
            stop = index(text, ticks)
            if (stop == 0) {
                # An unmatched backtick is a plain character.
                out = out prose(plain ticks)
                continue
            }
            code = substr(text, 1, stop - 1)
            text = substr(text, stop + length(ticks))
            gsub(/\./, "\001", code)
            gsub(/!/, "\002", code)
            gsub(/\?/, "\003", code)
            gsub(/。/, "\004", code)
            gsub(/！/, "\005", code)
            gsub(/？/, "\006", code)
            out = out prose(plain) code
        }
        return out prose(text)
    }
    function prose(text) {
        # A link keeps its text and loses its target.
        gsub(/\]\([^)]*\)/, "]", text)
        gsub(/[][]/, "", text)
        gsub(/\*+/, "", text)
        gsub(/<[^>]*>/, "", text)
        return text
    }
    function report(text, line,    n) {
        sub(/^[ \t]+/, "", text)
        sub(/[ \t]+$/, "", text)
        if (text == "")
            return
        ++sentences
        n = (language == "en") ? words(text) : characters(text)
        if (n > longest[current])
            longest[current] = n
        if (n > limit) {
            ++failed
            # The masked marks, shown as they were.
            gsub(/\001/, ".", text)
            gsub(/\002/, "!", text)
            gsub(/\003/, "?", text)
            gsub(/\004/, "。", text)
            gsub(/\005/, "！", text)
            gsub(/\006/, "？", text)
            printf "%s:%d: %d %s, over %d: %s\n", current, line, n,
                (language == "en") ? "words" : "characters", limit, text
        }
    }
    function split_en(text, line,    rest) {
        gsub(/e\.g\./, "e\001g\001", text)
        gsub(/i\.e\./, "i\001e\001", text)
        rest = text
        sentence = ""
        while (match(rest, /[.!?][)"'"'"']*([ \t]|$)/)) {
            report(substr(rest, 1, RSTART + RLENGTH - 1), line)
            rest = substr(rest, RSTART + RLENGTH)
        }
        report(rest, line)
    }
    function split_zh(text, line,    rest, at, i, marks, count, end, len) {
        count = split("。 ！ ？", marks, " ")
        rest = text
        for (;;) {
            end = 0
            for (i = 1; i <= count; ++i) {
                at = index(rest, marks[i])
                if (at > 0 && (end == 0 || at < end)) {
                    end = at
                    len = length(marks[i])
                }
            }
            if (end == 0)
                break
            # A closing bracket or quote right after the mark stays with it.
            while (substr(rest, end + len) ~ /^(）|」|”|’|\))/) {
                match(substr(rest, end + len), /^(）|」|”|’|\))/)
                len += RLENGTH
            }
            report(substr(rest, 1, end + len - 1), line)
            rest = substr(rest, end + len)
        }
        report(rest, line)
    }
    function flush() {
        if (block != "") {
            text = readable(block)
            if (language == "en")
                split_en(text, blockLine)
            else
                split_zh(text, blockLine)
        }
        block = ""
    }
    function add(text) {
        sub(/^[ \t]+/, "", text)
        if (block == "")
            blockLine = FNR
        block = (block == "") ? text : block " " text
    }
    FNR == 1 {
        flush()
        if (NR > 1)
            done(current)
        current = FILENAME
        read[FILENAME] = 1
        pageStart = sentences
        fence = ""
        comment = 0
    }
    function done(page) {
        if (sentences == pageStart) {
            printf "%s: no sentence found\n", page
            ++failed
        } else {
            printf "sentences: %s: %d checked, longest %d %s\n", page,
                sentences - pageStart, longest[page],
                (language == "en") ? "words" : "characters"
        }
    }
    {
        line = $0
        sub(/\r$/, "", line)
    }
    fence != "" {
        if (index(line, fence) == 1 || line ~ ("^[ \t]+" fence))
            fence = ""
        next
    }
    comment {
        if (index(line, "-->") > 0)
            comment = 0
        next
    }
    line ~ /^[ \t]*(```|~~~)/ {
        flush()
        match(line, /(```|~~~)/)
        fence = substr(line, RSTART, RLENGTH)
        next
    }
    line ~ /^[ \t]*<!--/ && index(line, "-->") == 0 {
        flush()
        comment = 1
        next
    }
    line ~ /^[ \t]*$/ || line ~ /^[ \t]*(#|\||<)/ {
        flush()
        next
    }
    line ~ /^[ \t]*([-*+]|[0-9]+[.)])[ \t]/ {
        flush()
        sub(/^[ \t]*([-*+]|[0-9]+[.)])[ \t]+/, "", line)
        add(line)
        next
    }
    {
        sub(/^[ \t]*>[ \t]?/, "", line)
        add(line)
    }
    END {
        flush()
        if (NR > 0)
            done(current)
        # An empty page has no first line to be seen by.
        for (i = 1; i < ARGC; ++i)
            if (!(ARGV[i] in read)) {
                printf "%s: no sentence found\n", ARGV[i]
                ++failed
            }
        exit failed > 0 ? 1 : 0
    }
' "$@"
