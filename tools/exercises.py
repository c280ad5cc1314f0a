#!/usr/bin/python3
"""Holds what the lessons' pages say a learner sees, by doing what the learner does.

Usage: tools/exercises.py one-line PAGE...
       tools/exercises.py exercises PAGE COMPILER [GNU|Clang|AppleClang]

Both start with the page's set-up line (the line of a ```sh block that starts with
"mkdir -p ~/closures"), run from the repository's root in a home made for the run, so they
work on the learner's copies of the lessons; the repository is only read.

one-line: each line that starts with g++ or clang++ in a ```sh block of the set-up's
second-level section, run as printed after the set-up in a fresh home, shows the fault that
the page says (AddressSanitizer's kind, and a frame in the lesson's own file) with the marks
of each compiler's report that the page names (MARKS; the lesson's own frame at the line its
`// trace:` comment marks). A compiler that is not installed
skips its lines, and says so; with ESCAPE_DETECT_REQUIRE=1 a skipped line fails. A run in
which no line ran is skipped as a whole (exit 77), not passed.

exercises: the build's COMPILER stands in for the printed lines' g++ or clang++, and the ID
picks the lines of its family (g++'s for GNU, clang++'s for Clang and AppleClang). An
exercise is the third-level section whose heading starts with its number.
1. Each answer's diff applies to its lesson with patch (see Exercises.apply), and there are 6
   (two fixes for each of three lessons). Each fix, and the auto lesson's two fixes (which
   the page gives in words, so their new lines must be lines that the diffs add), builds as
   the lessons' lines do and runs clean under AddressSanitizer, printing the lesson's line.
2. [=, this] (the answer's diff) builds with no warning at -Wall -Wextra -Werror (clang:
   and -Wdeprecated) and still reads freed memory. The exercise's line warns "deprecated"
   on the lesson and nothing on the fixed copy, and both report heap-use-after-free.
3. The exercise's lines are the lessons' lines with -O2 added. The record lesson's own line
   (-O0) and the exercise's line (-O2), each run 3 times: clang
   reports stack-use-after-return, then stack-use-after-scope; g++ stack-use-after-return
   at both.
4. The answer's program, in the file that the exercise's cp line makes: with std::function
   in place of std::move_only_function, the -std=c++20 line stops with an error, and the
   same program with a shared_ptr builds (so the refusal is the unique_ptr's); the other
   lines build the answer and print only the record, where the library has
   std::move_only_function. clang 14 refuses -std=c++23 and takes -std=c++2b.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # when run as a script
from tools.marks import marked_line  # noqa: E402
from tools.pages import Page  # noqa: E402

SETUP = "mkdir -p ~/closures "
COMMAND = re.compile(r"^(g\+\+|clang\+\+) ")
RECORD = "闭包捕获变量：{Name:Closure Person Age:30}"
TASK_LINE = "协程闭包捕获：100"
ASAN = ["-std=c++20", "-g", "-fsanitize=address"]
KIND = re.compile(r"ERROR: AddressSanitizer: ([a-z-]+)")


def at_read(lesson):
    """A pattern of the lesson's file and the line of its bad read, as a report names them."""
    return re.escape(lesson) + ":%d" % marked_line(Path(ROOT, "lessons", lesson))


# What the lessons' page says of each compiler's report, beyond its kind and frame: each
# must match a line of the output; the lesson's frame is at its bad read, the line it marks.
MARKS = {
    ("g++", "escape_by_reference.cpp"): [r"#0 .* in [_a-z]*fwrite .*sanitizer_common_interceptors\.inc:[0-9]+$",
                                         r" in main .*/" + at_read("escape_by_reference.cpp") + "$"],
    ("g++", "task_by_reference.cpp"): [r"#0 .* in operator\(\) .*/" + at_read("task_by_reference.cpp") + "$"],
    ("g++", "this_capture.cpp"): [r" in Person4::accessor\(\) const::\{lambda\(\)#1\}::operator\(\)\(\) const "
                                  r".*/" + at_read("this_capture.cpp") + "$"],
    # clang's fwrite frame has no source line: only the program and an offset.
    ("clang++", "escape_by_reference.cpp"): [r"#0 .* in [_a-z]*fwrite \(",
                                             r" in main .*/" + at_read("escape_by_reference.cpp") + ":[0-9]+$",
                                             r"'ref\.tmp' \(line 16\)"],
    ("clang++", "task_by_reference.cpp"): [r" in taskClosure\(\)::\$_0::operator\(\)\(\) const "
                                           r".*/" + at_read("task_by_reference.cpp") + ":[0-9]+$"],
    ("clang++", "this_capture.cpp"): [r" in Person4::accessor\(\) const::'lambda'\(\)::operator\(\)\(\) const "
                                      r".*/" + at_read("this_capture.cpp") + ":[0-9]+$"],
}
FAULTS = {"escape_by_reference.cpp": "stack-use-after-return", "escape_by_auto.cpp": "stack-use-after-return",
          "task_by_reference.cpp": "stack-use-after-return", "this_capture.cpp": "heap-use-after-free"}
# The auto lesson's fixes, which the page gives in words ("the same changes"): each lesson
# line, and the lines that take its place.
RETURN_REF = "    return [&p]() -> Person4& { return p; };"
# The read's line, whose mark no longer holds once the closure owns the record.
READ_LINE = '    std::cout << "闭包捕获变量：{Name:" << p.Name << " Age:" << p.Age << "}\\n";'
READ_FIX = (READ_LINE + "  // trace: p -> gone", [READ_LINE])
AUTO_FIXES = {
    "auto.copy": [(RETURN_REF, ["    return [p] { return p; };"]),
                  ("    Person4& p = closureFunc();", ["    Person4 p = closureFunc();"]), READ_FIX],
    "auto.share": [("#include <iostream>", ["#include <iostream>", "#include <memory>"]),
                   ("    Person4 p;", ["    auto p = std::make_shared<Person4>();"]),
                   ('    p.Name = "Closure Person";', ['    p->Name = "Closure Person";']),
                   ("    p.Age = 30;", ["    p->Age = 30;"]),
                   (RETURN_REF, ["    return [p] { return p; };"]),
                   ("    Person4& p = closureFunc();", ["    Person4& p = *closureFunc();"]), READ_FIX],
}
JTHREAD_PROBE = ("#include <latch>\n#include <thread>\n"
                 "int main() { std::latch l{1}; std::jthread t([&l] { l.count_down(); }); l.wait(); }\n")
MOVE_ONLY_PROBE = ("#include <functional>\n#ifndef __cpp_lib_move_only_function\n"
                   "#error no std::move_only_function\n#endif\nint main() {}\n")


def replace_lines(lesson, spec):
    """The lesson's lines with whole lines replaced: each (old, new lines) of spec takes the
    first line equal to old that no other has taken; ValueError names an old line not there."""
    out, used = [], set()
    for line in lesson:
        found = next((n for n, (old, _) in enumerate(spec) if old == line and n not in used), None)
        if found is None:
            out.append(line)
        else:
            used.add(found)
            out += spec[found][1]
    missing = [old for n, (old, _) in enumerate(spec) if n not in used]
    if missing:
        raise ValueError(f'no line "{missing[0]}" to replace')
    return out


def kind(output):
    """The kind of fault that AddressSanitizer reports first, or "none"."""
    found = KIND.search(output)
    return found.group(1) if found else "none"


def run(command, cwd, env=None, merge=True):
    """(exit status, output) of a command with no input; stdout and stderr merged, or a pair.
    A command that hangs counts as one that failed."""
    try:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merge else subprocess.PIPE, text=True,
                              errors="replace", timeout=300)
    except subprocess.TimeoutExpired:
        return None, "timed out after 300 s" if merge else ("", "timed out after 300 s")
    return done.returncode, done.stdout if merge else (done.stdout, done.stderr)


def learner_env(home):
    """The environment a learner's shell has: a home of its own, and no sanitizer options set
    beforehand, so that a line holds only with what it sets itself."""
    env = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
    env["HOME"] = home
    return env


def commands(page):
    """The page's set-up line (or None) and the g++ and clang++ lines of its section."""
    section = page.holding(SETUP)
    lines = [line for block in (page.fences(section, "sh") if section else []) for line in block.lines]
    setup = next((line for line in lines if line.startswith(SETUP)), None)
    return setup, [line for line in lines if COMMAND.match(line)]


def indented(output, count=12):
    return "\n".join("    " + line for line in output.splitlines()[:count])


def check_line(setup, line, work):
    """One one-line command run as printed after the set-up, from the repository's root, in a
    fresh home under work: ("ok" | "FAILED" | "skipped", what was seen), or "refused" when the
    line names no lesson and is not run."""
    compiler = line.split()[0]
    lesson = re.search(r"[A-Za-z_]+\.cpp", line)
    lesson = lesson.group(0) if lesson else None
    if lesson not in FAULTS:
        return "refused", f"the line names no lesson: {line}"
    fault = FAULTS[lesson]
    if shutil.which(compiler) is None:
        return "skipped", f"(no {compiler} here): {line}"
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    _, out = run(["sh", "-c", f"{setup} && {line}"], ROOT, learner_env(home))
    wrong = []
    if f"ERROR: AddressSanitizer: {fault}" not in out or not re.search(re.escape(lesson) + ":[0-9]", out):
        wrong.append(f"no {fault} with a frame in {lesson} from: {line}\n{indented(out)}")
    # Of a report, the marks too: a build that failed has only the line above to say.
    missing = [mark for mark in MARKS.get((compiler, lesson), []) if not re.search(mark, out, re.M)]
    if missing and "ERROR: AddressSanitizer" in out:
        wrong.append(f"the report is not as the page describes it, from: {line}\n"
                     + "\n".join("    no line matches: " + mark for mark in missing))
    return ("FAILED", "\n".join(wrong)) if wrong else ("ok", f"({fault}, in {lesson}): {line}")


def one_line(pages, require):
    ran = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="one-line-") as work:
        for path in pages:
            setup, lines = commands(Page(path))
            if setup is None or not lines:
                print(f"FAILED {path}: no line that copies the lessons to ~/closures, "
                      "or no g++ or clang++ line after it")
                failed += 1
                continue
            for line in lines:
                status, seen = check_line(setup, line, work)
                if status == "ok":
                    ran += 1
                    print("ok " + seen)
                elif status == "skipped":
                    skipped += 1
                    print("skipped " + seen)
                else:
                    ran += status == "FAILED"  # refused: it did not run
                    failed += 1
                    print(f"FAILED {path}: {seen}")
    print(f"one-line commands: {ran} ran, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    # Where every tool is required (CI), a line that could not run is a failure.
    if skipped and require:
        print(f"FAILED: {skipped} line(s) not run, and ESCAPE_DETECT_REQUIRE=1 needs every compiler")
        return 1
    return 0 if ran else 77


class Exercises:
    """The exercises of one page, done with one compiler in a learner's home under work.
    Each step adds ("ok" | "FAILED" | "skipped", message, output) to results."""

    def __init__(self, page, cxx, family, work):
        self.page, self.cxx, self.family, self.work = page, cxx, family, work
        self.clang = family in ("Clang", "AppleClang")
        self.results = []
        self.home = os.path.join(work, "home")
        self.folder = os.path.join(self.home, "closures")
        os.makedirs(self.home)
        self.setup, self.lines = commands(page)
        self.jthread = self.standard = None
        if self.setup is None:
            self.failed("the page has no line that copies the lessons to ~/closures")
        else:
            status, out = run(["sh", "-c", self.setup], ROOT, learner_env(self.home))
            if status != 0:
                self.failed(f"the set-up line fails: {self.setup}", out)

    # What is seen.
    def passed(self, message):
        self.results.append(("ok", message, ""))

    def failed(self, message, output=""):
        self.results.append(("FAILED", message, output))

    def skipped(self, message):
        self.results.append(("skipped", message, ""))

    def failures(self):
        return [message for status, message, _ in self.results if status == "FAILED"]

    # What the page says.
    def section(self, number):
        """The heading of the exercise of that number, or None."""
        return next((b.inline.text() for b in self.page.blocks if b.kind == "heading" and b.level == 3
                     and b.inline.text().startswith(f"{number}. ")), None)

    def fences(self, number, lang, contains=None):
        heading = self.section(number)
        return self.page.fences(heading, lang, contains) if heading else []

    def diffs(self, number):
        """The exercise's diffs, each (the lesson that its "--- " line names, its lines)."""
        found = []
        for block in self.fences(number, "diff"):
            for n, line in enumerate(block.lines):
                if line.startswith("--- ") or n == 0:
                    found.append([line[4:] if line.startswith("--- ") else None, []])
                found[-1][1].append(line)
        return [tuple(diff) for diff in found]

    def printed(self, number):
        """The exercise's own lines for this compiler's family: none without an ID."""
        word = {"GNU": "g++ ", "Clang": "clang++ ", "AppleClang": "clang++ "}.get(self.family)
        return [line for block in self.fences(number, "sh") for line in block.lines
                if word and line.startswith(word)]

    # What the learner does.
    def lesson(self, name):
        """A copy's lines, or None when the set-up made no such copy."""
        path = os.path.join(self.folder, name or "")
        if not name or not os.path.isfile(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def apply(self, lesson, diff):
        """(the fixed text, or None; why not): the diff applied to a fresh copy of the lesson with
        patch, as a learner would, first with --dry-run so that nothing is half applied. A hunk
        must match with no fuzz, at the line its @@ header names."""
        if self.lesson(lesson) is None:
            return None, f"names no lesson of ~/closures ({lesson})"
        folder = tempfile.mkdtemp(prefix="patch-", dir=self.work)
        shutil.copy(os.path.join(self.folder, lesson), folder)
        with open(os.path.join(folder, "answer.diff"), "w", encoding="utf-8") as f:
            f.write("\n".join(diff) + "\n")
        for dry in (["--dry-run"], []):
            status, out = run(["patch", *dry, "--batch", "--fuzz=0", "-p0", "-i", "answer.diff"], folder)
            # patch applies a hunk found a few lines away, and says so: the page's numbers are wrong.
            if status != 0 or "offset" in out:
                return None, f"does not apply to {lesson}: {out.strip()}"
        with open(os.path.join(folder, lesson), encoding="utf-8") as f:
            return f.read(), ""

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def build(self, source, flags):
        """(built, output): as the page's lines do, the task lesson's with -pthread."""
        program = os.path.splitext(source)[0]
        extra = ["-pthread"] if "task" in os.path.basename(source) else []
        status, out = run([self.cxx, *flags, *extra, source, "-o", program], self.work)
        return status == 0, out

    def has(self, name, probe, flags):
        """Whether the compiler and its library build a probe."""
        return self.build(self.write(name + ".cpp", probe), flags)[0]

    def fault(self, program, env):
        """The one kind of fault that 3 runs report, or "varies: ..." when they disagree."""
        kinds = [kind(run([program], self.work, env)[1]) for _ in range(3)]
        return kinds[0] if len(set(kinds)) == 1 else "varies: " + " ".join(kinds)

    def watched(self):
        # As the g++ lines set it; the clang lines build the same watch in instead.
        return dict(learner_env(self.home), ASAN_OPTIONS="detect_stack_use_after_return=1")

    def copies(self, name, replaced):
        """A folder of the learner's copies with some files replaced: {file: text}."""
        folder = os.path.join(self.work, "copies", name)  # beside the programs, not on one
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.folder, folder)
        for file, text in replaced.items():
            with open(os.path.join(folder, file), "w", encoding="utf-8") as f:
                f.write(text)
        return folder

    def run_printed(self, line, folder):
        """A printed line as a learner runs it, there, with this compiler in place of its own."""
        return run(["sh", "-c", '"$0" ' + line.split(" ", 1)[1], self.cxx], folder, learner_env(self.home))[1]

    def clean(self, name, text, expected):
        """A fixed lesson, built as its line does, runs clean and prints its one line."""
        source = self.write(re.sub(r"[^\w.]", "_", name) + ".cpp", text)
        built, out = self.build(source, ASAN)
        if not built:
            return self.failed(f"{name}: does not build", indented(out, 10))
        status, (out, err) = run([os.path.splitext(source)[0]], self.work, self.watched(), merge=False)
        if status == 0 and out.strip("\n") == expected and not err:
            self.passed(f"{name}: clean under AddressSanitizer, prints {expected}")
        else:
            self.failed(f"{name}: not clean, or not {expected}", indented(out, 5) + "\n" + indented(err, 5))

    # The exercises.
    def fixes(self):
        """Exercise 1's diffs applied to the copies: (name, lesson, text) of each that applies."""
        diffs, applied = self.diffs(1), []
        for n, (lesson, diff) in enumerate(diffs, 1):
            name = f"exercise 1, diff {n} ({lesson})"
            text, why = self.apply(lesson, diff)
            if text is None:
                self.failed(f"{name}: does not apply", "    " + why)
            else:
                applied.append((name, lesson, text))
        if len(diffs) != 6:
            self.failed(f"exercise 1: the page shows {len(diffs)} diffs, not 6 (two fixes for each of three lessons)")
        return applied

    def one(self):
        for name, lesson, text in self.fixes():
            if lesson == "task_by_reference.cpp":
                # It needs std::jthread and <latch>, which not every library has.
                if self.jthread is None:
                    self.jthread = self.has("jthread", JTHREAD_PROBE, ["-std=c++20", "-pthread"])
                if not self.jthread:
                    self.skipped(f"{name} (no std::jthread or <latch> with {self.cxx})")
                    continue
            self.clean(name, text, TASK_LINE if lesson == "task_by_reference.cpp" else RECORD)
        added = {line[1:] for _, diff in self.diffs(1) for line in diff if line.startswith("+")}
        lesson = self.lesson("escape_by_auto.cpp")
        for name, spec in AUTO_FIXES.items():
            unshown = [line for _, new in spec for line in new if not line.startswith("#include") and line not in added]
            if unshown:
                self.failed(f"{name}: the page does not show this fix",
                            "\n".join(f'    the page\'s diffs add no line "{line}"' for line in unshown))
                continue
            try:
                fixed = replace_lines(lesson or [], spec)
            except ValueError as refused:
                self.failed(f"{name}: the fix does not apply to escape_by_auto.cpp", f"    {refused}")
                continue
            self.clean(name, "\n".join(fixed) + "\n", RECORD)

    def two(self):
        diffs = self.diffs(2)
        lesson, text, why, explicit = None, None, "", None
        if diffs:
            lesson, diff = diffs[-1]
            text, why = self.apply(lesson, diff)
        warnings = ["-Wall", "-Wextra"] + (["-Wdeprecated"] if self.clang else [])
        if text is None:
            self.failed("[=, this]: the page shows no diff for exercise 2, or it does not apply", "    " + why)
        elif "[=, this]" not in text:
            self.failed("[=, this]: the page's diff for exercise 2 does not write [=, this]")
        else:
            source = self.write("explicit.cpp", text)
            built, out = self.build(source, ASAN + warnings + ["-Werror"])
            got = self.fault(os.path.splitext(source)[0], self.watched()) if built else None
            if not built:
                self.failed("[=, this]: warns or does not build", indented(out, 5))
            elif got != "heap-use-after-free":
                self.failed(f"[=, this]: AddressSanitizer reports {got}, not heap-use-after-free")
            else:
                self.passed(f"[=, this]: no warning with {' '.join(warnings)} -Werror, and still heap-use-after-free")
                explicit = text
        # The exercise's own line, on the lesson and on the fixed copy.
        lines = self.printed(2)
        if self.family and not lines:
            self.failed(f"exercise 2: the page gives no line for {self.cxx} ({self.family})")
        for line in lines:
            out = self.run_printed(line, self.folder)
            if "deprecated" not in out or kind(out) != "heap-use-after-free":
                self.failed(f"exercise 2: no deprecation warning, or no heap-use-after-free, from: {line}",
                            indented(out, 5))
                continue
            out = self.run_printed(line, self.copies("explicit", {lesson: explicit})) if explicit else ""
            if explicit and "warning" not in out and kind(out) == "heap-use-after-free":
                self.passed(f"exercise 2: the line warns of [=], not of [=, this], and both read freed memory: {line}")
            else:
                self.failed(f"exercise 2: with [=, this], a warning or no heap-use-after-free, from: {line}",
                            indented(out, 5))

    def three(self):
        if not self.family:
            return self.skipped("-O0 against -O2 (no compiler id given)")
        at_o2 = "stack-use-after-scope" if self.clang else "stack-use-after-return"
        word = "clang++ " if self.clang else "g++ "
        own = [line for line in self.lines if line.startswith(word) and "escape_by_reference.cpp" in line]
        if not own:
            self.failed(f"-O0: the page gives the record lesson no line for {self.cxx} ({self.family})")
        for line in own[:1]:
            kinds = [kind(self.run_printed(line, self.folder)) for _ in range(3)]
            if kinds == ["stack-use-after-return"] * 3:
                self.passed(f"-O0: stack-use-after-return, on 3 runs of 3, from: {line}")
            else:
                self.failed(f"-O0: not stack-use-after-return on each of 3 runs (got {' '.join(kinds)}), from: {line}")
        lines = self.printed(3)
        if not lines:
            self.failed(f"exercise 3: the page gives no line for {self.cxx} ({self.family})")
        for line in lines:
            # As the page says: the lesson's own line with -O2 added.
            if " -O2 " not in line or line.replace(" -O2 ", " ", 1) not in self.lines:
                self.failed(f"exercise 3: the line is not a lesson's line with -O2 added: {line}")
            kinds = [kind(self.run_printed(line, self.folder)) for _ in range(3)]
            if kinds == [at_o2] * 3:
                self.passed(f"exercise 3: {at_o2}, on 3 runs of 3, from: {line}")
            else:
                self.failed(f"exercise 3: not {at_o2} on each of 3 runs (got {' '.join(kinds)}), from: {line}")

    def four(self):
        blocks = self.fences(4, "cpp", "std::move_only_function<")
        if not blocks:
            return self.failed("unique_ptr: the page has no cpp block with std::move_only_function")
        made = [line.split()[2] for block in self.fences(4, "sh") for line in block.lines
                if re.fullmatch(r"cp \S+\.cpp \S+\.cpp", line)]
        if not made:
            return self.failed("exercise 4: the page has no cp line that makes the new lesson's file")
        target, owned = made[0], blocks[0].content
        refused = owned.replace("std::move_only_function", "std::function")
        shared = refused.replace("std::make_unique", "std::make_shared")
        built, out = self.build(self.write("shared.cpp", shared), ASAN)
        if not built:
            self.failed("unique_ptr: the control, with a shared_ptr in std::function, does not build", indented(out, 5))
        elif self.build(self.write("refused.cpp", refused), ASAN)[0]:
            self.failed("unique_ptr: std::function takes a closure that owns a unique_ptr")
        else:
            self.passed("unique_ptr: std::function refuses it; with a shared_ptr it builds")
        if self.clang and run([self.cxx, "-dumpversion"], self.work)[1].split(".")[0] == "14":
            # clang 14 knows C++23 only as c++2b, as the page says.
            built, out = self.build(self.write("c23.cpp", owned), ["-std=c++23", "-g", "-fsanitize=address"])
            if built or "invalid value 'c++23'" not in out:
                self.failed("clang 14: -std=c++23 is not refused with invalid value 'c++23'")
            elif run([self.cxx, "-std=c++2b", "-fsyntax-only", "-x", "c++", "/dev/null"], self.work)[0] != 0:
                self.failed("clang 14: -std=c++2b is refused too")
            else:
                self.passed("clang 14: -std=c++23 refused (invalid value 'c++23'), -std=c++2b taken")
        lines = self.printed(4)
        if self.family and not lines:
            self.failed(f"exercise 4: the page gives no line for {self.cxx} ({self.family})")
        for line in lines:
            named = re.findall(r"[\w.-]+\.cpp", line)
            if named != [target]:
                self.failed(f"exercise 4: the line builds {', '.join(named) or 'no file'}, not {target}, "
                            f"which the exercise's cp line makes: {line}")
            elif "-std=c++20" in line:
                # The one at -std=c++20 is on the std::function version: refused.
                out = self.run_printed(line, self.copies("refused", {target: refused}))
                if "error:" in out and RECORD not in out:
                    self.passed(f"exercise 4: std::function refused, by: {line}")
                else:
                    self.failed(f"exercise 4: std::function not refused by: {line}", indented(out, 5))
            else:
                if self.standard is None:
                    self.standard = any(self.has("move_only", MOVE_ONLY_PROBE, [s]) for s in ("-std=c++23", "-std=c++2b"))
                if not self.standard:
                    self.skipped(f"std::move_only_function (not in {self.cxx}'s library): {line}")
                    continue
                out = self.run_printed(line, self.copies("owned", {target: owned}))
                if out.strip("\n") == RECORD:
                    self.passed(f"exercise 4: std::move_only_function takes it, and the run is clean: {line}")
                else:
                    self.failed(f"exercise 4: not only the record line from: {line}", indented(out, 5))


def exercises(path, cxx, family):
    with tempfile.TemporaryDirectory(prefix="exercises-") as work:
        done = Exercises(Page(path), cxx, family, work)
        if not done.failures():
            for step in (done.one, done.two, done.three, done.four):
                step()
    for status, message, output in done.results:
        print(f"{status}: {message}")
        if output.strip():
            print(output.rstrip("\n"))
    held, failed = sum(s == "ok" for s, _, _ in done.results), len(done.failures())
    print(f"exercises: {held} held, {failed} failed")
    return 0 if failed == 0 and held > 0 else 1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands_ = parser.add_subparsers(dest="command", required=True)
    lines = commands_.add_parser("one-line", help="run each one-line command as printed")
    lines.add_argument("pages", nargs="+", metavar="PAGE")
    done = commands_.add_parser("exercises", help="do each exercise with this compiler")
    done.add_argument("page")
    done.add_argument("compiler")
    done.add_argument("id", nargs="?", choices=["GNU", "Clang", "AppleClang"])
    args = parser.parse_args(argv)
    if args.command == "one-line":
        return one_line(args.pages, os.environ.get("ESCAPE_DETECT_REQUIRE") == "1")
    return exercises(args.page, args.compiler, args.id)


if __name__ == "__main__":
    sys.exit(main())
