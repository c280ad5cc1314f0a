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
ZH_PAGE = f"前。\n\n{ZH}\n"


def edit(prefix, change, text=TSV):
    """The text with each line that starts with prefix passed through change,
    which may return None to drop it."""
    out = [change(line) if line.startswith(prefix) else line for line in text.split("\n")]
    return "\n".join(line for line in out if line is not None)


def drop(line):
    return None


def first_fields(count):
    return lambda line: "\t".join(line.split("\t")[:count])


def line_of(prefix):
    return next(line for line in TSV.split("\n") if line.startswith(prefix))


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
    """A page's table made again from the data: the page as the data makes it,
    whatever was there before (git then shows what changed)."""

    def setUp(self):
        super().setUp()
        self.write("page.md", PAGE)

    def read(self, path):
        return (self.tree / path).read_text(encoding="utf-8")

    def test_pages(self):
        invented = "| MSVC /analyze | **caught** | **caught** | **caught** | **caught** |"
        cases = [
            # name, the page, its language; status, message, and the page after (None: as it was)
            ("the generated table", PAGE, "en", 0, "already holds the table", None),
            ("the Chinese table", ZH_PAGE, "zh", 0, "already holds the table", None),
            ("the English table asked of the Chinese page", ZH_PAGE, "en", 1, "0 times", None),
            ("an invented row", PAGE.replace("| **While it runs", invented + "\n| **While it runs"), "en", 0,
             "table updated", PAGE),
            ("a missing row", edit("| ThreadSanitizer", drop, PAGE), "en", 0, "table updated", PAGE),
            ("the table twice", PAGE + PAGE, "en", 1, "2 times, not once", None),
        ]
        for name, page, lang, status, message, after in cases:
            with self.subTest(name):
                self.write("case.md", page)
                self.expect(status, message, "update-readme", "case.md", lang)
                self.assertEqual(self.read("case.md"), page if after is None else after)

    def test_data_changed_under_the_page(self):
        cases = [
            # name, the data, the warnings; a line the page gains, a line it loses
            ("a tool removed, its row kept",
             edit("cell\ttsan-", drop, edit("run\ttsan-", drop, edit("tool\ttsan\t", drop))), FLAGS,
             None, "| ThreadSanitizer"),
            ("a flag removed from a run",
             edit("run\tgcc12\t", lambda l: l.replace(" -Wreturn-local-addr ", " ")),
             FLAGS, "| g++'s warnings, `g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion "
             "-Wsign-conversion -Wdangling-pointer=2 -Wuse-after-free=3", None),
            ("a warning removed from the project's", TSV, FLAGS.replace(" -Wsign-conversion\n", "\n"),
             "| g++'s warnings, `g++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion "
             "-Wdangling-pointer=2", None),
        ]
        for name, tsv, flags, gained, lost in cases:
            with self.subTest(name):
                self.write("page.md", PAGE)
                self.write(detect.DATA, tsv)
                self.write(detect.WARNINGS, flags)
                self.expect(0, "table updated", "update-readme", "page.md", "en")
                if gained:
                    self.assertNotIn("\n" + gained, PAGE)
                    self.assertIn("\n" + gained, self.read("page.md"))
                if lost:
                    self.assertIn("\n" + lost, PAGE)
                    self.assertNotIn("\n" + lost, self.read("page.md"))

    def test_update_puts_the_table_in_place(self):
        stale = edit("| ThreadSanitizer", drop, PAGE)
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
        members = "cell\tgcc12\tthis_capture\t"
        first_cell = line_of("cell\t")

        def replace(prefix, old, new):
            return edit(prefix, lambda line: line.replace(old, new))

        cases = [
            ("a caught cell with no pattern", edit("cell\tcppcheck2.10\tescape_by_auto\t", first_fields(6)),
             "table", "caught with no pattern"),
            ("a misleading cell with no pattern", edit(members, first_fields(6)),
             "list", "misleading with no pattern"),
            ("a not-seen cell with a pattern and no text",
             edit("cell\tgcc12\tescape_by_auto\t", lambda l: l + "\twarning"),
             "list", "cell gcc12 escape_by_auto: not-seen with a pattern and no text that says it"),
            ("an empty pattern, which any output matches", edit(members, lambda l: first_fields(6)(l) + "\t"),
             "list", "cell gcc12 this_capture: an empty pattern"),
            ("a pattern that is no regular expression",
             TSV.replace("this_capture\\.cpp:13:[0-9]+: warning:", "this_capture\\.cpp:13:[0-9+: x", 1),
             "list", "is no regular expression"),
            ("an unknown verdict", replace(members, "\tmisleading\t", "\twrong\t"),
             "list", "cell gcc12 this_capture: verdict 'wrong' (caught, not-seen or misleading)"),
            ("a cell without its Chinese text", edit(members, first_fields(5)),
             "list", "cell gcc12 this_capture: wants RUN LESSON VERDICT ENGLISH CHINESE"),
            ("a cell twice", TSV + line_of(members) + "\n", "list", "cell gcc12 this_capture twice"),
            ("a run with no cell for a lesson", edit("cell\ttsan-gcc12\ttask_by_reference\t", drop),
             "list", "no cell for tsan-gcc12 on task_by_reference"),
            ("a run with no cells",
             TSV + "run\tgcc13\tgcc\thost\tg++\t13\t-\t-O0 -O2\t-\t-std=c++20 -c lesson.cpp\n",
             "list", "no cell for gcc13"),
            ("a tool with no run", TSV + "tool\tmsvc\tbefore\tcompile\tMSVC /analyze\tMSVC /analyze\n",
             "table", "tool msvc has no run"),
            ("runs of a row at different levels", replace("run\ttsan-gcc14\t", "\t-O0\t", "\t-O2\t"),
             "table", "runs tsan-gcc12 and tsan-gcc14 of tool tsan differ"),
            ("a program built at two levels", replace("run\ttsan-", "\t-O0\t", "\t-O0 -O2\t"),
             "list", "run tsan-gcc12: a run is built at one level"),
            ("a run whose arguments lack the lesson", replace("run\trun-gcc12\t", " lesson.cpp", ""),
             "list", "run run-gcc12: arguments must name lesson.cpp"),
            ("a run neither on the host nor in the root", replace("run\tgcc14\t", "\troot\t", "\tci\t"),
             "list", "run gcc14: where 'ci' (host or root)"),
            ("a launcher with no version", replace("run\tvalgrind3.19\t", " 3.19\t", "\t"),
             "list", "run valgrind3.19: launcher 'valgrind' (NAME VERSION)"),
            ("a kind of no shape the engine knows", replace("kind\ttidy\t", "\tcheck\t", "\tread\t"),
             "list", "kind tidy: shape 'read' (check or run)"),
            ("a cell above its run",
             TSV.replace(first_cell + "\n", "").replace("\nlesson\t", f"\n{first_cell}\nlesson\t", 1),
             "list", "cell gcc12 escape_by_reference: no run gcc12"),
            ("a tool below its runs", edit("tool\ttsan\t", drop) + line_of("tool\ttsan\t") + "\n",
             "list", "run tsan-gcc12: no tool tsan"),
            ("a lesson with a field more",
             TSV.replace("lesson\tescape_by_auto\t", "lesson\tescape_by_auto\tmore\t"),
             "list", "lesson escape_by_auto: wants NAME ENGLISH CHINESE"),
            ("an unknown record", TSV + "row\tmsvc\n", "list", "unknown record 'row'"),
        ]
        cases = [(name, tsv, FLAGS, mode, message) for name, tsv, mode, message in cases] + [
            ("a second line of warnings", TSV, FLAGS + "-Wextra-semi\n", "list",
             "2 lines of warnings, not one"),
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


GCC12 = ("g++-12", "g++-12 (Debian 12.2.0-14) 12.2.0")
# A g++ 12 whose a.out prints the task lesson's line with a wrong value, as a
# plain run of it does.
BUILDING = (*GCC12, "printf '#!/bin/sh\\necho 协程闭包捕获：7\\n' >a.out; chmod +x a.out")


class WithStandIns(Tree):
    """A tree with stand-in tools first on PATH."""

    def stand_in(self, name, version_line, body):
        path = self.bin / name
        path.write_text(f'#!/bin/sh\nif [ "$1" = --version ]; then echo "{version_line}"; exit 0; fi\n'
                        + textwrap.dedent(body) + "\n", encoding="utf-8")
        path.chmod(0o755)

    def env(self, require, path=None, **more):
        env = {k: v for k, v in os.environ.items() if k != "ESCAPE_DETECT_REQUIRE"}
        env["PATH"] = path if path is not None else f"{self.bin}{os.pathsep}{env.get('PATH', '')}"
        if require:
            env["ESCAPE_DETECT_REQUIRE"] = "1"
        return {**env, **more}


class StandIns(WithStandIns):
    """Stand-in tools: of another version, or that fail, or that do nothing,
    or that say something only in the C locale."""

    def test_versions(self):
        self.stand_in("cppcheck", "Cppcheck 2.9", 'echo "Checking $2 ..."')
        # No g++ at all: PATH holds nothing of the kind.
        empty = str(self.tree / "empty")
        os.mkdir(empty)
        cases = [
            (None, 1, "cppcheck 2.10 is not installed (cppcheck is 2.9)",
             "cell", "cppcheck2.10", "escape_by_auto"),
            (None, 77, "SKIP: cppcheck 2.10 is not installed", "cell", "cppcheck2.10", "escape_by_auto"),
            (empty, 1, "g++ 12 is not installed", "cell", "gcc12", "escape_by_auto"),
            (empty, 77, "SKIP: g++ 12 is not installed", "cell", "gcc12", "escape_by_auto"),
        ]
        for n, (path, status, message, *args) in enumerate(cases):
            with self.subTest(message, status=status):
                self.expect(status, message, *args, f"c{n}", env=self.env(status == 1, path))

    def test_tools_that_did_not_run_to_their_end(self):
        valgrind_fails = ("valgrind", "valgrind-3.19.0",
                          "echo \"valgrind: failed to start tool 'memcheck' for platform 'amd64-linux': "
                          "No such file or directory\" >&2; exit 1")
        cases = [
            ([BUILDING, valgrind_fails], "valgrind3.19", "no /ERROR SUMMARY: 0 errors/"),
            ([("cppcheck", "Cppcheck 2.10", ":")], "cppcheck2.10", "no /^Checking .*\\.cpp/"),
            ([("clang-tidy-14", "Debian LLVM version 14.0.6", ":")], "tidy14",
             "no /[0-9]+ warnings? generated/"),
            ([("clang++-14", "Debian clang version 14.0.6", "exit 1")], "analyze14",
             "step 1 did not end with status 0"),
            ([(*GCC12, ":")], "gcc12", "the tool wrote no task_by_reference.o at -O0"),
            ([(*GCC12, ":")], "run-gcc12", "the tool wrote no a.out"),
        ]
        for n, (stand_ins, run, message) in enumerate(cases):
            with self.subTest(run):
                for stand_in in stand_ins:
                    self.stand_in(*stand_in)
                said = self.expect(1, message, "cell", run, "task_by_reference", f"c{n}", env=self.env(True))
                if run == "run-gcc12":
                    self.assertNotIn("\nexit status", said, "a.out ran, though the build wrote none")
        # The control: the same build, with nothing missing, passes.
        self.stand_in(*BUILDING)
        self.expect(0, "as the table says: not seen, in all 5 layouts", "cell", "run-gcc12",
                    "task_by_reference", "ok", env=self.env(True))

    def test_verdicts(self):
        note = "note: add explicit 'this' or '*this' capture"
        members = ("this_capture.cpp:13:5: warning: implicit capture of 'this' via '[=]' "
                   "is deprecated in C++20")
        cases = [
            ("", "escape_by_reference", 0, "as the table says: not seen"),
            ("escape_by_reference.cpp:16:5: warning: something", "escape_by_reference", 1,
             "the tool reports something (/warning:|error:/)"),
            ("this_capture.cpp:13:5: warning: something else", "this_capture", 1,
             "the output does not match /this_capture"),
            # The members' cell, said word for word, and then with a word of the fault.
            (f"{members}\n{note}", "this_capture", 0, "as the table says: misleading"),
            (f"{members}\n{note}, or it dangles", "this_capture", 1, "the tool names the fault"),
        ]
        for n, (words, lesson, status, message) in enumerate(cases):
            with self.subTest(message):
                # A check that writes its object file and says what it is told to.
                self.stand_in(*GCC12, 'for a; do case $a in *.cpp) s=${a##*/};; esac; done\n'
                              f'echo "{words}"\n'
                              'echo x >"${s%.cpp}.o"')
                self.expect(status, message, "cell", "gcc12", lesson, f"v{n}", env=self.env(True))

    def test_the_c_locale_and_no_sanitizer_options(self):
        # A program that prints the lesson's line only in the C locale, and
        # fails where it is given sanitizer options.
        self.stand_in(*GCC12, "printf '#!/bin/sh\\n"
                      '[ "$LC_ALL" = C ] && [ -z "$ASAN_OPTIONS$TSAN_OPTIONS" ] && echo 协程闭包捕获：7'
                      "\\n' >a.out; chmod +x a.out")
        caller = self.env(True, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8",
                          ASAN_OPTIONS="halt_on_error=0", TSAN_OPTIONS="report_bugs=0")
        self.expect(0, "as the table says: not seen", "cell", "run-gcc12", "task_by_reference", "l1",
                    env=caller)
        self.expect(1, "the output does not match /^协程闭包捕获", "cell", "run-gcc12", "task_by_reference",
                    "l2", "--keep-locale", env=caller)



def real_gxx12(test):
    """The real g++ 12: a test that needs it fails without it under CI, and skips elsewhere."""
    try:
        return detect.find_program("g++", "12", detect.tool_env())
    except detect.Missing as what:
        if os.environ.get("ESCAPE_DETECT_REQUIRE") == "1" or os.environ.get("CI"):
            test.fail(f"{what} (apt-get install g++-12)")
        test.skipTest(str(what))


class Layouts(WithStandIns):
    """A program's run is judged in every layout, and a cell holds only where
    its verdict holds in each."""

    def test_a_verdict_that_changes_with_the_layout(self):
        report = "==1==ERROR: AddressSanitizer: stack-buffer-underflow on address 0x1"
        caught = ("==1==ERROR: AddressSanitizer: stack-use-after-return on address 0x1\n"
                  "    [32, 64) 'p' (line 12) <== Memory access at offset 32 is inside this variable")
        said = "闭包捕获变量：{Name: Age:"
        large = '[ -n "$ESCAPE_LAYOUT_PADDING" ]'
        tuned = '[ -n "$GLIBC_TUNABLES" ]'
        small = '[ -z "$HOME" ]'
        cases = [
            # cell, when, what it says then, and otherwise; status, and what the failure names
            ("asan-gcc12", large, report, said + "0}", 1,
             ["large environment: reported something else: " + report, "default: reported nothing"]),
            ("asan-uar-gcc12", tuned, said + "0}", caught, 1,
             ["no AVX, AVX2 or ERMS: reported nothing", "no AVX-512: reported nothing",
              "small environment: named the fault: ==1==ERROR: AddressSanitizer: stack-use-after-return"]),
            ("run-gcc12", small, said + "30}", said + "140071}", 1,
             ["FAILED: the output does not match /\\{Name:.* Age:(?!30\\}", "(layout: small environment)"]),
            # A runtime that dies at start-up names no fault, and shows no sign of the lesson.
            ("asan-gcc12", "true", "==1==ERROR: AddressSanitizer failed to allocate 0x1000 bytes", "", 1,
             ["FAILED: the tool did not run to its end: no /闭包|"]),
            # The same in every layout: the cells hold.
            ("asan-uar-gcc12", large, caught, caught, 0, ["as the table says: caught, in all 5 layouts"]),
            ("run-gcc12", small, said + "140071}", said + "93}", 0,
             ["as the table says: not seen, in all 5 layouts"]),
        ]
        for n, (run, when, then, otherwise, status, messages) in enumerate(cases):
            with self.subTest(run, status=status, when=when):
                # A g++ 12 whose a.out says one thing in the layouts a test picks, another in the rest.
                made = self.tree / f"a.out.{n}"
                made.write_text(f"#!/bin/sh\nif {when}; then cat <<'EOF'\n{then}\nEOF\n"
                                f"else cat <<'EOF'\n{otherwise}\nEOF\nfi\n", encoding="utf-8")
                self.stand_in(*GCC12, f"cp {made} a.out; chmod +x a.out")
                got, out = self.detect("cell", run, "escape_by_reference", f"l{n}", env=self.env(True))
                self.assertEqual(got, status, out)
                for message in messages:
                    self.assertIn(message, out)

    def test_a_real_program_whose_report_changes_with_the_environment(self):
        # AddressSanitizer itself, on a fixture that reads out of bounds only in
        # the large environment: its cell fails, naming each layout's outcome.
        cxx = real_gxx12(self)
        shutil.copy(ROOT / "tools/testdata/layout_plant.cpp", self.tree / "lessons/layout_plant.cpp")
        kinds = [line for line in TSV.split("\n") if line.startswith("kind\trun\t")]
        self.write(detect.DATA, "\n".join([
            *kinds,
            "lesson\tlayout_plant\tThe plant\t植入",
            "group\tduring\tWhile it runs\t运行之中",
            "tool\tasan\tduring\trun\tAddressSanitizer\tAddressSanitizer",
            line_of("run\tasan-gcc12\t"),
            "cell\tasan-gcc12\tlayout_plant\tnot-seen\t-\t-",
        ]) + "\n")
        got, out = self.detect("cell", "asan-gcc12", "layout_plant", "plant", env=self.env(True))
        self.assertEqual(got, 1, out)
        self.assertIn(f"({cxx})", out)
        self.assertIn("FAILED: the tool reports something", out)
        self.assertRegex(out, r"\n    large environment: reported something else: "
                              r"==[0-9]+==ERROR: AddressSanitizer: stack-buffer-overflow")
        for layout in detect.LAYOUTS:
            if layout.name != "large environment":
                self.assertIn(f"\n    {layout.name}: reported nothing; exit status 0", out)



class TheFixGccOffers(unittest.TestCase):
    """g++'s note on [=] offers 'this' or '*this'; the second fixes the members'
    lesson, as its cell says. (That 'this' keeps the bug is the exercises'
    check, tools/exercises.py.)"""

    def test_star_this(self):
        env = detect.tool_env()
        cxx = real_gxx12(self)
        work = Path(tempfile.mkdtemp(prefix="detect-fix-"))
        self.addCleanup(shutil.rmtree, work)
        lesson = (ROOT / "lessons/this_capture.cpp").read_text(encoding="utf-8")
        fixed = lesson.replace("return [=] {", "return [=, *this] {")
        self.assertNotEqual(fixed, lesson, "lessons/this_capture.cpp has no 'return [=] {' to change")
        (work / "fixed.cpp").write_text(fixed, encoding="utf-8")
        built = subprocess.run([cxx, "-std=c++20", *detect.load().warnings.split(), "-g", "-fsanitize=address",
                                "fixed.cpp", "-o", "fixed"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, check=False)
        self.assertEqual((built.returncode, built.stdout + built.stderr), (0, ""), "g++ warns of [=, *this]")
        ran = subprocess.run(["./fixed"], cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             check=False)
        self.assertEqual((ran.returncode, ran.stderr), (0, b""))
        self.assertIn("{Name:Closure Person Age:30}", ran.stdout.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
