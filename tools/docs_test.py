#!/usr/bin/python3
"""The document checks refuse what they are there to refuse.

Each test plants one fault in copies of today's pages (or lessons) and sees
the check fail, and sees the same check pass on the unplanted copies, so that
neither a check that always passes nor one that always fails gets through.
The places to plant in are found through tools/pages.py, not by their words,
so that the pages' prose may change under the tests.

Run: /usr/bin/python3 -m unittest tools.docs_test   (from the repository's root)
"""

import contextlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools import held_by, links, readme, sentences, snippets, translation  # noqa: E402
from tools.pages import MARKER, Page  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ["README.md", "README.zh-CN.md", "lessons/README.md", "lessons/README.zh-CN.md",
         "CONTRIBUTING.md", "bench/README.md"]


class Copies(unittest.TestCase):
    """Copies of the pages in a folder of the test's own."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="docs-test-")
        self.addCleanup(shutil.rmtree, self.work)
        for page in PAGES:
            os.makedirs(os.path.dirname(self.at(page)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, page), self.at(page))

    def at(self, page):
        return os.path.join(self.work, page)

    def read(self, page):
        with open(self.at(page), encoding="utf-8") as f:
            return f.read()

    def replace(self, page, old, new):
        """Plants new in place of old, which must be there once at least."""
        text = self.read(page)
        self.assertIn(old, text, f"nothing to plant in {page}")
        with open(self.at(page), "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def blocks(self, page, kind, where=lambda block: True):
        blocks = Page(self.at(page)).until(MARKER) or Page(self.at(page)).blocks
        found = [b for b in blocks if b.kind == kind and where(b)]
        self.assertTrue(found, f"{page} has no {kind} to plant in")
        return found


class Reader(unittest.TestCase):
    """The code blocks of a section, as tools/readme.py reads the README's commands."""

    PAGE = """# Top

```sh
top
```

## Wanted

- an item, then its block:

  ```sh
  indented
  ```

### Under it

```sh
nested
```

```cpp
not sh
```

## Next

```sh
next
```
"""

    def lines(self, section=None, lang=None, contains=None):
        with tempfile.NamedTemporaryFile("w", suffix=".md", encoding="utf-8") as page:
            page.write(self.PAGE)
            page.flush()
            return "".join(b.content for b in Page(page.name).fences(section, lang, contains))

    def test_a_section_holds_its_subsections_and_ends_at_the_next_of_its_level(self):
        cases = [  # where, what is found
            ({"lang": "sh"}, "top\nindented\nnested\nnext\n"),
            ({"section": "Wanted", "lang": "sh"}, "indented\nnested\n"),
            ({"section": "Wanted", "contains": "not"}, "not sh\n"),
            ({"section": "Under it"}, "nested\nnot sh\n"),
            ({"section": "Gone"}, ""),
        ]
        for where, found in cases:
            with self.subTest(**where):
                self.assertEqual(self.lines(**where), found)


class ReadmeCommands(Copies):
    """The README's two commands and its Windows lines, as every check and script takes them."""

    def test_the_two_commands_the_run_command_first_and_the_windows_lines(self):
        self.assertIn("--target closure_escape", readme.commands(self.work)[0])
        self.assertTrue(readme.windows_lines(self.work))
        run, test = readme.commands(self.work)
        for planted in (f"{run}\n{test}\n{test}\n", f"{test}\n{run}\n"):
            with self.subTest(planted=planted):
                self.replace("README.md", f"{run}\n", "")
                self.replace("README.md", f"{test}\n", planted)
                with self.assertRaisesRegex(ValueError, "must hold two commands, the run command"):
                    readme.commands(self.work)
                self.setUp()
        for block in self.blocks("README.md", "fence", lambda b: b.lang == "powershell"):
            self.replace("README.md", "```powershell", "```text")
        with self.assertRaisesRegex(ValueError, "has no powershell block"):
            readme.windows_lines(self.work)


class Translation(Copies):
    def findings(self, original="README.md", twin="README.zh-CN.md"):
        return translation.compare(self.at(original), self.at(twin))[0]

    def test_the_pages_as_they_are_pass(self):
        self.assertEqual(self.findings(), [])
        self.assertEqual(self.findings("lessons/README.md", "lessons/README.zh-CN.md"), [])

    def test_what_must_match_fails_and_what_may_differ_passes(self):
        zh, en = "README.zh-CN.md", "README.md"

        def paragraph(page):
            return self.blocks(page, "paragraph")[3]

        def number(page):
            return self.blocks(page, "paragraph", lambda b: b.inline.numbers())[0]

        def code(page):
            return self.blocks(page, "paragraph", lambda b: b.inline.code())[0]

        def mermaid(page):
            return self.blocks(page, "fence", lambda b: b.lang == "mermaid" and "-->" in b.content)[0]

        def sh(page):
            return self.blocks(page, "fence", lambda b: b.lang == "sh")[0]

        def plain(page):
            return self.blocks(page, "fence", lambda b: b.lang == "" and len(b.lines) > 1)[0]

        def deleted(block):
            return block.source, ""

        def first_number_changed(block):
            digits = re.search(r"(?<![0-9`])[0-9]+(?![0-9`])", block.source)
            more = str(int(digits.group()) + 1)
            return block.source, block.source[:digits.start()] + more + block.source[digits.end():]

        def code_changed(block):
            return block.source, block.source.replace(f"`{block.inline.code()[0]}`", "`changed`", 1)

        def label_changed(block):
            label = re.search(r'"[^"]+"', block.source).group()
            return block.source, block.source.replace(label, '"另一个标签"', 1)

        def arrow_changed(block):
            return block.source, block.source.replace("-->", "-.->", 1)

        def comment_added(block):
            first = block.source.split("\n")[1]
            return first, "# 一条译者的注释\n" + first

        def line_changed(block):
            line = block.source.split("\n")[1]
            return line, line + " changed"

        cases = [  # page, block, plant, whether the check must fail
            ("a paragraph deleted from the Chinese page", zh, paragraph, deleted, True),
            ("a number changed in the English page only", en, number, first_number_changed, True),
            ("inline code changed in the Chinese page", zh, code, code_changed, True),
            ("a line of a code block changed", zh, plain, line_changed, True),
            ("a Mermaid arrow changed", zh, mermaid, arrow_changed, True),
            ("a Mermaid label translated", zh, mermaid, label_changed, False),
            ("a shell comment added in Chinese", zh, sh, comment_added, False),
        ]
        for name, page, pick, plant, fails in cases:
            with self.subTest(name):
                self.setUp()
                old, new = plant(pick(page))
                self.replace(page, old, new)
                if fails:
                    self.assertNotEqual(self.findings(), [], name)
                else:
                    self.assertEqual(self.findings(), [], name)

    def test_a_link_into_the_page_must_name_one_of_its_headings(self):
        block = self.blocks("README.zh-CN.md", "paragraph",
                            lambda b: any(h.startswith("#") for h in b.inline.links()))[0]
        anchor = next(h for h in block.inline.links() if h.startswith("#"))
        self.replace("README.zh-CN.md", f"]({anchor})", "](#没有这个标题)")
        self.assertTrue(any("names no heading" in f for f in self.findings()))

    def test_a_page_without_the_marker_fails(self):
        self.replace("README.zh-CN.md", MARKER, "")
        self.assertNotEqual(self.findings(), [])


class Snippets(Copies):
    PAGE = "lessons/README.md"

    def snippet(self):
        """The first cpp block checked against a file: (the block, the block before, the file)."""
        blocks = Page(self.at(self.PAGE)).blocks
        for before, block in zip(blocks, blocks[1:]):
            words = before.inline.code() if before.inline else []
            named = [w for w in words if os.path.isfile(os.path.join(ROOT, w))]
            if block.kind == "fence" and block.lang == "cpp" and named:
                return block, before, named[0]
        self.fail("no snippet names its file")

    def test_a_snippet_that_no_longer_matches_its_file_fails(self):
        self.assertEqual(snippets.check([self.at(self.PAGE)])[0], [])
        checked = self.snippet()[0]
        line = checked.lines[1]
        self.replace(self.PAGE, checked.source, checked.source.replace(line, line + " // changed", 1))
        findings = snippets.check([self.at(self.PAGE)])[0]
        self.assertEqual(len(findings), 1)
        self.assertIn("not a run of lines", findings[0])

    def test_a_named_file_that_does_not_exist_fails(self):
        _, before, name = self.snippet()
        self.replace(self.PAGE, before.source, before.source.replace(f"`{name}`", "`lessons/gone.cpp`"))
        self.assertTrue(any("not a file" in f for f in snippets.check([self.at(self.PAGE)])[0]))


class Sentences(Copies):
    def test_the_limit_in_each_language(self):
        cases = [  # language, page, the sentence planted, whether it fails
            ("en", "README.md", " ".join(["word"] * 39) + " end.", True),
            ("en", "README.md", " ".join(["word"] * 34) + " end.", False),
            ("en", "README.md", "Split, e.g. here, " + " ".join(["word"] * 33) + " end.", True),
            ("en", "README.md", "Code `a. b. c.` ends nothing " + " ".join(["word"] * 29) + " end.", True),
            ("zh", "README.zh-CN.md", "字" * 120 + "。", True),
            ("zh", "README.zh-CN.md", "字" * 119 + "。", False),
        ]
        for language, page, sentence, fails in cases:
            with self.subTest(sentence=sentence[:30], language=language):
                self.setUp()
                self.assertEqual(sentences.check(language, [self.at(page)])[0], [])
                # Above the English page's marker, or the Chinese page's first "## " heading.
                before = MARKER if page == "README.md" else "\n## "
                self.replace(page, before, f"\n{sentence}\n\n{before.lstrip()}")
                findings = sentences.check(language, [self.at(page)])[0]
                self.assertEqual(len(findings), 1 if fails else 0, findings)


class Links(Copies):
    def test_a_page_without_a_lessons_row_of_links_fails_to_update(self):
        page = self.at("lessons/README.md")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(links.update([page]), [])
            row = next(line for line in self.read("lessons/README.md").split("\n")
                       if line.startswith("| `this_capture.cpp` |") and links.EXPLORER in line)
            self.replace("lessons/README.md", row + "\n", "")
            self.assertEqual(links.update([page]), [f"{page}: no row of links for `this_capture.cpp` to make again"])


class HeldBy(Copies):
    def test_a_name_that_is_no_test_fails_and_real_ones_pass(self):
        page = "README.md"
        block = self.blocks(page, "paragraph")[1]
        already = len(held_by.check([self.at(page)])[1])
        real = "closure_storage, detect.gcc12.this_capture, Lines.AreTheExactUtf8Bytes, lint:docs.translation"
        self.replace(page, block.source, block.source + f" <!-- held by: {real} -->")
        findings, wanted = held_by.check([self.at(page)])
        self.assertEqual((findings, len(wanted)), ([], already + 4))
        self.replace(page, "lint:docs.translation", "lint:docs.translation, NoSuch.Test")
        findings, wanted = held_by.check([self.at(page)])
        self.assertEqual(len(findings), 1, findings)
        self.assertIn("NoSuch.Test", findings[0])


if __name__ == "__main__":
    unittest.main()
