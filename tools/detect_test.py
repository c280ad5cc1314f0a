#!/usr/bin/python3
"""The tool map's checks refuse what they must.

Each case plants one fault in a copy of the map's files (the data, the list
of warnings, a page) or puts a stand-in tool first on PATH, runs
tools/detect.py from that copy as CTest does, and expects the status and the
message. The stand-ins say their versions as the real tools do, so no case
depends on what is installed.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
from tools import detect  # noqa: E402  (the repository root is put on the path first)

TSV = (ROOT / detect.DATA).read_text(encoding="utf-8")
FLAGS = (ROOT / detect.WARNINGS).read_text(encoding="utf-8")
EN = "\n".join(detect.table(detect.load(), "en"))
ZH = "\n".join(detect.table(detect.load(), "zh"))
PAGE = f"Before.\n\n{EN}\n\nAfter.\n"


def edit_lines(text, change):
    """The text with each line passed through change, which may return None
    to drop it."""
    out = [change(line) for line in text.split("\n")]
    return "\n".join(line for line in out if line is not None)


def keep_fields(line, prefix, count):
    return "\t".join(line.split("\t")[:count]) if line.startswith(prefix) else line


class Tree(unittest.TestCase):
    """A copy of the files tools/detect.py reads, in a directory of its own."""

    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="detect-test-"))
        self.addCleanup(shutil.rmtree, self.tree)
        for path in ["tools/detect.py", detect.DATA, detect.WARNINGS,
                     *(str(p.relative_to(ROOT)) for p in (ROOT / "lessons").glob("*.cpp"))]:
            (self.tree / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(ROOT / path, self.tree / path)
        self.bin = self.tree / "bin"
        self.bin.mkdir()

    def write(self, path, text):
        (self.tree / path).write_text(text, encoding="utf-8")

    def detect(self, *args, env=None):
        """Runs the copy's tools/detect.py: its status and what it printed."""
        done = subprocess.run([sys.executable, str(self.tree / "tools/detect.py"), *args],
                              cwd=self.tree, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr

    def expect(self, status, message, *args, env=None):
        got, said = self.detect(*args, env=env)
        self.assertEqual((got, message in said), (status, True),
                         f"wanted status {status} and {message!r}, got:\n{said}")
        return said


class Pages(Tree):
    """A page whose table is not, line for line, the one the data makes."""

    def setUp(self):
        super().setUp()
        self.write("page.md", PAGE)
        self.write("page.zh.md", f"前。\n\n{ZH}\n")

    def test_pages(self):
        invented = "| MSVC /analyze | **caught** | **caught** | **caught** | **caught** |"
        cases = [
            ("the generated table", PAGE, "en", 0, "holds the table"),
            ("the Chinese table", f"前。\n\n{ZH}\n", "zh", 0, "holds the table"),
            ("the English table asked of the Chinese page", f"前。\n\n{ZH}\n", "en", 1, "0 times"),
            ("an invented row",
             PAGE.replace("| **While it runs", invented + "\n| **While it runs"), "en", 1,
             "< " + invented),
            ("a missing row", edit_lines(PAGE, lambda l: None if l.startswith("| ThreadSanitizer") else l),
             "en", 1, "> | ThreadSanitizer"),
            ("the table twice", PAGE + PAGE, "en", 1, "2 times, not once"),
        ]
        for name, page, lang, status, message in cases:
            with self.subTest(name):
                self.write("case.md", page)
                self.expect(status, message, "check-readme", "case.md", lang)

    def test_data_changed_under_the_page(self):
        tsan = ("tool\ttsan\t", "run\ttsan-", "cell\ttsan-")
        cases = [
            ("a tool removed, its row kept",
             edit_lines(TSV, lambda l: None if l.startswith(tsan) else l), FLAGS,
             "< | ThreadSanitizer"),
            ("a flag removed from a run",
             edit_lines(TSV, lambda l: l.replace(" -Wreturn-local-addr ", " ")
                        if l.startswith("run\tgcc12\t") else l), FLAGS,
             "> | g++'s warnings, `g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion "
             "-Wsign-conversion -Wdangling-pointer=2 -Wuse-after-free=3"),
            ("a warning removed from the project's", TSV, FLAGS.replace(" -Wsign-conversion\n", "\n"),
             "-Wconversion -Wdangling-pointer=2"),
        ]
        for name, tsv, flags, message in cases:
            with self.subTest(name):
                self.write(detect.DATA, tsv)
                self.write(detect.WARNINGS, flags)
                self.expect(1, message, "check-readme", "page.md", "en")

    def test_update_puts_the_table_in_place(self):
        stale = edit_lines(PAGE, lambda l: None if l.startswith("| ThreadSanitizer") else l)
        self.write("case.md", stale + "\n| ThreadSanitizer | kept after the text |\n")
        self.expect(0, "table updated", "update-readme", "case.md", "en")
        self.assertEqual((self.tree / "case.md").read_text(encoding="utf-8"),
                         PAGE + "\n| ThreadSanitizer | kept after the text |\n")
        self.expect(0, "already holds the table", "update-readme", "case.md", "en")
        self.write("case.md", PAGE + PAGE)
        self.expect(1, "2 times, not once", "update-readme", "case.md", "en")
        self.assertEqual((self.tree / "case.md").read_text(encoding="utf-8"), PAGE + PAGE)


class Data(Tree):
    """Data that could not hold is refused before anything runs."""

    def test_refused(self):
        first_cell = next(l for l in TSV.split("\n") if l.startswith("cell\t"))
        cases = [
            ("a caught cell with no pattern",
             edit_lines(TSV, lambda l: keep_fields(l, "cell\tcppcheck2.10\tescape_by_auto\t", 6)),
             FLAGS, "table", "caught with no pattern"),
            ("a misleading cell with no pattern",
             edit_lines(TSV, lambda l: keep_fields(l, "cell\tgcc12\tthis_capture\t", 6)),
             FLAGS, "list", "misleading with no pattern"),
            ("an empty pattern, which any output matches",
             edit_lines(TSV, lambda l: keep_fields(l, "cell\tgcc12\tthis_capture\t", 6) + "\t"
                        if l.startswith("cell\tgcc12\tthis_capture\t") else l),
             FLAGS, "list", "cell gcc12 this_capture: an empty pattern"),
            ("a pattern that is no regular expression",
             TSV.replace("this_capture\\.cpp:13:[0-9]+: warning: implicit", "this_capture\\.cpp:13:[0-9+: x", 1),
             FLAGS, "list", "is no regular expression"),
            ("a run with no cell for a lesson",
             edit_lines(TSV, lambda l: None if l.startswith("cell\ttsan-gcc12\ttask_by_reference\t") else l),
             FLAGS, "list", "no cell for tsan-gcc12 on task_by_reference"),
            ("a run with no cells",
             TSV + "run\tgcc13\tgcc\thost\tg++\t13\t-\t-O0 -O2\t-\t-std=c++20 -c lesson.cpp\n",
             FLAGS, "list", "no cell for gcc13"),
            ("a tool with no run", TSV + "tool\tmsvc\tbefore\tcompile\tMSVC /analyze\tMSVC /analyze\n",
             FLAGS, "table", "tool msvc has no run"),
            ("runs of a row at different levels",
             edit_lines(TSV, lambda l: l.replace("\t-O0\t", "\t-O2\t") if l.startswith("run\ttsan-gcc14\t") else l),
             FLAGS, "table", "runs tsan-gcc12 and tsan-gcc14 of tool tsan differ"),
            ("a run whose arguments lack the lesson",
             edit_lines(TSV, lambda l: l.replace(" lesson.cpp", "") if l.startswith("run\trun-gcc12\t") else l),
             FLAGS, "list", "run run-gcc12: arguments must name lesson.cpp"),
            ("a cell above its run",
             TSV.replace(first_cell + "\n", "").replace("\nlesson\t", f"\n{first_cell}\nlesson\t", 1),
             FLAGS, "list", "cell gcc12 escape_by_reference: no run gcc12"),
            ("a tool below its runs",
             edit_lines(TSV, lambda l: None if l.startswith("tool\ttsan\t") else l)
             + next(l for l in TSV.split("\n") if l.startswith("tool\ttsan\t")) + "\n",
             FLAGS, "list", "run tsan-gcc12: no tool tsan"),
            ("a lesson with a field more",
             TSV.replace("lesson\tescape_by_auto\t", "lesson\tescape_by_auto\textra\t"),
             FLAGS, "list", "lesson escape_by_auto: wants NAME ENGLISH CHINESE"),
            ("an unknown record", TSV + "row\tmsvc\n", FLAGS, "list", "unknown record 'row'"),
            ("a second line of warnings", TSV, FLAGS + "-Wextra-semi\n", "list", "2 lines of warnings, not one"),
            ("no line of warnings", TSV, "# none\n", "list", "0 lines of warnings, not one"),
        ]
        for name, tsv, flags, mode, message in cases:
            with self.subTest(name):
                self.write(detect.DATA, tsv)
                self.write(detect.WARNINGS, flags)
                self.expect(1, message, mode)
                self.expect(1, message, "cell", "gcc12", "escape_by_auto", "c0")
                self.assertFalse((self.tree / "c0").exists(), "a cell ran on refused data")

    def test_the_data_as_it_is_holds(self):
        status, said = self.detect("list")
        self.assertEqual(status, 0, said)
        self.assertIn("gcc12 escape_by_reference host\n", said)
        self.assertIn("tsan-gcc14 this_capture root\n", said)


class StandIns(Tree):
    """Stand-in tools, first on PATH: of another version, or that fail, or
    that do nothing, or that say something only in the C locale."""

    def stand_in(self, name, version_line, body):
        path = self.bin / name
        path.write_text(f'#!/bin/sh\nif [ "$1" = --version ]; then echo "{version_line}"; exit 0; fi\n'
                        + textwrap.dedent(body) + "\n", encoding="utf-8")
        path.chmod(path.stat().st_mode | stat.S_IEXEC)

    def env(self, require, path=None, **more):
        env = {k: v for k, v in os.environ.items() if k != "ESCAPE_DETECT_REQUIRE"}
        env["PATH"] = path if path is not None else f"{self.bin}{os.pathsep}{env.get('PATH', '')}"
        if require:
            env["ESCAPE_DETECT_REQUIRE"] = "1"
        return {**env, **more}

    # A g++ 12 that builds a.out as a program printing the lesson's line.
    def gcc_building(self, program='echo 闭包'):
        self.stand_in("g++-12", "g++-12 (Debian 12.2.0-14) 12.2.0",
                      f"printf '#!/bin/sh\\n{program}\\n' >a.out; chmod +x a.out")

    def test_versions(self):
        self.stand_in("cppcheck", "Cppcheck 2.9", 'echo "Checking $2 ..."')
        self.expect(1, "cppcheck 2.10 is not installed (cppcheck is 2.9)",
                    "cell", "cppcheck2.10", "escape_by_auto", "c1", env=self.env(True))
        self.expect(77, "SKIP: cppcheck 2.10 is not installed",
                    "cell", "cppcheck2.10", "escape_by_auto", "c2", env=self.env(False))
        # No g++ at all: PATH holds nothing of the kind.
        empty = str(self.tree / "empty")
        os.mkdir(empty)
        self.expect(1, "g++ 12 is not installed", "cell", "gcc12", "escape_by_auto", "c10",
                    env=self.env(True, empty))
        self.expect(77, "SKIP: g++ 12 is not installed", "cell", "gcc12", "escape_by_auto", "c11",
                    env=self.env(False, empty))
        self.expect(1, "g++ 12 is not installed", "this-fix", "c12", env=self.env(True, empty))
        self.expect(77, "SKIP: g++ 12 is not installed", "this-fix", "c13", env=self.env(False, empty))

    def test_tools_that_did_not_run_to_their_end(self):
        self.gcc_building()
        self.stand_in("valgrind", "valgrind-3.19.0",
                      "echo \"valgrind: failed to start tool 'memcheck' for platform 'amd64-linux': "
                      "No such file or directory\" >&2; exit 1")
        self.expect(1, "no /ERROR SUMMARY: 0 errors/", "cell", "valgrind3.19", "task_by_reference", "c3",
                    env=self.env(True))
        self.expect(0, "as the table says: silent", "cell", "run-gcc12", "task_by_reference", "c4",
                    env=self.env(True))
        self.stand_in("cppcheck", "Cppcheck 2.10", ":")
        self.expect(1, "no /^Checking .*\\.cpp/", "cell", "cppcheck2.10", "task_by_reference", "c5",
                    env=self.env(True))
        self.stand_in("clang-tidy-14", "Debian LLVM version 14.0.6", ":")
        self.expect(1, "no /[0-9]+ warnings? generated/", "cell", "tidy14", "task_by_reference", "c8",
                    env=self.env(True))
        self.stand_in("clang++-14", "Debian clang version 14.0.6", "exit 1")
        self.expect(1, "step 1 did not end with status 0", "cell", "analyze14", "task_by_reference", "c9",
                    env=self.env(True))
        self.stand_in("g++-12", "g++-12 (Debian 12.2.0-14) 12.2.0", ":")
        self.expect(1, "the tool wrote no task_by_reference.o at -O0", "cell", "gcc12", "task_by_reference",
                    "c6", env=self.env(True))
        said = self.expect(1, "the tool wrote no a.out", "cell", "run-gcc12", "task_by_reference", "c7",
                           env=self.env(True))
        self.assertNotIn("exit status", said)

    def test_verdicts(self):
        # A check that writes its object file and says what it is told to.
        def gcc_saying(words):
            self.stand_in("g++-12", "g++-12 (Debian 12.2.0-14) 12.2.0",
                          'for a; do case $a in *.cpp) s=${a##*/};; esac; done\n'
                          f'echo "{words}"\n'
                          'echo x >"${s%.cpp}.o"')
        gcc_saying("")
        self.expect(0, "as the table says: silent", "cell", "gcc12", "escape_by_reference", "v1",
                    env=self.env(True))
        gcc_saying("escape_by_reference.cpp:16:5: warning: something")
        self.expect(1, "the tool reports something (/warning:|error:/)", "cell", "gcc12",
                    "escape_by_reference", "v2", env=self.env(True))
        gcc_saying("this_capture.cpp:13:5: warning: something else")
        self.expect(1, "the output no longer matches /this_capture", "cell", "gcc12", "this_capture", "v3",
                    env=self.env(True))
        # The members' cell, said word for word, and then with a word of the fault.
        note = "note: add explicit 'this' or '*this' capture"
        said = ("this_capture.cpp:13:5: warning: implicit capture of 'this' via '[=]' is deprecated in C++20")
        gcc_saying(f"{said}\n{note}")
        self.expect(0, "as the table says: misleading", "cell", "gcc12", "this_capture", "v4",
                    env=self.env(True))
        gcc_saying(f"{said}\n{note}, or it dangles")
        self.expect(1, "the tool now names the fault", "cell", "gcc12", "this_capture", "v5",
                    env=self.env(True))

    def test_the_c_locale_and_no_sanitizer_options(self):
        # A program that prints the lesson's line only in the C locale, and
        # fails where it is given sanitizer options.
        self.gcc_building('[ "$LC_ALL" = C ] && [ -z "$ASAN_OPTIONS$TSAN_OPTIONS" ] && echo 闭包')
        caller = self.env(True, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8",
                          ASAN_OPTIONS="halt_on_error=0", TSAN_OPTIONS="report_bugs=0")
        self.expect(0, "as the table says: silent", "cell", "run-gcc12", "task_by_reference", "l1", env=caller)
        self.expect(1, "no /闭包/", "cell", "run-gcc12", "task_by_reference", "l2", "--keep-locale",
                    env=caller)


if __name__ == "__main__":
    unittest.main()
