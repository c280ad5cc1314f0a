#!/usr/bin/python3
"""Refusal tests of tools/page_check.py: each plants one fault in a copy of the tree (the views,
the committed pages and pictures, or a trace) and expects the check to fail, naming it.
/usr/bin/python3 tools/page_check_test.py"""
import contextlib
import io
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402
from tools.marks import marked_line  # noqa: E402

COPIED = ["lessons/trace_views.py", "lessons/trace_page.template.html", "lessons/traces",
          "lessons/trace.py", "lessons/tracer",
          "lessons/README.md", "lessons/README.zh-CN.md", "README.md", "README.zh-CN.md"]
COPIED += [str(p.relative_to(ROOT)) for p in sorted(ROOT.glob("lessons/*.cpp"))]
COPIED += [str(p.relative_to(ROOT)) for p in sorted(ROOT.glob("escape/*.[ch]pp"))]


VIEWS, PAGE = "lessons/trace_views.py", "lessons/trace_page.template.html"
# (what is planted, in which file, (the text it changes, into what), what page_check must then
# say). A fault in the views or the page's template is in every page
# made from them, so the pages are made again from the planted copy.
PLANTS = [
    ("no line highlighted", PAGE, ('current.classList.add("current")', 'current.classList.add("shown")'),
     r"viewer\.html, escape_by_reference \(en, step \d+\): the highlighted lines are \[\]"),
    ("values inserted as markup", PAGE,
     ("text.appendChild(document.createTextNode(part));", 'text.insertAdjacentHTML("beforeend", part);'),
     r"markup_fixture\.html, step \d+: markup from a value ran or was parsed"),
    ("data that can close its script element", VIEWS, ('(("<", "\\\\u003c"), (">", "\\\\u003e"), ', "("),
     r"markup_fixture\.html: nothing drawn, so the page's script did not run"),
    ("the arrow keys not heard", PAGE, ('if (event.key === "ArrowRight") go(1);', ""),
     r"markup_fixture\.html: after \[\('key', 'ArrowRight'\), \('key', 'ArrowRight'\)\] the page is at "
     r"#trace=escape_by_reference&step=1"),
    ("a step that the address does not follow", PAGE,
     ('if (location.hash !== address()) history.replaceState(null, "", address());', ""),
     r"markup_fixture\.html: after \[\('click', 'next'\), \('click', 'lang'\)\] the page is at "
     r"#trace=escape_by_reference&step=1&lang=en"),
    ("a gone frame drawn as if alive", VIEWS, ('"frame gone": {"fill": "#e6e6e6"', '"frame gone": {"fill": "#eef3fb"'),
     r"viewer\.html, escape_by_reference \(en, step \d+\): the arrow to f\d+\.p ends at frame gone, "
     r"filled #eef3fb"),
    ("a red arrow drawn blue", VIEWS, ('"arrow bad": {"stroke": "#d00000"', '"arrow bad": {"stroke": "#4a6fa5"'),
     r"viewer\.html, this_capture \(zh, step \d+\): the arrow to h\d+ is not red"),
    ("the Chinese page in English", VIEWS,
     ('("{0}: returned", "{0}：已返回")', '("{0}: returned", "{0}: returned")'),
     r"viewer\.html, task_by_reference \(zh, step \d+\): the labels are not in that language"),
    # The committed trace reads at line 22, and the lesson's mark is now a line further down.
    ("a lesson edited without its trace made again", "lessons/escape_by_reference.cpp",
     ("#include <cstdint>\n", "#include <cstdint>\n#include <cstddef>\n"),
     r"escape_by_reference: the read step is at lessons/escape_by_reference\.cpp:22, not line 23 of the lesson"),
    ("a bad member drawn as a good one", VIEWS, ('"member bad" if is_bad(member) else "row"', '"row"'),
     r"viewer\.html, task_by_reference \(en, step \d+\): nothing is marked bad"),
]


def plant(path, change):
    """Changes the first `old` of the file into `new`, where change is (old, new)."""
    old, new = change
    text = path.read_text(encoding="utf-8")
    if old not in text:
        raise AssertionError("the plant does not apply: %r is not in %s" % (old, path))
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


class Refusals(unittest.TestCase):
    def check(self, planted=None, change=None):
        """page_check's exit status and output on a copy of the tree, with one fault planted in the file
        planted, where one is named."""
        with tempfile.TemporaryDirectory(prefix="page-check-test-") as folder:
            copy = Path(folder) / "tree"
            for name in COPIED:
                source, target = ROOT / name, copy / name
                target.parent.mkdir(parents=True, exist_ok=True)
                (shutil.copytree if source.is_dir() else shutil.copy)(source, target)
            if planted:
                plant(copy / planted, change)
            if planted in (VIEWS, PAGE):  # the fault is in the views, so the pages made now carry it
                views = load("planted_views", copy / VIEWS)
                traces = sorted((copy / "lessons" / "traces").glob("*.gcc.json"))
                views.main(["--from-json", *map(str, traces), "--html",
                            str(copy / "lessons" / "traces" / "viewer.html")])
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                status = load("page_check", ROOT / "tools" / "page_check.py").main(
                    ["--root", str(copy), "--out", str(Path(folder) / "shots")])
            return status, output.getvalue()

    def test_the_tree_as_it_is_passes(self):
        status, output = self.check()
        self.assertEqual(status, 0, output)
        read = marked_line(ROOT / "lessons" / "escape_by_reference.cpp")
        self.assertRegex(output, r"page viewer\.html, escape_by_reference \(zh, step \d+\): line \['%d'\]" % read)

    def test_planted_faults_fail(self):
        for name, planted, change, message in PLANTS:
            with self.subTest(name):
                status, output = self.check(planted, change)
                self.assertEqual(status, 1, output)
                self.assertRegex(output, "FAILED: .*" + message)


if __name__ == "__main__":
    unittest.main()
