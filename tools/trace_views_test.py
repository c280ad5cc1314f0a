#!/usr/bin/python3
"""Tests of lessons/trace_views.py on small hand-made traces:
/usr/bin/python3 tools/trace_views_test.py"""
import copy
import json
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FIXTURE = ROOT / "tools" / "testdata" / "trace_fixture.json"
HOSTILE = "<script>window.pwned=1</script>"
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402


views = load("trace_views", ROOT / "lessons" / "trace_views.py")


def fixture():
    return json.loads(FIXTURE.read_text(encoding="utf-8"))


def step(line, closures=(), heap=(), frames=None, output="", thread=1, function="main"):
    return {"thread": thread, "file": "lessons/escape_by_reference.cpp", "line": line,
            "function": function, "frames": frames or [], "gone": [], "closures": list(closures),
            "heap": list(heap), "output": output}


def closure(*members):
    return {"id": "c1", "class": "lambda", "address": "h1+0", "size": 8, "held_by": None,
            "at": {"where": "heap", "block": "h1", "offset": 0}, "members": list(members)}


def block(state, use_count=None):
    found = {"id": "h1", "address": "h1+0", "size": 48, "holds": "Person4", "value": "{}", "state": state}
    if use_count is not None:
        found["use_count"] = use_count
    return found


def frame(ident, function, *locals_):
    return {"id": ident, "thread": 1, "kind": "program", "function": function, "line": 1,
            "low": ident, "high": ident, "locals": list(locals_)}


GONE_REF = {"name": "p", "type": "Person4 &", "address": None, "size": 8, "value": "@f3",
            "points_to": {"where": "gone", "frame": "f3", "local": "p", "offset": 0}}
FREED = {"name": "this", "type": "const Person4*", "address": "h1+0",
         "points_to": {"where": "freed", "block": "h1", "offset": 0}}
LIVE = dict(FREED, points_to={"where": "heap", "block": "h1", "offset": 0})
VALUE = {"name": "value", "type": "std::int64_t", "value": "100"}


class KeySteps(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the fixture: the read prints, its frame lived two steps before", fixture()["steps"],
             [("before", 1), ("bad", 2), ("read", 3)]),
            ("freed block: before is the last step where it was live; the program ends at the read",
             [step(10, [closure(LIVE)], [block("live")]), step(11, [closure(LIVE)], [block("live")]),
              step(28, [closure(FREED)], [block("freed")]), step(13, [closure(FREED)], [block("freed")])],
             [("before", 1), ("bad", 2), ("read", 3)]),
            ("no read that prints and a next step: the last bad step",
             [step(10, [closure(FREED)], [block("freed")]), step(11, [closure(FREED)], [block("freed")]),
              step(12, [], [])],
             [("bad", 0), ("read", 1)]),
            ("the program: main's share, then the task's thread holding 100",
             [step(7, heap=[block("live", 1)]), step(8, heap=[block("live", 2)]),
              step(12, [closure(VALUE)], function="taskClosure"),
              step(14, [closure(VALUE)], thread=2, function="operator()")],
             [("share", 1), ("task", 3)]),
            ("only a local refers to the gone frame, as when the closure's type is auto",
             [step(16, frames=[frame("f3", "closureEscape")]), step(21, frames=[frame("f2", "main")]),
              step(22, frames=[frame("f2", "main", GONE_REF)]),
              step(23, frames=[frame("f2", "main", GONE_REF)], output="printed")],
             [("before", 0), ("read", 2)]),
            ("nothing to draw", [step(1)], []),
        ]
        for name, steps, expected in cases:
            for where in (["lessons/x.cpp"], ["x.cpp"]):  # a lesson's and a learner's own alike
                if name.startswith("the program"):
                    where = ["escape/main.cpp"]
                with self.subTest(name, sources=where):
                    self.assertEqual(views.key_steps({"program": "x", "sources": where, "steps": steps}), expected)
                    # The end, where the trace has its record, is the last key step: one past the last.
                    ended = {"program": "x", "sources": where, "steps": steps, "end": {"how": "exited"}}
                    self.assertEqual(views.key_steps(ended), expected + [("end", len(steps))] if steps else [])

    def test_the_program_has_no_bad_read_even_if_something_refers_into_a_gone_frame(self):
        steps = [step(9, [closure(FREED)], [block("freed", 2)]), step(14, [closure(VALUE)], thread=2)]
        self.assertEqual(views.key_steps({"program": "x", "sources": ["escape/main.cpp"], "steps": steps}),
                         [("share", 0), ("task", 1)])


class Drawing(unittest.TestCase):
    def test_every_frame_closure_and_block_has_its_box(self):
        trace = fixture()
        trace["steps"][1]["frames"].insert(2, dict(trace["steps"][1]["frames"][2], id="f8"))  # merged with f9
        for index, found in enumerate(trace["steps"]):
            with self.subTest(step=index + 1):
                drawn = [item["id"] for item in views.layout(trace, index)["items"] if "id" in item]
                library = [f["id"] for f in found["frames"] if f["kind"] == "library"][:1]
                expected = [f["id"] for f in found["gone"]] + [f["id"] for f in found["frames"]
                                                               if f["kind"] == "program"] + library
                expected += [c["id"] for c in found["closures"]] + [b["id"] for b in found["heap"]]
                self.assertEqual(sorted(drawn), sorted(expected))

    def test_a_local_into_a_gone_frame_has_a_red_arrow_to_its_row(self):
        gone = {"id": "f3", "thread": 1, "function": "closureEscape", "low": "f3", "high": "f3", "occupied_by": []}
        found = dict(step(22, frames=[frame("f2", "main", GONE_REF)]), gone=[gone])
        items = views.layout({"program": "x", "sources": [], "steps": [found]}, 0)["items"]
        arrows = [(i["from"], i["to"], i["c"]) for i in items if "a" in i]
        self.assertEqual(arrows, [("f2.p", "f3.p", "arrow bad")])
        self.assertIn(["p → ", ["in_gone", "closureEscape.p"]], [i["p"] for i in items if i.get("c") == "row bad"])

    def test_long_values_wrap_and_wide_characters_count_twice(self):
        self.assertEqual(views.wrap("a" * 10, 4), ["aaaa", "aaaa", "aa"])
        self.assertEqual(views.wrap("a" * 13, 4), ["aaaa", "aaaa", "aaa…"])
        self.assertEqual(views.wrap("闭包捕获变量", 5, 2), ["闭包", "捕获…"])
        self.assertEqual(views.clip("a\x1bb"), "a\\x1bb")


class Pictures(unittest.TestCase):
    def write(self, trace, lang):
        with tempfile.TemporaryDirectory() as folder:
            paths = views.write_svgs(trace, folder, lang)
            return {p.name: p.read_bytes() for p in paths}

    def test_named_by_step_and_language_and_the_same_on_every_run(self):
        first = self.write(fixture(), "zh-CN")
        self.assertEqual(sorted(first), ["escape_by_reference.bad.zh-CN.svg", "escape_by_reference.before.zh-CN.svg",
                                         "escape_by_reference.read.zh-CN.svg"])
        self.assertEqual(first, self.write(fixture(), "zh-CN"))
        self.assertNotEqual(first["escape_by_reference.read.zh-CN.svg"],
                            self.write(fixture(), "en")["escape_by_reference.read.en.svg"])

    def test_the_read_has_the_red_arrow_and_the_grey_frame_and_labels_in_its_language(self):
        svgs = self.write(fixture(), "zh-CN")
        read = ET.fromstring(svgs["escape_by_reference.read.zh-CN.svg"])
        before = ET.fromstring(svgs["escape_by_reference.before.zh-CN.svg"])
        ns = {"s": "http://www.w3.org/2000/svg"}
        self.assertTrue(read.findall(".//s:path[@class='arrow bad']", ns))
        self.assertFalse(before.findall(".//s:path[@class='arrow bad']", ns))
        gone = read.findall(".//s:rect[@class='frame gone']", ns)
        self.assertEqual([r.get("fill") for r in gone], [views.STYLES["frame gone"]["fill"]])
        texts = "".join(read.itertext())
        self.assertIn("已返回", texts)
        self.assertNotIn("returned", texts)
        self.assertFalse(read.findall(".//s:script", ns))

    def test_program_text_stays_text(self):
        trace = fixture()
        trace["steps"][3]["frames"][0]["locals"][1]["value"] = "</script><i>\x07&amp;"
        read = self.write(trace, "en")["escape_by_reference.read.en.svg"].decode()
        root = ET.fromstring(read)  # well-formed, despite the markup and the bell in a value
        self.assertNotIn("<script", read)
        self.assertIn("\np = </script><i>\\x07&amp;\n", "\n".join(root.itertext()))

    def test_a_raw_trace_is_refused(self):
        trace = fixture()
        trace["normalized"] = False
        with self.assertRaises(ValueError):
            self.write(trace, "en")


class Page(unittest.TestCase):
    def test_data_cannot_close_its_script_and_comes_back_whole(self):
        trace = fixture()
        trace["steps"][0]["output"] = "</script><!-- @NAME@ @DATA@ \u2028 & -->"
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "page.html"
            views.write_html(trace, path)
            page = path.read_text(encoding="utf-8")
        scripts = re.findall(r"<script\b[^>]*>(.*?)</script>", page, re.S)
        self.assertEqual(len(scripts), 2)  # the data and the page's own script, no more
        self.assertEqual(page.count("</script>"), 2)
        self.assertNotIn("<", scripts[0])  # so neither "</script" nor "<!--" can start there
        data = json.loads(scripts[0])["traces"][0]
        self.assertEqual(data["steps"][0]["output"], trace["steps"][0]["output"])
        self.assertEqual(data["steps"][1]["drawing"], views.layout(trace, 1))
        data = json.loads(scripts[0])
        self.assertIn(HOSTILE, json.dumps(data, ensure_ascii=False))
        self.assertEqual(data["sources"]["lessons/escape_by_reference.cpp"][19],
                         "    auto closureFunc = closureEscape();")
        self.assertNotIn("http", re.sub(r"http://www\.w3\.org/2000/svg", "", page))  # nothing fetched

    def test_every_label_in_both_languages(self):
        self.assertEqual(set(views.LABELS["en"]), set(views.LABELS["zh"]))
        for key, text in views.LABELS["en"].items():
            with self.subTest(key):
                self.assertEqual(re.findall(r"\{\d\}", text), re.findall(r"\{\d\}", views.LABELS["zh"][key]))


class CommandLine(unittest.TestCase):
    def test_writes_the_page_and_both_languages(self):
        with tempfile.TemporaryDirectory() as folder:
            out = Path(folder)
            self.assertEqual(views.main(["--from-json", str(FIXTURE), "--html", str(out / "p.html"),
                                         "--svg", str(out / "pics")]), 0)
            self.assertTrue((out / "p.html").is_file())
            self.assertEqual(sorted(p.name for p in (out / "pics").iterdir()),
                             ["escape_by_reference.%s.%s.svg" % (s, l)
                              for s in ("bad", "before", "read") for l in ("en", "zh-CN")])


if __name__ == "__main__":
    unittest.main()
