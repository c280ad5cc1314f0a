#!/usr/bin/python3
"""The lessons' exercise and one-line checks refuse a page that no longer tells the truth.

Each test plants one fault in a copy of lessons/README.md's text, runs only the step of
tools/exercises.py that the fault is for, and sees it fail; the same step on the page as it is
passes, so that neither a step that always passes nor one that always fails gets through.
The blocks to plant in are found through tools/pages.py; the lines planted in are commands
and code, which the page's prose may change around.

Run: /usr/bin/python3 -m unittest tools.exercises_test   (from the repository's root)
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools import exercises  # noqa: E402
from tools.pages import Page  # noqa: E402

PAGE = os.path.join(exercises.ROOT, "lessons", "README.md")
with open(PAGE, encoding="utf-8") as f:
    TEXT = f.read()


def needs(*compilers):
    missing = [c for c in compilers if shutil.which(c) is None]
    return unittest.skipIf(missing, f"needs {', '.join(missing)}")


class Plants(unittest.TestCase):
    def work(self):
        work = tempfile.mkdtemp(prefix="exercises-test-")
        self.addCleanup(shutil.rmtree, work)
        return work

    def planted(self, old, new, text=TEXT):
        self.assertIn(old, text, "nothing to plant in")
        return text.replace(old, new, 1)

    def learner(self, text, cxx="g++", family="GNU"):
        return exercises.Exercises(Page(PAGE, text), cxx, family, self.work())

    def diff_block(self, number, n):
        """The n-th diff block of an exercise, as the page writes it."""
        done = self.learner(TEXT)
        return [b for b in done.fences(number, "diff")][n].source

    def assertRefused(self, failures, *expected):
        for part in expected:
            self.assertTrue(any(part in f for f in failures), f"no failure saying {part!r} in {failures}")


class ExerciseOne(Plants):
    def test_each_diff_must_apply_and_there_must_be_six(self):
        first = self.diff_block(1, 0)
        context = next(line for line in first.splitlines() if line.startswith(" ") and line.strip())
        cases = [  # (what is planted, the page's text with it, what the check must say)
            ("a diff block removed", self.planted(first, ""), "the page shows 5 diffs, not 6"),
            ("a wrong context line", self.planted(first, self.planted(context, context + " // moved", first)),
             "exercise 1, diff 1 (escape_by_reference.cpp): does not apply"),
            ("a hunk a line away from where it says", self.planted(first, first.replace("@@ -9,", "@@ -8,", 1)),
             "exercise 1, diff 1 (escape_by_reference.cpp): does not apply"),
        ]
        self.assertEqual(len(self.learner(TEXT).fixes()), 6)
        for what, text, expected in cases:
            with self.subTest(what):
                done = self.learner(text)
                done.fixes()
                self.assertRefused(done.failures(), expected)
        self.assertEqual(self.learner(TEXT).failures(), [])

    @needs("g++")
    def test_a_fix_that_keeps_the_reference_is_not_clean(self):
        text = self.planted("+    return [p] { return p; };", "+    return [&p] { return p; };")
        for page, expected in ((TEXT, None), (text, "exercise 1, diff 1 (escape_by_reference.cpp): not clean")):
            done = self.learner(page)
            name, _, fixed = done.fixes()[0]
            done.clean(name, fixed, exercises.RECORD)
            if expected:
                self.assertRefused(done.failures(), expected)
            else:
                self.assertEqual(done.failures(), [])


class ExercisesTwoToFour(Plants):
    def steps(self, cxx, family, step, text):
        done = self.learner(text, cxx, family)
        getattr(done, step)()
        return done.failures()

    def printed(self, family, number):
        """The exercise's one line for that family, as the page prints it."""
        lines = self.learner(TEXT, family=family).printed(number)
        self.assertTrue(lines, f"no {family} line in exercise {number}")
        return lines[-1]

    @needs("clang++")
    def test_clang_without_deprecated_does_not_warn(self):
        self.assertEqual(self.steps("clang++", "Clang", "two", TEXT), [])
        line = self.printed("Clang", 2)
        text = self.planted(line, line.replace(" -Wdeprecated", ""))
        self.assertRefused(self.steps("clang++", "Clang", "two", text), "exercise 2: no deprecation warning")

    @needs("g++", "clang++")
    def test_the_optimized_lines_must_be_at_o2(self):
        for cxx, family, seen in (("clang++", "Clang", ["not stack-use-after-scope on each of 3 runs"]),
                                  # g++ reports the same at -O0: only the line's own form shows it.
                                  ("g++", "GNU", [])):
            with self.subTest(cxx):
                self.assertEqual(self.steps(cxx, family, "three", TEXT), [])
                line = self.printed(family, 3)
                text = self.planted(line, line.replace(" -O2", ""))
                self.assertRefused(self.steps(cxx, family, "three", text),
                                   "exercise 3: the line is not a lesson's line with -O2 added", *seen)

    @needs("g++")
    def test_the_lines_build_the_file_the_exercise_makes(self):
        self.assertEqual(self.steps("g++", "GNU", "four", TEXT), [])
        line = self.printed("GNU", 4)
        self.assertIn("owned.cpp", line)
        text = self.planted(line, line.replace("owned.cpp", "escape_by_reference.cpp"))
        self.assertRefused(self.steps("g++", "GNU", "four", text),
                           "exercise 4: the line builds escape_by_reference.cpp, not owned.cpp")


class OneLine(Plants):
    def line(self, text, start, lesson):
        setup, lines = exercises.commands(Page(PAGE, text))
        return setup, next(line for line in lines if line.startswith(start) and lesson in line)

    def seen(self, text, start, lesson):
        return exercises.check_line(*self.line(text, start, lesson), self.work())

    @needs("g++")
    def test_the_set_up_must_copy_every_lesson(self):
        setup, _ = self.line(TEXT, "g++ ", "this_capture.cpp")
        text = self.planted(setup, setup.replace("lessons/*.cpp", "lessons/escape_by_reference.cpp"))
        self.assertEqual(self.seen(TEXT, "g++ ", "this_capture.cpp")[0], "ok")
        status, seen = self.seen(text, "g++ ", "this_capture.cpp")
        self.assertEqual(status, "FAILED")
        self.assertIn("no heap-use-after-free with a frame in this_capture.cpp", seen)

    @needs("clang++")
    def test_a_clang_report_at_o1_lacks_the_marks_the_page_names(self):
        _, line = self.line(TEXT, "clang++ ", "escape_by_reference.cpp")
        text = self.planted(line, line.replace(" -g ", " -g -O1 "))
        self.assertEqual(self.seen(TEXT, "clang++ ", "escape_by_reference.cpp")[0], "ok")
        status, seen = self.seen(text, "clang++ ", "escape_by_reference.cpp")
        self.assertEqual(status, "FAILED")
        self.assertIn("the report is not as the page describes it", seen)


if __name__ == "__main__":
    unittest.main()
