"""The one Markdown reader of the document checks.

A page is read with markdown-it-py (CommonMark and GitHub's tables) into a flat
list of blocks, in page order: headings, paragraphs, list items, code blocks,
table rows and HTML blocks. Each block keeps its inline tokens, so that a
check asks for its text, `code`, numbers, links or images instead of parsing
Markdown itself; each knows its line and the section (heading) it is in.
"""

import re
import sys
from dataclasses import dataclass, field
from urllib.parse import unquote

from markdown_it import MarkdownIt

MARKER = "<!-- end of the translated part -->"
COMMENT = re.compile(r"<!--(.*?)-->", re.S)


@dataclass
class Inline:
    """The inline content of one paragraph, list item, heading or cell."""

    tokens: list

    def walk(self):
        for token in self.tokens:
            yield token
            if token.type == "image":
                # An image's alt text is its children.
                yield from token.children or []

    def text(self, code=True, mask=None):
        """What a reader reads: text, link texts and image alts, and the
        contents of `code` (through mask, when given); soft and hard breaks
        are spaces; HTML and link targets are nothing."""
        parts = []
        for token in self.walk():
            if token.type == "text":
                parts.append(token.content)
            elif token.type == "code_inline" and code:
                parts.append(mask(token.content) if mask else token.content)
            elif token.type in ("softbreak", "hardbreak"):
                parts.append(" ")
        return "".join(parts)

    def code(self):
        return [t.content for t in self.walk() if t.type == "code_inline"]

    def numbers(self):
        """The runs of digits outside `code` and link targets."""
        return re.findall(r"[0-9]+", self.text(code=False))

    def links(self):
        # markdown-it percent-encodes what it would not put in an address as
        # it is; the pages write anchors in their own script.
        return [unquote(t.attrGet("href")) for t in self.walk() if t.type == "link_open"]

    def images(self):
        return [unquote(t.attrGet("src")) for t in self.walk() if t.type == "image"]

    def comments(self):
        """The HTML comments among the inline content, without their marks."""
        return [c for t in self.walk() if t.type == "html_inline" for c in COMMENT.findall(t.content)]

    def starts(self):
        """How the content starts: bold, italic or plain."""
        first = self.tokens[0].type if self.tokens else ""
        return {"strong_open": "bold", "em_open": "italic"}.get(first, "plain")


@dataclass
class Block:
    kind: str  # heading, paragraph, item, fence, row, html
    line: int  # 1-based, of the page
    section: str  # the text of the heading above it, "" before the first
    level: int = 0  # of a heading
    inline: Inline = None  # heading, paragraph, item
    cells: list = field(default_factory=list)  # a row's Inline cells
    info: str = ""  # a fence's info string
    content: str = ""  # a fence's or an HTML block's text
    source: str = ""  # the page's lines of the block

    @property
    def lang(self):
        return (self.info.split() or [""])[0]

    @property
    def lines(self):
        return self.content.splitlines()

    def comments(self):
        if self.kind == "html":
            return COMMENT.findall(self.content)
        return [c for inline in ([self.inline] if self.inline else self.cells) for c in inline.comments()]


def slug(text):
    """A heading's anchor as GitHub makes it: lower case, punctuation (of any
    script) dropped, spaces made hyphens."""
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


class Page:
    def __init__(self, path, text=None):
        self.path = path
        if text is None:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        self.text = text
        self.source_lines = text.splitlines()
        self.blocks = list(self._read(text))

    def _read(self, text):
        tokens = MarkdownIt("commonmark").enable("table").parse(text)
        section, row = "", None
        # Inside a list item, its first paragraph is the item itself; any
        # other paragraph of it is a paragraph of its own.
        items = []
        for token, after in zip(tokens, tokens[1:] + [None]):
            kind = token.type
            if token.map:
                line = token.map[0] + 1
                source = "\n".join(self.source_lines[token.map[0] : token.map[1]])
            if kind == "heading_open":
                inline = Inline(after.children)
                section = inline.text()
                yield Block("heading", line, section, level=int(token.tag[1:]), inline=inline, source=source)
            elif kind == "list_item_open":
                items.append(token)
            elif kind == "list_item_close":
                items.pop()
            elif kind in ("paragraph_open", "fence", "code_block"):
                first = bool(items) and items[-1] is not None
                if first:
                    items[-1] = None
                if kind == "paragraph_open":
                    yield Block("item" if first else "paragraph", line, section,
                                inline=Inline(after.children), source=source)
                else:
                    yield Block("fence", line, section, info=token.info.strip(),
                                content=token.content, source=source)
            elif kind == "html_block":
                yield Block("html", line, section, content=token.content, source=source)
            elif kind == "tr_open":
                row = Block("row", line, section, source=source)
            elif kind == "inline" and row is not None:
                row.cells.append(Inline(token.children))
            elif kind == "tr_close":
                yield row
                row = None

    def until(self, marker=MARKER):
        """The blocks above the HTML block that is the marker, or None when
        the page has no such line."""
        ends = [n for n, b in enumerate(self.blocks) if b.kind == "html" and b.content.strip() == marker]
        return self.blocks[: ends[0]] if ends else None

    def anchors(self):
        """Each heading's anchor, with GitHub's -1, -2... for repeats, in order."""
        found = []
        for block in (b for b in self.blocks if b.kind == "heading"):
            base = name = slug(block.inline.text())
            k = 0
            while name in found:
                k += 1
                name = f"{base}-{k}"
            found.append(name)
        return found

    def holding(self, text):
        """The text of the second-level heading whose section holds a code
        block with this text, or None."""
        heading = None
        for block in self.blocks:
            if block.kind == "heading" and block.level <= 2:
                heading = block.inline.text()
            elif block.kind == "fence" and text in block.content:
                return heading
        return None

    def section(self, heading=None):
        """The blocks of each section of that heading's text: the heading and
        every block down to the next heading of its level or above (all of the
        page when None)."""
        inside, level = heading is None, 0
        for block in self.blocks:
            if block.kind == "heading" and heading is not None:
                if inside and block.level <= level:
                    inside = False
                if not inside and block.inline.text() == heading:
                    inside, level = True, block.level
            if inside:
                yield block

    def fences(self, section=None, lang=None, contains=None):
        """The code blocks of a section, of a language and holding a text, when given."""
        return [b for b in self.section(section) if b.kind == "fence" and lang in (None, b.lang)
                and (contains is None or contains in b.content)]


def report(findings, summary=None):
    """How a check's command ends: each finding, the summary, the exit status."""
    for finding in findings:
        print("FAILED " + finding)
    if summary:
        print(summary)
    return 1 if findings else 0


def usage(text):
    print("usage: " + text, file=sys.stderr)
    return 2
