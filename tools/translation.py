#!/usr/bin/python3
"""Keeps a translated page in step with the page it translates.

Usage: tools/translation.py ORIGINAL.md TRANSLATION.md

Above the line "<!-- end of the translated part -->" (the whole page when
neither has it), both pages must hold, section by section (a heading and what
follows it) and in order:
  - headings of the same level, with the same `code`, numbers and links;
  - paragraphs and list items, one for one, each with the same `code` and
    numbers (as sets: a sentence may order them otherwise) and the same
    links and images in order;
  - code blocks of the same language with the same lines, except that a shell
    block's comments may be translated, and of a Mermaid diagram only its
    shape counts (its labels and messages are taken out);
  - table rows with as many cells, each starting the same way (bold, italic,
    plain: a verdict) and holding the same `code` and numbers.
A link to a page's Chinese twin stands for the English page (and its anchor
for any heading of it, since anchors are made of each language's words), an
in-page link must name the heading at the same place, X.zh-CN.svg stands for
X.en.svg, a site's Chinese edition for its English one (zh. for en.,
/zh-cn/ for /en-us/), and a view addressed lang=zh for its lang=en one. A
number is a run of digits outside `code` and link targets. The translation
may add a note of its own: a paragraph wholly in parentheses, （…） or (…),
right after a code block.
"""

import functools
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import MARKER, Page, report, usage  # noqa: E402

TWIN = re.compile(r"\.zh-CN\.md(?=#|$)")


# In a sequence diagram: how a line starts, and the words of it to take out.
SEQUENCE = [(r"(participant|actor) ", r" as .*"), (r"[Nn]ote |.*(-|--)(>>|>|x|\))", r" *:.*"),
            (r"(par|and|alt|else|opt|loop|critical|break|option)( |$)", r" .*")]


def shape(lines):
    """A Mermaid diagram without the words a translator changes."""
    out, sequence = [], False
    for line in lines:
        line = re.sub(r'"[^"]*"', "", line).strip()
        if line.startswith("sequenceDiagram"):
            sequence = True
        cut = next((cut for start, cut in SEQUENCE if re.match(start, line)), None) if sequence else None
        if cut:
            line = re.sub(cut, "", line)
        if line:
            out.append(line)
    return out


def code_lines(block):
    if block.lang == "mermaid":
        return shape(block.lines)
    if block.lang in ("sh", "bash"):
        # Comments may be translated; a whole-line comment is no line at all.
        return [re.sub(r"[ \t]+#[ \t].*$", "", line) for line in block.lines
                if not re.match(r"\s*#", line)]
    return block.lines


@functools.lru_cache(maxsize=None)
def anchors_of(path):
    return set(Page(path).anchors())


class Reader:
    """One page's blocks made comparable."""

    def __init__(self, page, other_path, translated):
        self.page = page
        self.here = os.path.dirname(page.path)
        self.other = os.path.basename(other_path)
        # Only the translation may add notes of its own.
        self.translated = translated
        self.findings = []
        self.heading_of = {name: n + 1 for n, name in enumerate(page.anchors())}

    def wrong(self, block, what):
        self.findings.append(f"{self.page.path}:{block.line}: {what}")

    def link(self, block, href):
        href = re.sub(r' +"[^"]*"$', "", href)
        if href.startswith("#"):
            if href[1:] not in self.heading_of:
                self.wrong(block, f"the link {href} names no heading of the page")
            return f"(heading {self.heading_of.get(href[1:], '?')} of the page)"
        if href == self.other:
            return "(the other page)"
        href = re.sub(r"://zh\.", "://en.", href).replace("/zh-cn/", "/en-us/")
        href = re.sub(r"([#&])lang=zh(?=&|$)", r"\1lang=en", href)
        path, _, anchor = href.partition("#")
        if "://" not in path and path.endswith(".md"):
            target = os.path.normpath(os.path.join(self.here, path))
            if not os.path.isfile(target):
                self.wrong(block, f"the link {href} names no file")
            elif anchor and anchor not in anchors_of(target):
                self.wrong(block, f"the link {href} names no heading of {path}")
            twin = TWIN.sub(".md", path)
            if twin != path or os.path.isfile(os.path.join(self.here, twin[:-3] + ".zh-CN.md")):
                # Anchors are made of each language's words.
                return twin + ("#(a heading)" if anchor else "")
        return href

    def element(self, block):
        """(what must match, the facts to show when it does not), or None for
        a block that needs no counterpart."""
        if block.kind == "fence":
            return ("code block", block.lang or "(plain)", tuple(code_lines(block))), None
        if block.kind == "row":
            cells = tuple((c.starts(), tuple(sorted(c.code())), tuple(sorted(set(c.numbers()))))
                          for c in block.cells)
            links = tuple(self.link(block, h) for c in block.cells for h in c.links())
            return ("table row", len(cells), cells, links), None
        if block.kind not in ("heading", "paragraph", "item"):
            return None
        inline = block.inline
        facts = {
            "code": tuple(sorted(set(inline.code()))),
            "numbers": tuple(sorted(set(inline.numbers()), key=int)),
            "links": tuple(self.link(block, h) for h in inline.links()),
            "images": tuple(re.sub(r"\.zh-CN\.(\w+)$", r".en.\1", s) for s in inline.images()),
        }
        if block.kind == "heading":
            facts["code"] = tuple(sorted(inline.code()))
            return ("heading", block.level, *facts.values()), facts
        return (block.kind, *facts.values()), facts

    def is_note(self, block, after_code):
        if not (self.translated and after_code and block.kind == "paragraph"):
            return False
        text = block.source.strip()
        return text[:1] + text[-1:] in ("（）", "()")

    def sections(self, blocks):
        """[[heading entry or None, entry...]...], where an entry is
        (block, element, facts)."""
        found = [[None]]
        after_code = False
        for block in blocks:
            if self.is_note(block, after_code):
                after_code = False
                continue
            after_code = block.kind == "fence"
            made = self.element(block)
            if block.kind == "heading":
                found.append([(block, *made)])
            elif made is not None:
                found[-1].append((block, *made))
        return found


def describe(block, element):
    kind = {"item": "list item"}.get(element[0], element[0])
    if kind in ("heading", "table row"):
        return f"the {kind} {block.source.strip()[:160]!r}"
    if kind == "code block":
        return f"a {element[1]} code block"
    return f"a {kind} ({block.source.strip()[:120]!r})"


def differences(original, translation, a, b):
    """What to show of two entries that do not match."""
    (block_a, element_a, facts_a), (block_b, element_b, facts_b) = a, b
    shown = [f"    {original} has {describe(block_a, element_a)}",
             f"    {translation} has {describe(block_b, element_b)}"]
    if element_a[0] == element_b[0] == "code block" and element_a[1] == element_b[1]:
        lines_a, lines_b = element_a[2], element_b[2]
        at = next((i for i, (x, y) in enumerate(zip(lines_a, lines_b)) if x != y),
                  min(len(lines_a), len(lines_b)))
        line_a, line_b = (repr(lines[at]) if at < len(lines) else "(the block has ended)"
                          for lines in (lines_a, lines_b))
        shown.append(f"    line {at + 1} of the block: {original}: {line_a}; {translation}: {line_b}")
    elif facts_a and facts_b and element_a[0] == element_b[0]:
        for key in facts_a:
            if facts_a[key] != facts_b[key]:
                only_a = [x for x in facts_a[key] if x not in facts_b[key]] or ["(none)"]
                only_b = [x for x in facts_b[key] if x not in facts_a[key]] or ["(none)"]
                shown.append(f"    {key} only in {original}: {' '.join(only_a)}; "
                             f"only in {translation}: {' '.join(only_b)}")
    return shown


def compare(original, translation):
    """(findings, how many blocks were paired); no findings when the pages
    are in step."""
    first, second = Page(original), Page(translation)
    readers = Reader(first, translation, False), Reader(second, original, True)
    parts = []
    for page, reader in zip((first, second), readers):
        blocks = page.until(MARKER)
        if blocks is None:
            return [f"{page.path}: no line \"{MARKER}\" to end the translated part"], 0
        parts.append(reader.sections(blocks))
    a, b = parts
    findings = readers[0].findings + readers[1].findings
    if len(a) != len(b):
        findings.append(f"{original} has {len(a) - 1} headings and {translation} {len(b) - 1}; "
                        "where they part is below")
    compared, before = 0, len(findings)
    for section_a, section_b in zip(a, b):
        head = section_a[0]
        where = (f"in the section {head[0].source!r} ({original}:{head[0].line}, "
                 f"{translation}:{section_b[0][0].line})" if head else "above the first heading")
        for k in range(max(len(section_a), len(section_b))):
            if k >= len(section_a) or k >= len(section_b):
                extra, page, other = ((section_b[k], translation, original) if k >= len(section_a)
                                      else (section_a[k], original, translation))
                findings.append(f"{page}:{extra[0].line}: {describe(extra[0], extra[1])}, which {other} "
                                f"does not have, {where}")
                break
            if section_a[k] is None:
                continue
            compared += 1
            if section_a[k][1] != section_b[k][1]:
                findings.append("\n".join([f"{translation}:{section_b[k][0].line} does not correspond to "
                                           f"{original}:{section_a[k][0].line}, {where}",
                                           *differences(original, translation, section_a[k], section_b[k])]))
                # Within a section a block lost shifts the rest: the first is enough.
                break
        if len(findings) > before and len(a) != len(b):
            # A section lost shifts every later one: the first place is enough.
            break
    if not findings and compared == 0:
        findings.append(f"neither {original} nor {translation} has anything above the marker")
    return findings, compared


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        return usage("tools/translation.py ORIGINAL.md TRANSLATION.md")
    findings, compared = compare(*argv)
    return report(findings, None if findings else f"translation: {argv[1]} follows {argv[0]} ({compared} "
                  "headings, paragraphs, list items, code blocks and table rows)")


if __name__ == "__main__":
    sys.exit(main())
