#!/usr/bin/python3
"""What each tool says of each lesson: the tool map's one reader and runner.

lessons/detect.tsv holds the map; its comment says its records. This module
refuses a file that could not hold, prints the lessons' pages' tables from it
(or checks or updates a page's), lists the cells, and runs one cell: it finds
the cell's tool at its run's version, runs it on the lesson with LC_ALL=C, and
judges the output against the cell's verdict.

A tool that is not installed at the run's version skips the cell (status 77)
with the reason, unless ESCAPE_DETECT_REQUIRE=1, when it fails: so no cell
passes with a version other than the one the table names.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = "lessons/detect.tsv"
WARNINGS = "cmake/warning_flags.txt"
LANGS = ("en", "zh")
SKIP = 77

# Words with which a tool would name the fault itself; a misleading message
# must use none of them.
FAULT_WORDS = re.compile(
    r"[Dd]angl|use.after|free'd|lifetime|escapes|outliv|[Ii]nvalid|StackAddress|stale")
# The options a sanitizer would take from the caller's environment.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

# Words of the pages, by language.
WORDS = {
    "en": {"comma": ", ", "with": " with ", "and": " and ", "at": ", at {}", "run as": ", run as `{}`",
           "adds": "; {} adds `{}`", "drops": "; {} drops `{}`", "open": " (", "shut": ")",
           "semi": "; ", "colon": ": ", "tool": "| Tool |",
           "caught": "**caught**", "silent": "silent", "misleading": "*misleading*"},
    "zh": {"comma": "、", "with": " 配 ", "and": " 和 ", "at": "，在 {} 下", "run as": "，运行 `{}`",
           "adds": "；{} 另加 `{}`", "drops": "；{} 去掉 `{}`", "open": "（", "shut": "）",
           "semi": "；", "colon": "：", "tool": "| 工具 |",
           "caught": "**检出**", "silent": "沉默", "misleading": "*误导*"},
}


class Refused(Exception):
    """The data, a page or a request that could not hold, with every reason."""

    def __init__(self, errors):
        super().__init__("\n".join(errors))
        self.errors = list(errors)


@dataclass
class Kind:
    id: str
    shape: str  # check: the tool reads the lesson; run: the program is built and run
    writes: str  # the file a check writes, after the lesson, or -
    quiet: re.Pattern
    proofs: list


@dataclass
class Tool:
    id: str
    group: str
    kind: Kind
    name: dict
    runs: list = field(default_factory=list)


@dataclass
class Run:
    id: str
    tool: Tool
    where: str
    program: str
    version: str
    launcher: str  # - or NAME VERSION
    levels: str  # - or words
    env: str  # - or NAME=VALUE words
    args: str

    def level_list(self):
        return [None] if self.levels == "-" else self.levels.split()

    def env_pairs(self):
        return [] if self.env == "-" else [w.split("=", 1) for w in self.env.split()]

    def launcher_name(self):
        return None if self.launcher == "-" else self.launcher.split()[0]

    def needs(self):
        """The programs the cell finds: (role, name, version)."""
        wanted = [("program", self.program, self.version)]
        if self.launcher != "-":
            name, version = self.launcher.split()
            wanted.append(("launcher", name, version))
        return wanted


@dataclass
class Cell:
    run: Run
    lesson: str
    verdict: str
    text: dict
    patterns: list


@dataclass
class Map:
    warnings: str
    kinds: dict = field(default_factory=dict)
    lessons: dict = field(default_factory=dict)  # name: {lang: heading}, in order
    groups: dict = field(default_factory=dict)  # id: {lang: name}, in order
    tools: dict = field(default_factory=dict)
    runs: dict = field(default_factory=dict)
    cells: dict = field(default_factory=dict)  # (run, lesson): Cell

    def cell(self, run, lesson):
        try:
            return self.cells[run, lesson]
        except KeyError:
            raise Refused([f"{DATA} has no cell for {run} on {lesson}"]) from None


# ---- reading ----

def read_warnings(text):
    """The project's warnings: the one line of cmake/warning_flags.txt."""
    lines = [line for line in text.split("\n") if line and not line.startswith("#")]
    if len(lines) != 1:
        raise Refused([f"{WARNINGS}: {len(lines)} lines of warnings, not one"])
    if not re.fullmatch(r"-[^ ']*( -[^ ']+)*", lines[0]):
        raise Refused([f"{WARNINGS}: not a line of options"])
    return lines[0]


def _regex(text, where, errors):
    if text == "":
        errors.append(f"{DATA}: {where}: an empty pattern, which any output matches")
        return None
    try:
        return re.compile(text)
    except re.error as error:
        errors.append(f"{DATA}: {where}: /{text}/ is no regular expression ({error})")
        return None


def read_map(data_text, warnings_text):
    """The map of lessons/detect.tsv, or Refused with every reason it cannot hold."""
    errors = []

    def bad(what):
        errors.append(f"{DATA}: {what}")

    try:
        the_map = Map(read_warnings(warnings_text))
    except Refused as refused:
        errors += refused.errors
        the_map = Map("")
    m = the_map
    for line in data_text.split("\n"):
        if line == "" or line.startswith("#"):
            continue
        f = line.split("\t")
        record, rid = f[0], f[1] if len(f) > 1 else ""
        if record == "kind":
            if len(f) < 5:
                bad(f"kind {rid}: wants SHAPE WRITES QUIET [PROOF...]")
                continue
            if f[2] not in ("check", "run"):
                bad(f"kind {rid}: shape '{f[2]}' (check or run)")
            if rid in m.kinds:
                bad(f"kind {rid} twice")
            m.kinds[rid] = Kind(rid, f[2], f[3], _regex(f[4], f"kind {rid}", errors),
                                [_regex(p, f"kind {rid}", errors) for p in f[5:]])
        elif record == "lesson":
            if len(f) != 4:
                bad(f"lesson {rid}: wants NAME ENGLISH CHINESE")
                continue
            if rid in m.lessons:
                bad(f"lesson {rid} twice")
            m.lessons[rid] = {"en": f[2], "zh": f[3]}
        elif record == "group":
            if len(f) != 4:
                bad(f"group {rid}: wants ID ENGLISH CHINESE")
                continue
            if rid in m.groups:
                bad(f"group {rid} twice")
            m.groups[rid] = {"en": f[2], "zh": f[3]}
        elif record == "tool":
            if len(f) != 6:
                bad(f"tool {rid}: wants ID GROUP KIND ENGLISH CHINESE")
                continue
            if f[2] not in m.groups:
                bad(f"tool {rid}: no group {f[2]}")
            if f[3] not in m.kinds:
                bad(f"tool {rid}: no kind {f[3]}")
                continue
            if rid in m.tools:
                bad(f"tool {rid} twice")
            m.tools[rid] = Tool(rid, f[2], m.kinds[f[3]], {"en": f[4], "zh": f[5]})
        elif record == "run":
            if len(f) != 10:
                bad(f"run {rid}: wants ID TOOL WHERE PROGRAM VERSION LAUNCHER LEVELS ENV ARGS")
                continue
            if f[2] not in m.tools:
                bad(f"run {rid}: no tool {f[2]}")
                continue
            run = Run(rid, m.tools[f[2]], *f[3:])
            if run.where not in ("host", "root"):
                bad(f"run {rid}: where '{run.where}' (host or root)")
            if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", run.version):
                bad(f"run {rid}: version '{run.version}'")
            if run.launcher != "-" and not re.fullmatch(r"[a-z+-]+ [0-9]+(\.[0-9]+)?", run.launcher):
                bad(f"run {rid}: launcher '{run.launcher}' (NAME VERSION)")
            if run.levels != "-" and not re.fullmatch(r"-O[0-3sg]( -O[0-3sg])*", run.levels):
                bad(f"run {rid}: levels '{run.levels}'")
            if run.env != "-" and not re.fullmatch(r"[A-Z_]+=[^ ']+( [A-Z_]+=[^ ']+)*", run.env):
                bad(f"run {rid}: environment '{run.env}'")
            if "'" in run.args or "lesson.cpp" not in run.args.split(" "):
                bad(f"run {rid}: arguments must name lesson.cpp and hold no quote")
            if run.tool.kind.shape == "run" and not re.fullmatch(r"-O[0-3sg]", run.levels):
                bad(f"run {rid}: a run is built at one level")
            if rid in m.runs:
                bad(f"run {rid} twice")
            m.runs[rid] = run
            run.tool.runs.append(run)
        elif record == "cell":
            lesson = f[2] if len(f) > 2 else ""
            name = f"cell {rid} {lesson}"
            if rid not in m.runs:
                bad(f"{name}: no run {rid}")
            if lesson not in m.lessons:
                bad(f"{name}: no lesson {lesson}")
            if (rid, lesson) in m.cells:
                bad(f"{name} twice")
            if len(f) < 6:
                bad(f"{name}: no Chinese text")
                f += ["-"] * (6 - len(f))
            verdict = f[3] if len(f) > 3 else ""
            patterns = f[6:]
            if verdict in ("caught", "misleading"):
                if not patterns:
                    bad(f"{name}: {verdict} with no pattern, which nothing could fail")
            elif verdict == "silent":
                if patterns:
                    bad(f"{name}: silent with a pattern")
            else:
                bad(f"{name}: unknown verdict '{verdict}'")
            if rid in m.runs and lesson in m.lessons:
                m.cells[rid, lesson] = Cell(m.runs[rid], lesson, verdict, {"en": f[4], "zh": f[5]},
                                            [_regex(p, name, errors) for p in patterns])
        else:
            bad(f"unknown record '{record}'")

    for tool in m.tools.values():
        if not tool.runs:
            bad(f"tool {tool.id} has no run")
        # One label holds every run of a row, so they differ only in what it names.
        first = tool.runs[0] if tool.runs else None
        for other in tool.runs[1:]:
            if (first.levels, first.env, first.launcher_name()) != \
                    (other.levels, other.env, other.launcher_name()):
                bad(f"runs {first.id} and {other.id} of tool {tool.id} differ in levels, "
                    "environment or launcher")
    for run in m.runs:
        for lesson in m.lessons:
            if (run, lesson) not in m.cells:
                bad(f"no cell for {run} on {lesson}")
    if errors:
        raise Refused(errors)
    return the_map


def load(root=ROOT):
    root = Path(root)
    return read_map((root / DATA).read_text(encoding="utf-8"),
                    (root / WARNINGS).read_text(encoding="utf-8"))


# ---- the tables ----

def shown(words, warnings):
    """A run's arguments as a learner types them: the project's warnings spelled
    out, and a word with a wildcard quoted for the shell after its '='."""
    out = []
    for word in words.replace("@warnings", warnings).split():
        if "*" in word or "?" in word:
            k = word.find("=") + 1
            word = f"{word[:k]}'{word[k:]}'"
        out.append(word)
    return " ".join(out)


def minus(a, b):
    """The words of a that b lacks, in a's order."""
    have = set(b.split())
    return " ".join(w for w in a.split() if w not in have)


def run_name(run, lang):
    name = f"{run.program} {run.version}"
    return name if run.launcher == "-" else run.launcher + WORDS[lang]["with"] + name


def label(m, tool, lang):
    """A row's label: the tool, the command its runs share, the optimisation
    levels, how the program is run, and what each later run adds or drops."""
    w = WORDS[lang]
    first = tool.runs[0]
    # Where the runs' compilers differ, the command names the C++ compiler as Unix does.
    same = all(run.program == first.program for run in tool.runs)
    out = tool.name[lang] + ("，" if lang == "zh" else ", ")
    out += f"`{first.program if same else 'c++'} {shown(first.args, m.warnings)}`"
    if first.levels != "-":
        out += w["at"].format(w["and"].join(f"`{level}`" for level in first.levels.split()))
    if tool.kind.shape == "run":
        command = (f"{first.env} " if first.env != "-" else "") + \
            (f"{first.launcher_name()} " if first.launcher != "-" else "") + "./a.out"
        out += w["run as"].format(command)
    for run in tool.runs[1:]:
        added, dropped = minus(run.args, first.args), minus(first.args, run.args)
        if added:
            out += w["adds"].format(run_name(run, lang), shown(added, m.warnings))
        if dropped:
            out += w["drops"].format(run_name(run, lang), shown(dropped, m.warnings))
    versions = w["comma"].join(run_name(run, lang) for run in tool.runs)
    return out + ("（" if lang == "zh" else " (") + versions + ("）" if lang == "zh" else ")")


def cell_text(cell, lang):
    """A cell's words in the page's language: its verdict, and what the tool said."""
    word = WORDS[lang][cell.verdict]
    text = cell.text[lang]
    return word if text == "-" else word + WORDS[lang]["colon"] + text


def row_cell(m, tool, lesson, lang):
    """A tool's cell on a lesson: one text where all its runs agree, and
    otherwise each text with the runs that gave it."""
    w = WORDS[lang]
    said = {}  # text: the runs that gave it, in order
    for run in tool.runs:
        said.setdefault(cell_text(m.cells[run.id, lesson], lang), []).append(run_name(run, lang))
    if len(said) == 1:
        return next(iter(said))
    return w["semi"].join(text + w["open"] + w["comma"].join(who) + w["shut"]
                          for text, who in said.items())


def table(m, lang):
    """The lines of a page's table."""
    header = WORDS[lang]["tool"] + "".join(f" {h[lang]} |" for h in m.lessons.values())
    lines = [header, "|---|" + "---|" * len(m.lessons)]
    for group, name in m.groups.items():
        lines.append(f"| **{name[lang]}** |" + " |" * len(m.lessons))
        for tool in m.tools.values():
            if tool.group == group:
                lines.append(f"| {label(m, tool, lang)} |"
                             + "".join(f" {row_cell(m, tool, lesson, lang)} |" for lesson in m.lessons))
    return lines


def find_table(page_lines, header, page):
    """Where the page's table starts and ends: the block of table lines that
    starts at its header, which the page holds once."""
    at = [i for i, line in enumerate(page_lines) if line == header]
    if len(at) != 1:
        raise Refused([f"{page} holds the table's header line {len(at)} times, not once:", header])
    end = at[0]
    while end < len(page_lines) and page_lines[end].startswith("|"):
        end += 1
    return at[0], end


def check_page(m, page, text, lang):
    """What is wrong with a page's table, as lines to print; none when the
    page holds, line for line, the table the map makes."""
    want = table(m, lang)
    lines = text.split("\n")
    try:
        start, end = find_table(lines, want[0], page)
    except Refused as refused:
        return ["FAILED: " + refused.errors[0]] + refused.errors[1:]
    have = lines[start:end]
    said = []
    for n, line in enumerate(have):
        if n >= len(want):
            said += [f"FAILED: {page}: a row more than {DATA} makes:", f"< {line}"]
        elif line != want[n]:
            said += [f"FAILED: {page}: a row is not the one {DATA} makes:", f"< {line}", f"> {want[n]}"]
    for line in want[len(have):]:
        said += [f"FAILED: {page}: a row missing:", f"> {line}"]
    if said:
        said += [f"It should read (tools/detect.py table {lang}):"] + want
    return said


def update_page(m, text, lang, page):
    """The page with its table replaced by the one the map makes."""
    lines = text.split("\n")
    start, end = find_table(lines, table(m, lang)[0], page)
    return "\n".join(lines[:start] + table(m, lang) + lines[end:])


# ---- the tools ----

def tool_env(keep_locale=False):
    """The environment each tool runs in: the C locale, so that its words do
    not depend on the machine's language, and no sanitizer options of the
    caller's."""
    env = {k: v for k, v in os.environ.items() if k not in SANITIZER_OPTIONS}
    if not keep_locale:
        env["LC_ALL"] = "C"
    return env


def version_of(program, env):
    """The version a program reports: the first N.N of its --version."""
    try:
        said = subprocess.run([program, "--version"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60,
                              check=False).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError):
        return ""
    found = re.search(r"[0-9]+\.[0-9]+", said)
    return found.group() if found else ""


class Missing(Exception):
    """A tool that is not installed at the version a run names."""


def find_program(name, version, env):
    """NAME-VERSION or NAME, whichever is at that version (g++ is 14 on Debian
    13). A version of one number is a major version."""
    seen = []
    for candidate in (f"{name}-{version}", name):
        path = shutil.which(candidate, path=env.get("PATH", os.defpath))
        if path is None:
            continue
        have = version_of(path, env)
        if have == version or ("." not in version and have.split(".")[0] == version):
            return path
        seen.append(f"{candidate} is {have or 'of no version it will say'}")
    raise Missing(f"{name} {version} is not installed" + (f" ({', '.join(seen)})" if seen else ""))


def find_needs(run, env):
    """The paths of the run's program and launcher, or Missing."""
    return {role: find_program(name, version, env) for role, name, version in run.needs()}


@dataclass
class Step:
    argv: list
    env: list = field(default_factory=list)  # NAME=VALUE pairs for this step only
    writes: str = ""  # the file the step must write, if any
    level: str = None  # the optimisation level it builds at
    number: int = 0  # a build's or check's number; 0 for the program's run


def steps(m, cell, program, launcher, source):
    """The commands of a cell, in order: the tool at each level (a check), or
    the build, then the program under its launcher and environment (a run)."""
    run, kind = cell.run, cell.run.tool.kind
    writes = "a.out" if kind.shape == "run" else "" if kind.writes == "-" else cell.lesson + kind.writes
    words = [source if w == "lesson.cpp" else w
             for w in run.args.replace("@warnings", m.warnings).split()]
    out = [Step([program] + words + ([level] if level else []), writes=writes, level=level, number=n)
           for n, level in enumerate(run.level_list(), 1)]
    if kind.shape == "run":
        out.append(Step(([launcher] if launcher else []) + ["./a.out"], env=run.env_pairs()))
    return out


def script(m, cell, steps_, keep_locale=False):
    """The cell's commands as a POSIX sh script, as a learner would type them."""
    lines = [f"# {cell.run.id} on lessons/{cell.lesson}.cpp, as {DATA} says"]
    if not keep_locale:
        lines.append("export LC_ALL=C")
    lines.append("unset " + " ".join(SANITIZER_OPTIONS))
    for step in steps_:
        env = ["env"] + [f"{k}={v}" for k, v in step.env] if step.env else []
        lines.append(shlex.join(env + step.argv))
    return "\n".join(lines) + "\n"


@dataclass
class Result:
    """What a cell's commands did: each numbered step's (status, wrote its file),
    and the lines the tools and the program printed, with the program's exit
    status as the line 'exit status N'."""
    statuses: dict = field(default_factory=dict)
    wrote: dict = field(default_factory=dict)
    lines: list = field(default_factory=list)
    transcript: list = field(default_factory=list)


def _status(returncode):
    # As a shell says it: a signal N is 128 + N.
    return 128 - returncode if returncode < 0 else returncode


def run_steps(steps_, workdir, env):
    result = Result()
    for step in steps_:
        if step.number == 0 and not (workdir / "a.out").exists():
            result.transcript.append("detect: a.out not run: the build wrote none")
            continue
        if step.writes:
            (workdir / step.writes).unlink(missing_ok=True)
        result.transcript.append("$ " + shlex.join([f"{k}={v}" for k, v in step.env] + step.argv))
        try:
            done = subprocess.run(step.argv, cwd=workdir, env={**env, **dict(step.env)},
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, check=False)
            # Lines as the tools end them, with \n alone.
            said = done.stdout.decode("utf-8", "replace").removesuffix("\n").split("\n")
            said, status = [] if said == [""] else said, _status(done.returncode)
        except OSError as error:
            said, status = [f"detect: could not start {step.argv[0]}: {error}"], 127
        result.lines += said
        result.transcript += said
        if step.number == 0:
            result.lines.append(f"exit status {status}")
            result.transcript.append(f"exit status {status}")
            continue
        result.statuses[step.number] = status
        result.transcript.append(f"detect: step {step.number} status {status}")
        if step.writes:
            target = workdir / step.writes
            result.wrote[step.number] = target.is_file() and target.stat().st_size > 0
            at = f" at {step.level}" if step.level else ""
            result.transcript.append(f"detect: {'wrote' if result.wrote[step.number] else 'no'} "
                                     f"{step.writes}{at}")
    return result


def judge(cell, steps_, result):
    """What no longer holds of the cell, one line each; none when the output
    says what the cell says and every step ran to its end."""
    said = []
    kind = cell.run.tool.kind

    def matching(pattern):
        return [line for line in result.lines if pattern.search(line)]

    for step in steps_:
        if step.number == 0:
            continue
        if result.statuses.get(step.number) != 0:
            said.append(f"FAILED: step {step.number} did not end with status 0")
        if step.writes and not result.wrote.get(step.number):
            at = f" at {step.level}" if step.level else ""
            said.append(f"FAILED: the tool wrote no {step.writes}{at}")
    if cell.verdict != "silent":
        for pattern in cell.patterns:
            if not matching(pattern):
                said.append(f"FAILED: the output no longer matches /{pattern.pattern}/")
        if cell.verdict == "misleading" and matching(FAULT_WORDS):
            said.append(f"FAILED: the tool now names the fault (/{FAULT_WORDS.pattern}/):")
            said += ["    " + line for line in matching(FAULT_WORDS)]
    else:
        if matching(kind.quiet):
            said.append(f"FAILED: the tool reports something (/{kind.quiet.pattern}/):")
            said += ["    " + line for line in matching(kind.quiet)]
        for proof in kind.proofs:
            if not matching(proof):
                said.append("FAILED: the tool did not run to its end: "
                            f"no /{proof.pattern}/ in its output")
    if said:
        said += ["The tool no longer says what the lessons' page's table says "
                 f"({cell.verdict}): update the",
                 f"cell {cell.run.id} / {cell.lesson} in {DATA}, then the tables "
                 "(tools/detect.py update-readme)."]
    return said


def missing(what):
    """A tool not installed: a skip, or a failure where every tool is required."""
    if os.environ.get("ESCAPE_DETECT_REQUIRE") == "1":
        print(f"FAILED: {what}, and ESCAPE_DETECT_REQUIRE=1 needs every tool", file=sys.stderr)
        return 1
    print(f"SKIP: {what}", file=sys.stderr)
    return SKIP


def run_cell(m, run_id, lesson, workdir, keep_locale=False, root=ROOT):
    cell = m.cell(run_id, lesson)
    env = tool_env(keep_locale)
    try:
        found = find_needs(cell.run, env)
    except Missing as what:
        return missing(str(what))
    workdir = Path(workdir).resolve()
    workdir.mkdir(parents=True, exist_ok=True)
    source = str(Path(root).resolve() / "lessons" / f"{lesson}.cpp")
    steps_ = steps(m, cell, found["program"], found.get("launcher"), source)
    (workdir / "cell.sh").write_text(script(m, cell, steps_, keep_locale), encoding="utf-8")
    result = run_steps(steps_, workdir, env)
    (workdir / "output.txt").write_text("\n".join(result.transcript) + "\n", encoding="utf-8")
    tools = found["program"] + (f" and {found['launcher']}" if "launcher" in found else "")
    print(f"--- {run_id} ({tools}) on lessons/{lesson}.cpp (commands in {workdir}/cell.sh)")
    print("\n".join(result.transcript))
    print("---")
    said = judge(cell, steps_, result)
    if said:
        print("\n".join(said))
        return 1
    print(f"as the table says: {cell.verdict}")
    return 0


def command(m, run_id, lesson):
    """What a cell runs, with the tools found here, or their names where not."""
    cell = m.cell(run_id, lesson)
    env = tool_env()
    names = {}
    notes = []
    for role, name, version in cell.run.needs():
        try:
            names[role] = os.path.basename(find_program(name, version, env))
        except Missing as what:
            names[role] = name
            notes.append(f"# here {what}: the command names {name}")
    steps_ = steps(m, cell, names["program"], names.get("launcher"), f"lessons/{lesson}.cpp")
    return "\n".join(notes + [script(m, cell, steps_).rstrip("\n")]) + "\n"


def this_fix(m, workdir, root=ROOT):
    """Of the two explicit captures g++'s note offers for [=], [=, this]
    silences the warning and keeps the bug, and [=, *this] fixes it, as the
    lessons' page says."""
    env = tool_env()
    try:
        cxx = find_program("g++", "12", env)
    except Missing as what:
        return missing(str(what))
    workdir = Path(workdir).resolve()
    workdir.mkdir(parents=True, exist_ok=True)
    lesson = (Path(root) / "lessons" / "this_capture.cpp").read_text(encoding="utf-8")
    for capture in ("this", "*this"):
        changed = lesson.replace("return [=] {", f"return [=, {capture}] {{")
        if changed == lesson:
            print("FAILED: lessons/this_capture.cpp has no 'return [=] {' to change")
            return 1
        (workdir / "explicit.cpp").write_text(changed, encoding="utf-8")
        built = subprocess.run([cxx, "-std=c++20", *m.warnings.split(), "-g", "-fsanitize=address",
                                "explicit.cpp", "-o", "explicit"], cwd=workdir, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, check=False)
        said = (built.stdout + built.stderr).decode("utf-8", "replace")
        if said or built.returncode != 0:
            print(said, end="")
            print(f"FAILED: g++ now warns of [=, {capture}], or does not build it "
                  f"(status {built.returncode})")
            return 1
        ran = subprocess.run(["./explicit"], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        output = ran.stdout.decode("utf-8", "replace")
        if capture == "this":
            if "ERROR: AddressSanitizer: heap-use-after-free" not in output:
                print(output, end="")
                print("FAILED: with [=, this] the closure no longer reads the freed record")
                return 1
        elif ran.returncode != 0 or "Name:Closure Person Age:30" not in output:
            print(output, end="")
            print("FAILED: with [=, *this] the closure does not print its own copy of the record")
            return 1
        print(f"[=, {capture}]: no warning, and the result the lessons' page gives")
    return 0


# ---- the command line ----

def main(argv=None, root=ROOT):
    parser = argparse.ArgumentParser(prog="tools/detect.py", description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    sub.add_parser("list", help="the cells: RUN LESSON WHERE, one a line")
    p = sub.add_parser("table", help="a page's table")
    p.add_argument("lang", nargs="?", default="en", choices=LANGS)
    for name, what in (("check-readme", "check that PAGE holds the table, line for line"),
                       ("update-readme", "put the table in place of PAGE's own")):
        p = sub.add_parser(name, help=what)
        p.add_argument("page")
        p.add_argument("lang", choices=LANGS)
    p = sub.add_parser("command", help="what a cell runs")
    p.add_argument("run")
    p.add_argument("lesson")
    p = sub.add_parser("cell", help="run a cell in DIR and judge what its tool says")
    p.add_argument("run")
    p.add_argument("lesson")
    p.add_argument("dir")
    p.add_argument("--keep-locale", action="store_true",
                   help="run the tools in the caller's locale, not LC_ALL=C (only to show "
                        "that a cell needs it)")
    p = sub.add_parser("this-fix", help="the two fixes g++'s note offers for [=], in DIR")
    p.add_argument("dir")
    args = parser.parse_args(argv)

    try:
        m = load(root)
        if args.mode == "list":
            for run in m.runs.values():
                for lesson in m.lessons:
                    print(run.id, lesson, run.where)
        elif args.mode == "table":
            print("\n".join(table(m, args.lang)))
        elif args.mode == "check-readme":
            said = check_page(m, args.page, Path(args.page).read_text(encoding="utf-8"), args.lang)
            if said:
                print("\n".join(said))
                return 1
            print(f"{args.page} holds the table of {DATA}, and no row more")
        elif args.mode == "update-readme":
            page = Path(args.page)
            text = page.read_text(encoding="utf-8")
            new = update_page(m, text, args.lang, args.page)
            if new != text:
                page.write_text(new, encoding="utf-8")
            print(f"{args.page}: {'table updated' if new != text else 'already holds the table'}")
        elif args.mode == "command":
            print(command(m, args.run, args.lesson), end="")
        elif args.mode == "cell":
            return run_cell(m, args.run, args.lesson, args.dir, args.keep_locale, root)
        elif args.mode == "this-fix":
            return this_fix(m, args.dir, root)
    except Refused as refused:
        for error in refused.errors:
            print(f"FAILED: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
