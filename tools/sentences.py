#!/usr/bin/python3
"""Keeps a page's sentences short enough for a learner who reads it in a
second language.

Usage: tools/sentences.py en|zh PAGE...

It reads the paragraphs and list items of each page (not headings, tables,
code blocks or HTML) as a reader reads them: inline code as text, link texts
without their targets, no emphasis marks or comments. A sentence fails when it
is longer than
  - en: 35 words. A sentence ends at . ! or ? followed by a space or the end
    of the paragraph (a closing bracket or quote may come between); "e.g."
    and "i.e." end nothing. A word is a run of non-blanks that holds a letter
    or a digit.
  - zh: 120 characters, inline code included. A sentence ends at 。！ or ？
    (with any closing bracket or quote right after it).
Nothing inside inline code ends a sentence. A page with no sentence fails, so
that a page the check could not read never passes.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import Page, report, usage  # noqa: E402

# What would end a sentence, kept apart while it is inside code.
ENDS = ".!?。！？"
MASKED = "\x01\x02\x03\x04\x05\x06"
MASK = str.maketrans(ENDS, MASKED)
UNMASK = str.maketrans(MASKED, ENDS)
# Each language's limit, in its unit; what ends a sentence; how long a sentence is.
LANGUAGES = {
    "en": (35, "words", re.compile(r"[.!?][)\"']*(\s|$)"),
           lambda sentence: sum(1 for word in sentence.split() if re.search(r"[A-Za-z0-9]", word))),
    "zh": (120, "characters", re.compile(r"[。！？][）」”’)]*"), len),
}


def sentences(text, end):
    start = 0
    for found in end.finditer(text.replace("e.g.", "e\x01g\x01").replace("i.e.", "i\x01e\x01")):
        yield text[start : found.end()]
        start = found.end()
    yield text[start:]


def check(language, pages):
    limit, unit, end, length = LANGUAGES[language]
    findings, summary = [], []
    for path in pages:
        count, longest = 0, 0
        for block in Page(path).blocks:
            if block.kind not in ("paragraph", "item"):
                continue
            text = block.inline.text(mask=lambda code: code.translate(MASK))
            for sentence in sentences(text, end):
                sentence = sentence.strip()
                if not sentence:
                    continue
                count += 1
                n = length(sentence)
                longest = max(longest, n)
                if n > limit:
                    findings.append(f"{path}:{block.line}: {n} {unit}, over {limit}: "
                                    + sentence.translate(UNMASK))
        if count == 0:
            findings.append(f"{path}: no sentence found")
        summary.append(f"{path}: {count} checked, longest {longest}")
    return findings, summary


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) < 2 or argv[0] not in LANGUAGES:
        return usage("tools/sentences.py en|zh PAGE...")
    findings, summary = check(argv[0], argv[1:])
    return report(findings, "sentences: " + "; ".join(summary))


if __name__ == "__main__":
    sys.exit(main())
