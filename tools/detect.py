#!/usr/bin/python3
"""What each tool says of each lesson: the tool map's one reader and runner.

lessons/detect.tsv holds the map; its comment says its records. This module
refuses a file that could not hold, prints the lessons' pages' tables from it
(or puts one in place of a page's, for tools/regen.py), lists the cells, and runs one cell: it finds
the cell's tool at its run's version, runs it on the lesson with LC_ALL=C, and
judges the output against the cell's verdict.

A program a cell runs reads memory it no longer owns, so what it prints or
what else a tool reports rests on what that memory holds: on the CPU, the C
library routines chosen for it, and the environment. So each program is run
under several layouts (LAYOUTS), and a cell holds only if its verdict holds in
every one: caught, the tool names the lesson's fault; misleading, it says
something else, always; not seen, it never names the fault, whatever else the
garbage makes it do.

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
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parents[1]
DATA = "lessons/detect.tsv"
WARNINGS = "cmake/warning_flags.txt"
LANGS = ("en", "zh")
SKIP = 77

# The records of the data and their fields, as its comment gives them. A field
# named after a record names one above it; [FIELD...] takes the rest of the line.
RECORDS = {
    "kind": "ID SHAPE WRITES QUIET FAULT [PROOF...]",
    "lesson": "NAME ENGLISH CHINESE",
    "group": "ID ENGLISH CHINESE",
    "tool": "ID GROUP KIND ENGLISH CHINESE",
    "run": "ID TOOL WHERE PROGRAM VERSION LAUNCHER LEVELS ENVIRONMENT ARGUMENTS",
    "cell": "RUN LESSON VERDICT ENGLISH CHINESE [PATTERN...]",
}
VERSION = r"[0-9]+(\.[0-9]+)?"
LEVEL = r"-O[0-3sg]"
# The fields that are not free text: what each must be, and what a refusal adds.
# Each but SHAPE and VERDICT may be - for none.
FORMS = {
    "SHAPE": (r"check|run", " (check or run)"),
    "WHERE": (r"host|root", " (host or root)"),
    "VERSION": (VERSION, ""),
    "LAUNCHER": (rf"-|[a-z+-]+ {VERSION}", " (NAME VERSION)"),
    "LEVELS": (rf"-|{LEVEL}( {LEVEL})*", ""),
    "ENVIRONMENT": (r"-|[A-Z_]+=[^ ']+( [A-Z_]+=[^ ']+)*", ""),
    "VERDICT": (r"caught|not-seen|misleading", " (caught, not-seen or misleading)"),
}
PATTERNS = ("QUIET", "FAULT", "PROOF", "PATTERN")

# Where a built program runs: each layout changes where its memory lies or which
# C library routines fill it, and none is a tool's doing. Each is (name, a
# function from the cell's environment to the program's).
PADDING = 65536
AVX512 = "-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD"


@dataclass
class Layout:
    name: str
    shell: str  # how cell.sh spells it: the words before the program's own NAME=VALUE pairs
    apply: object  # the caller's environment to the program's


LAYOUTS = (
    Layout("default", "", lambda env: env),
    # Only what the tools need: the stack starts higher.
    Layout("small environment", 'env -i PATH="$PATH" LC_ALL="$LC_ALL"',
           lambda env: {k: v for k, v in env.items() if k in ("PATH", "LC_ALL")}),
    Layout("large environment", f"env ESCAPE_LAYOUT_PADDING=\"$(printf %{PADDING}s '')\"",
           lambda env: {**env, "ESCAPE_LAYOUT_PADDING": " " * PADDING}),
    # Another CPU's routines: a memcpy or strlen that leaves other bytes behind.
    Layout("no AVX, AVX2 or ERMS", "env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX,-ERMS",
           lambda env: {**env, "GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-AVX,-ERMS"}),
    Layout("no AVX-512", f"env GLIBC_TUNABLES=glibc.cpu.hwcaps={AVX512}",
           lambda env: {**env, "GLIBC_TUNABLES": f"glibc.cpu.hwcaps={AVX512}"}),
)
# The options a sanitizer would take from the caller's environment.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

# Words of the pages, by language.
WORDS = {
    "en": {"comma": ", ", "with": " with ", "and": " and ", "at": ", at {}", "run as": ", run as `{}`",
           "adds": "; {} adds `{}`", "drops": "; {} drops `{}`", "open": " (", "shut": ")",
           "semi": "; ", "colon": ": ", "then": ", ", "tool": "| Tool |",
           "caught": "**caught**", "not-seen": "not seen", "misleading": "*misleading*"},
    "zh": {"comma": "、", "with": " 配 ", "and": " 和 ", "at": "，在 {} 下", "run as": "，运行 `{}`",
           "adds": "；{} 另加 `{}`", "drops": "；{} 去掉 `{}`", "open": "（", "shut": "）",
           "semi": "；", "colon": "：", "then": "，", "tool": "| 工具 |",
           "caught": "**检出**", "not-seen": "未发现", "misleading": "*误导*"},
}


class Refused(Exception):
    """The data, a page or a request that could not hold, with every reason."""

    def __init__(self, errors):
        super().__init__("\n".join(errors))
        self.errors = list(errors)


# ---- reading ----

def read_warnings(text):
    """The project's warnings: the one line of cmake/warning_flags.txt."""
    lines = [line for line in text.split("\n") if line and not line.startswith("#")]
    if len(lines) != 1:
        raise Refused([f"{WARNINGS}: {len(lines)} lines of warnings, not one"])
    if not re.fullmatch(r"-[^ ']*( -[^ ']+)*", lines[0]):
        raise Refused([f"{WARNINGS}: not a line of options"])
    return lines[0]


def _regex(text, where, bad):
    if text == "":
        bad(f"{where}: an empty pattern, which any output matches")
        return None
    try:
        return re.compile(text)
    except re.error as error:
        bad(f"{where}: /{text}/ is no regular expression ({error})")
        return None


def read_record(m, record, values, bad):
    """One record of the data, its fields named as RECORDS names them, - made
    empty and the records it names found; None where it names one not above it."""
    spec = RECORDS[record].split()
    fixed = [name for name in spec if not name.startswith("[")]
    # Known by its first field, a cell by its run's and its lesson's.
    key = " ".join(values[:2 if record == "cell" else 1])
    name = f"{record} {key}"
    if len(values) < len(fixed) or (len(values) > len(fixed) and spec == fixed):
        bad(f"{name}: wants {RECORDS[record]}")
        return None
    r = SimpleNamespace(key=key, name=name)
    placed = True
    for field_name, text in zip(fixed, values):
        what = field_name.lower()
        form, hint = FORMS.get(field_name, (None, ""))
        if form and not re.fullmatch(form, text):
            bad(f"{name}: {what} '{text}'{hint}")
        value = "" if text == "-" else text
        if what in RECORDS:
            value = getattr(m, what).get(text)
            if value is None:
                bad(f"{name}: no {what} {text}")
                placed = False
        elif field_name in PATTERNS:
            value = _regex(text, name, bad)
        setattr(r, what, value)
    if spec != fixed:
        # The rest, all patterns: a kind's proofs, a cell's patterns.
        rest = [_regex(text, name, bad) for text in values[len(fixed):]]
        setattr(r, spec[-1].strip("[.]").lower() + "s", rest)
    if "ENGLISH" in spec:
        r.text = {"en": r.english, "zh": r.chinese}
    if key in getattr(m, record):
        bad(f"{name} twice")
    return r if placed else None


def shared(run):
    """What the runs of a row share, since one label holds them all."""
    return run.levels, run.environment, run.launcher.partition(" ")[0]


def read_map(data_text, warnings_text):
    """The map of lessons/detect.tsv, or Refused with every reason it cannot hold.
    Its records are kept by kind, in order, under their keys: m.run["gcc12"],
    m.cell["gcc12 this_capture"]."""
    errors = []

    def bad(what):
        errors.append(f"{DATA}: {what}")

    try:
        warnings = read_warnings(warnings_text)
    except Refused as refused:
        errors += refused.errors
        warnings = ""
    m = SimpleNamespace(warnings=warnings, **{record: {} for record in RECORDS})
    for line in data_text.split("\n"):
        if line == "" or line.startswith("#"):
            continue
        record, *values = line.split("\t")
        if record not in RECORDS:
            bad(f"unknown record '{record}'")
            continue
        r = read_record(m, record, values, bad)
        if r is None:
            continue
        getattr(m, record)[r.key] = r
        if record == "tool":
            r.runs = []
        elif record == "run":
            if "'" in r.arguments or "lesson.cpp" not in r.arguments.split(" "):
                bad(f"{r.name}: arguments must name lesson.cpp and hold no quote")
            if r.tool.kind.shape == "run" and len(r.levels.split()) != 1:
                bad(f"{r.name}: a run is built at one level")
            r.tool.runs.append(r)
        elif record == "cell" and r.verdict == "not-seen" and r.patterns and not r.english:
            # A pattern is the evidence of what the tool did instead, said in the text.
            bad(f"{r.name}: not-seen with a pattern and no text that says it")
        elif record == "cell" and r.verdict != "not-seen" and not r.patterns:
            bad(f"{r.name}: {r.verdict} with no pattern, which nothing could fail")

    for tool in m.tool.values():
        if not tool.runs:
            bad(f"tool {tool.id} has no run")
        for other in tool.runs[1:]:
            if shared(tool.runs[0]) != shared(other):
                bad(f"runs {tool.runs[0].id} and {other.id} of tool {tool.id} differ in levels, "
                    "environment or launcher")
    for run in m.run:
        for lesson in m.lesson:
            if f"{run} {lesson}" not in m.cell:
                bad(f"no cell for {run} on {lesson}")
    if errors:
        raise Refused(errors)
    return m


def load(root=ROOT):
    root = Path(root)
    return read_map((root / DATA).read_text(encoding="utf-8"),
                    (root / WARNINGS).read_text(encoding="utf-8"))


def cell_of(m, run, lesson):
    try:
        return m.cell[f"{run} {lesson}"]
    except KeyError:
        raise Refused([f"{DATA} has no cell for {run} on {lesson}"]) from None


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
    return run.launcher + WORDS[lang]["with"] + name if run.launcher else name


def label(m, tool, lang):
    """A row's label: the tool, the command its runs share, the optimisation
    levels, how the program is run, and what each later run adds or drops."""
    w = WORDS[lang]
    first = tool.runs[0]
    # Where the runs' compilers differ, the command names the C++ compiler as Unix does.
    same = all(run.program == first.program for run in tool.runs)
    command = f"{first.program if same else 'c++'} {shown(first.arguments, m.warnings)}"
    out = f"{tool.text[lang]}{w['then']}`{command}`"
    if first.levels:
        out += w["at"].format(w["and"].join(f"`{level}`" for level in first.levels.split()))
    if tool.kind.shape == "run":
        words = (first.environment, first.launcher.partition(" ")[0], "./a.out")
        out += w["run as"].format(" ".join(word for word in words if word))
    for run in tool.runs[1:]:
        added, dropped = minus(run.arguments, first.arguments), minus(first.arguments, run.arguments)
        if added:
            out += w["adds"].format(run_name(run, lang), shown(added, m.warnings))
        if dropped:
            out += w["drops"].format(run_name(run, lang), shown(dropped, m.warnings))
    return out + w["open"] + w["comma"].join(run_name(run, lang) for run in tool.runs) + w["shut"]


def cell_text(cell, lang):
    """A cell's words in the page's language: its verdict, and what the tool said."""
    word = WORDS[lang][cell.verdict]
    return word + WORDS[lang]["colon"] + cell.text[lang] if cell.text[lang] else word


def row_cell(m, tool, lesson, lang):
    """A tool's cell on a lesson: one text where all its runs agree, and
    otherwise each text with the runs that gave it."""
    w = WORDS[lang]
    said = {}  # text: the runs that gave it, in order
    for run in tool.runs:
        said.setdefault(cell_text(m.cell[f"{run.id} {lesson}"], lang), []).append(run_name(run, lang))
    if len(said) == 1:
        return next(iter(said))
    return w["semi"].join(text + w["open"] + w["comma"].join(who) + w["shut"]
                          for text, who in said.items())


def table(m, lang):
    """The lines of a page's table."""
    header = WORDS[lang]["tool"] + "".join(f" {lesson.text[lang]} |" for lesson in m.lesson.values())
    lines = [header, "|---|" + "---|" * len(m.lesson)]
    for group in m.group.values():
        lines.append(f"| **{group.text[lang]}** |" + " |" * len(m.lesson))
        for tool in m.tool.values():
            if tool.group is group:
                lines.append(f"| {label(m, tool, lang)} |"
                             + "".join(f" {row_cell(m, tool, lesson, lang)} |" for lesson in m.lesson))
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


def needs(run):
    """The programs a cell finds, by role: (name, version)."""
    wanted = {"program": (run.program, run.version)}
    if run.launcher:
        wanted["launcher"] = tuple(run.launcher.split())
    return wanted


@dataclass
class Step:
    argv: list
    env: list = field(default_factory=list)  # NAME=VALUE pairs for this step only
    writes: str = ""  # the file the step must write, if any
    level: str = None  # the optimisation level it builds at
    built: bool = False  # the program's run, of what the steps before built


def steps(m, cell, program, launcher, source):
    """The commands of a cell, in order: the tool at each level (a check), or
    the build, then the program under its launcher and environment (a run)."""
    run, kind = cell.run, cell.run.tool.kind
    builds = kind.shape == "run"
    writes = "a.out" if builds else kind.writes and cell.lesson.name + kind.writes
    words = [source if w == "lesson.cpp" else w
             for w in run.arguments.replace("@warnings", m.warnings).split()]
    out = [Step([program] + words + ([level] if level else []), writes=writes, level=level)
           for level in run.levels.split() or [None]]
    if builds:
        env = [pair.split("=", 1) for pair in run.environment.split()]
        out.append(Step(([launcher] if launcher else []) + ["./a.out"], env=env, built=True))
    return out


def script(cell, steps_, keep_locale=False):
    """The cell's commands as a POSIX sh script, as a learner would type them,
    the program once in each layout."""
    lines = [f"# {cell.run.id} on lessons/{cell.lesson.name}.cpp, as {DATA} says"]
    if not keep_locale:
        lines.append("export LC_ALL=C")
    lines.append("unset " + " ".join(SANITIZER_OPTIONS))
    for step in steps_:
        pairs = [f"{k}={v}" for k, v in step.env]
        for layout in LAYOUTS if step.built else [Layout("", "", None)]:
            if layout.name:
                lines.append(f"# layout: {layout.name}")
            words = layout.shell or ("env" if pairs else "")
            lines.append(" ".join(w for w in (words, shlex.join(pairs + step.argv)) if w))
    return "\n".join(lines) + "\n"


def execute(argv, workdir, env):
    """What a command printed, as lines, and its status as a shell says it."""
    try:
        done = subprocess.run(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    except OSError as error:
        return [f"detect: could not start {argv[0]}: {error}"], 127
    # Lines as the tools end them, with \n alone.
    said = done.stdout.decode("utf-8", "replace").removesuffix("\n").split("\n")
    # A signal N is 128 + N.
    return ([] if said == [""] else said), (done.returncode if done.returncode >= 0
                                            else 128 - done.returncode)


def run_steps(steps_, workdir, env):
    """Runs a cell's commands: what the tools printed, as the lines of each
    layout the program ran in (a check's under the one name "-"), the program's
    exit status as the line 'exit status N'; the transcript; and the steps
    that did not run to their end, one line each."""
    lines, by_layout, transcript, failed = [], {}, [], []
    for number, step in enumerate(steps_, 1):
        if step.built and not (workdir / "a.out").exists():
            transcript.append("detect: a.out not run: the build wrote none")
            continue
        if step.built:
            for layout in LAYOUTS:
                transcript.append(f"$ {shlex.join([f'{k}={v}' for k, v in step.env] + step.argv)}"
                                  f"   (layout: {layout.name})")
                said, status = execute(step.argv, workdir, {**layout.apply(env), **dict(step.env)})
                said.append(f"exit status {status}")
                by_layout[layout.name] = lines + said
                transcript += said
            continue
        if step.writes:
            (workdir / step.writes).unlink(missing_ok=True)
        transcript.append("$ " + shlex.join([f"{k}={v}" for k, v in step.env] + step.argv))
        said, status = execute(step.argv, workdir, {**env, **dict(step.env)})
        lines += said
        transcript += said
        transcript.append(f"detect: step {number} status {status}")
        if status != 0:
            failed.append(f"FAILED: step {number} did not end with status 0")
        if step.writes:
            target = workdir / step.writes
            wrote = target.is_file() and target.stat().st_size > 0
            at = f" at {step.level}" if step.level else ""
            transcript.append(f"detect: {'wrote' if wrote else 'no'} {step.writes}{at}")
            if not wrote:
                failed.append(f"FAILED: the tool wrote no {step.writes}{at}")
    return by_layout or {"-": lines}, transcript, failed


def first_match(pattern, lines):
    """The first line the pattern matches, cut to what a line of a report can hold."""
    line = next((line for line in lines if pattern.search(line)), None)
    return None if line is None else (line if len(line) <= 120 else line[:117] + "...")


def problems(cell, lines):
    """What does not hold of the cell in one layout's output, one line each."""
    kind, said = cell.run.tool.kind, []
    for pattern in cell.patterns:
        if first_match(pattern, lines) is None:
            said.append(f"the output does not match /{pattern.pattern}/")
    named = first_match(kind.fault, lines)
    if cell.verdict != "caught" and named is not None:
        said.append(f"the tool names the fault (/{kind.fault.pattern}/): {named}")
    if cell.verdict == "not-seen":
        # A text says what else the tool did; with none, it did nothing else.
        other = first_match(kind.quiet, lines)
        if not cell.english and other is not None:
            said.append(f"the tool reports something (/{kind.quiet.pattern}/): {other}")
        for proof in kind.proofs:
            if first_match(proof, lines) is None:
                said.append(f"the tool did not run to its end: no /{proof.pattern}/ in its output")
    return said


def outcome(cell, lines):
    """What a tool did in one layout, in a few words, with the lines its cell's
    patterns found there."""
    kind = cell.run.tool.kind
    named, other = first_match(kind.fault, lines), first_match(kind.quiet, lines)
    what = [f"named the fault: {named}" if named else
            f"reported something else: {other}" if other else "reported nothing"]
    what += [line for line in (first_match(p, lines) for p in cell.patterns)
             if line and line not in (named, other) and not line.startswith("exit status ")]
    what += [line for line in reversed(lines) if line.startswith("exit status ")][:1]
    return "; ".join(part.strip() for part in what)


def judge(cell, by_layout, failed):
    """What no longer holds of the cell, one line each; none when every step ran
    to its end (failed is empty) and the output of every layout says what the
    cell says."""
    said = list(failed)
    wrong = {name: problems(cell, lines) for name, lines in by_layout.items()}
    several = len(by_layout) > 1
    for name, what in wrong.items():
        said += [f"FAILED: {line}" + (f" (layout: {name})" if several else "") for line in what]
    if said:
        said += ["The tool no longer says what the lessons' page's table says "
                 f"({cell.verdict}){' in every layout' if several else ''}: update the",
                 f"cell {cell.run.id} / {cell.lesson.name} in {DATA}, then the tables "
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
    cell = cell_of(m, run_id, lesson)
    env = tool_env(keep_locale)
    try:
        found = {role: find_program(*wanted, env) for role, wanted in needs(cell.run).items()}
    except Missing as what:
        return missing(str(what))
    workdir = Path(workdir).resolve()
    workdir.mkdir(parents=True, exist_ok=True)
    source = str(Path(root).resolve() / "lessons" / f"{lesson}.cpp")
    steps_ = steps(m, cell, found["program"], found.get("launcher"), source)
    (workdir / "cell.sh").write_text(script(cell, steps_, keep_locale), encoding="utf-8")
    by_layout, transcript, failed = run_steps(steps_, workdir, env)
    (workdir / "output.txt").write_text("\n".join(transcript) + "\n", encoding="utf-8")
    print(f"--- {run_id} ({' and '.join(found.values())}) on lessons/{lesson}.cpp "
          f"(commands in {workdir}/cell.sh)")
    print("\n".join(transcript))
    print("---")
    if len(by_layout) > 1:
        print("What the tool did in each layout:")
        print("\n".join(f"    {name}: {outcome(cell, lines)}" for name, lines in by_layout.items()))
    said = judge(cell, by_layout, failed)
    if said:
        print("\n".join(said))
        return 1
    print(f"as the table says: {cell.verdict.replace('-', ' ')}" + (f", in all {len(by_layout)} layouts"
                                                    if len(by_layout) > 1 else ""))
    return 0


def command(m, run_id, lesson):
    """What a cell runs, with the tools found here, or their names where not."""
    cell = cell_of(m, run_id, lesson)
    env = tool_env()
    names = {}
    notes = []
    for role, (name, version) in needs(cell.run).items():
        try:
            names[role] = os.path.basename(find_program(name, version, env))
        except Missing as what:
            names[role] = name
            notes.append(f"# here {what}: the command names {name}")
    steps_ = steps(m, cell, names["program"], names.get("launcher"), f"lessons/{lesson}.cpp")
    return "\n".join(notes + [script(cell, steps_).rstrip("\n")]) + "\n"


# ---- the command line ----

def main(argv=None, root=ROOT):
    parser = argparse.ArgumentParser(prog="tools/detect.py", description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="mode", required=True)

    def mode(name, what, *positional):
        p = sub.add_parser(name, help=what)
        for arg in positional:
            p.add_argument(arg, **({"choices": LANGS} if arg == "lang" else {}))
        return p

    mode("list", "the cells: RUN LESSON WHERE, one a line")
    mode("table", "a page's table").add_argument("lang", nargs="?", default="en", choices=LANGS)
    mode("update-readme", "put the table in place of PAGE's own", "page", "lang")
    mode("command", "what a cell runs", "run", "lesson")
    mode("cell", "run a cell in DIR and judge what its tool says", "run", "lesson", "dir").add_argument(
        "--keep-locale", action="store_true",
        help="run the tools in the caller's locale, not LC_ALL=C (only to show that a cell needs it)")
    args = parser.parse_args(argv)

    try:
        m = load(root)
        if args.mode == "list":
            for run in m.run.values():
                for lesson in m.lesson:
                    print(run.id, lesson, run.where)
        elif args.mode == "table":
            print("\n".join(table(m, args.lang)))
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
    except Refused as refused:
        for error in refused.errors:
            print(f"FAILED: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
