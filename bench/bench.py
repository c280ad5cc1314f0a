#!/usr/bin/python3
"""The start-up benchmark: what starting the program costs, against two floors in plain C.

Usage: bench/bench.py startup [ROUNDS]       the start-up table (ROUNDS of wall time, default 20)
       bench/bench.py first-run [ROUNDS]     the first run's wait (default 3 rounds)
       bench/bench.py check-tracer [DIR]     checks bench/peak_rss.c, built into DIR
                                             (default build-bench)

It works from the repository's root wherever it is started. It reports only: it fails when a
tool is missing or a measurement cannot be taken, never on a figure. bench/README.md says what
each figure is and how it is taken.
"""

import argparse
import csv
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = Path("build-bench")


class Refused(Exception):
    """A measurement that cannot be taken; the run ends with the message and status 1."""


def run(command, **options):
    return subprocess.run(command, text=True, **options)


def checked(command, what=None, **options):
    """Runs command, its output captured; a failure is refused with its standard error."""
    done = run(command, capture_output=True, **options)
    if done.returncode != 0:
        raise Refused(f"{done.stderr.rstrip()}\nbench: failed: {what or ' '.join(map(str, command))}")
    return done.stdout


def need(tools):
    """Refuses the run if a tool is missing, naming the Debian packages (tools maps each to its own)."""
    missing = [package for tool, package in tools.items() if shutil.which(tool) is None]
    if missing:
        raise Refused(f"bench: missing tools; install the Debian packages: {' '.join(missing)}")


# The start-up table.


def proven(cache, entry):
    """A cache entry's items, with CMake's LINKER: prefix as the compiler driver takes it."""
    found = re.search(rf"^{entry}:INTERNAL=(.*)$", cache, re.MULTILINE)
    if found is None:
        raise Refused(f"bench: {OUT}/CMakeCache.txt holds no proven options ({entry})")
    return [re.sub(r"^LINKER:", "-Wl,", item) for item in found.group(1).split(";") if item]


def linkage(program):
    def has(option, text):
        return text in checked(["readelf", option, program])
    if has("-lW", " INTERP "):
        return "dynamically linked"
    if has("-dW", "(RELR)"):
        return "static PIE, packed relative relocations"
    if has("-hW", "DYN"):
        return "static PIE"
    return "static"


def fresh_copy(built, into):
    """A copy of built, written in one pass, as an installed program is.

    Most of a process's resident pages are pages of its files that it never touched: at a
    fault the kernel maps the cached pages around it, as many as the page cache's folios there
    hold, and their sizes follow how the file was written. The linker writes in pieces,
    differently each time: the peak of the files as linked moved by up to 7 % from run to run,
    while a copy's repeats."""
    copy = into / built.name
    copy.unlink(missing_ok=True)
    # Copied in the kernel, as cp does it, so that the figures stay those that cp's copies
    # gave: a copy made by one write() of the whole file peaked at 804 KiB, not 840.
    with open(built, "rb") as source, open(copy, "wb") as target:
        while os.copy_file_range(source.fileno(), target.fileno(), 1 << 30):
            pass
    shutil.copymode(built, copy)
    return copy


def instructions(program):
    """Instructions retired by the whole process, loader and both threads included.

    Whether the main thread finds the task already ended when it joins it moves a count by
    about a hundred instructions, so the figure is the median of five runs."""
    counts = []
    for _ in range(5):
        done = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        count = re.search(r"Collected : (\d+)$", done.stderr, re.MULTILINE)
        if done.returncode != 0 or count is None:
            raise Refused(f"{done.stderr.rstrip()}\nbench: callgrind gave no count for {program}")
        counts.append(int(count.group(1)))
    return statistics.median(counts)


def peak_kib(tracer, program, name, notes):
    """Peak resident KiB, read exactly (see peak_rss.c); it repeats, which five runs after a
    first one that warms the page cache show."""
    figures = []
    for _ in range(6):
        done = run([tracer, program], capture_output=True)
        if done.returncode != 0 or not re.fullmatch(r"[1-9][0-9]*\n", done.stdout):
            raise Refused(f"{done.stderr.rstrip()}\nbench: peak_rss gave no figure for {program} "
                          f"(status {done.returncode}, printed {done.stdout!r})")
        figures.append(int(done.stdout))
    figures = figures[1:]
    if len(set(figures)) > 1:
        notes.append(f"Peak memory of {name} varied over five runs: {' '.join(map(str, figures))}.")
    return statistics.median(figures)


# The order of the three in each round: every order, each rotation followed by its reverse, so
# that every program sees the same drift of a busy machine, and in any two rounds in a row each
# program's places add up alike.
ORDERS = [(0, 1, 2), (2, 1, 0), (1, 2, 0), (0, 2, 1), (2, 0, 1), (1, 0, 2)]


def wall_rounds(commands, rounds, into):
    """Per round, the median seconds of each program over 100 runs, from hyperfine."""
    names = list(commands)
    medians = []
    for round_ in range(rounds):
        arguments = []
        for index in ORDERS[round_ % len(ORDERS)]:
            arguments += ["-n", names[index], str(commands[names[index]])]
        checked(["hyperfine", "-N", "--warmup", "20", "--runs", "100", "--style", "none",
                 "--export-csv", into / "wall.csv", *arguments], "hyperfine")
        with open(into / "wall.csv", newline="") as f:
            median = {row["command"]: float(row["median"]) for row in csv.DictReader(f)}
        medians.append([median[name] for name in names])
    return medians


def against(ratio, goal):
    """A ratio's two cells: shown to two decimals, judged unrounded. A goal of 1.20 against a
    floor of 51,595 instructions is missed at 61,915, not only once the rounded ratio reads
    1.21, some 260 instructions later."""
    if goal is None:
        return f"{ratio:<11.2f} | {'':6}"
    verdict = "met" if ratio <= goal + 1e-9 else "MISSED"
    return f"{f'{ratio:.2f} {verdict}':<11} | ≤ {goal:.2f}"


def row(measure, figures, goals, ratios):
    return (f"| {measure:<20} | {figures[0]:>14} | {figures[1]:>13} | {figures[2]:>12} | "
            f"{against(ratios[0], goals[0])} | {against(ratios[1], goals[1])} |")


def startup(rounds):
    need({"cmake": "cmake", "cc": "gcc", "readelf": "binutils", "valgrind": "valgrind",
          "hyperfine": "hyperfine"})

    # The README's release build.
    checked(["cmake", "-S", ".", "-B", OUT, "-DBUILD_TESTING=OFF"])
    checked(["cmake", "--build", OUT, "-j2"])

    # The dynamic floor is built as C programs usually are. The static floor is linked and
    # hardened as the release program was here, with the options that configuring proved and
    # chose, read from the build's cache (on Debian 12 a static PIE with packed relative
    # relocations; where the build chose another form, that one), so that the two differ only
    # in their code. The C++ library's assertion macros are left out: they mean nothing to C.
    cache = (OUT / "CMakeCache.txt").read_text(encoding="utf-8")
    compile_options = proven(cache, "ESCAPE_PROVEN_HARDENING_COMPILE")
    link_options = proven(cache, "ESCAPE_PROVEN_LINK") + proven(cache, "ESCAPE_PROVEN_HARDENING_LINK")
    print("static floor: cc -O2 -pthread", *compile_options, *link_options, flush=True)
    checked(["cc", "-O2", "-pthread", "-o", OUT / "floor-dynamic", "bench/floor.c"])
    checked(["cc", "-O2", "-pthread", *compile_options, "-o", OUT / "floor-static", "bench/floor.c",
             *link_options])
    measured = OUT / "measured"
    measured.mkdir(exist_ok=True)
    programs = {"program": fresh_copy(OUT / "escape" / "closure_escape", measured),
                "dynamic": fresh_copy(OUT / "floor-dynamic", measured),
                "static": fresh_copy(OUT / "floor-static", measured)}

    # The memory tracer is only worth its figures if it passes its own checks.
    failures = check_tracer(OUT)
    (OUT / "peak_rss_check.log").write_text("".join(f"{f}\n" for f in failures), encoding="utf-8")
    if failures:
        raise Refused("\n".join(failures) + "\nbench: peak_rss failed its checks; no figures")
    tracer = OUT / "peak_rss"

    linked = {name: linkage(program) for name, program in programs.items()}
    if linked["program"] != linked["static"]:
        raise Refused(f"bench: the static floor is {linked['static']}, the program {linked['program']}")

    insn = [instructions(program) for program in programs.values()]
    notes = []
    peak = [peak_kib(tracer, program, name, notes) for name, program in
            zip(("closure_escape", "the dynamic floor", "the static floor"), programs.values())]
    # Per round: the three medians, then the program's ratio to each floor; a figure is the
    # median over the rounds, and the ratios are the medians of the rounds' ratios.
    rows = [[*medians, medians[0] / medians[1], medians[0] / medians[2]]
            for medians in wall_rounds(programs, rounds, OUT)]
    wall = [statistics.median(column) for column in zip(*rows)]

    def spread(column):
        return f"{min(r[column] for r in rows):.2f}-{max(r[column] for r in rows):.2f}"

    print(f"closure_escape: {linked['program']}; C floors: {linked['dynamic']}, {linked['static']}")
    print()
    print("| measure              | closure_escape | dynamic floor | static floor | × dynamic   | goal   "
          "| × static    | goal   |")
    print("|----------------------|---------------:|--------------:|-------------:|-------------|--------"
          "|-------------|--------|")
    print(row("instructions retired", insn, (0.50, 1.20), (insn[0] / insn[1], insn[0] / insn[2])))
    print(row("peak resident KiB", peak, (0.65, 1.20), (peak[0] / peak[1], peak[0] / peak[2])))
    print(row("median wall ms", [f"{s * 1000:.3f}" for s in wall[:3]], (0.92, None), wall[3:]))
    print()
    print(f"Wall time: {rounds} rounds of 100 runs each; the round ratios ran {spread(3)} against the "
          f"dynamic floor and {spread(4)} against the static one.")
    for note in notes:
        print(note)


# The tracer's own check.

def traced(tracer, *arguments):
    """The tracer's status (128 + a signal's number when one ended it, as a shell gives it),
    standard output and standard error."""
    try:
        done = run([tracer, *map(str, arguments)], capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return 124, "", "timed out"
    return (128 - done.returncode if done.returncode < 0 else done.returncode), done.stdout, done.stderr


def check_tracer(out):
    """Checks peak_rss against programs whose peak and behaviour are known (peak_rss_fixture.c);
    returns the failures, none when it passes."""
    need({"cc": "gcc"})
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for command in (["cc", "-O2", "-Wall", "-Wextra", "-o", out / "peak_rss", "bench/peak_rss.c"],
                    ["cc", "-O2", "-pthread", "-Wall", "-Wextra", "-o", out / "peak_rss_fixture",
                     "bench/peak_rss_fixture.c"]):
        done = run(command, capture_output=True)
        if done.returncode != 0:
            return [f"{done.stderr.rstrip()}\npeak_rss check: FAIL: cannot build {command[-1]}"]
    tracer, fixture = out / "peak_rss", out / "peak_rss_fixture"
    failures = []

    def fail(message):
        failures.append(f"peak_rss check: FAIL: {message}")

    def figure(status, stdout, what):
        if not re.fullmatch(r"[1-9][0-9]*\n", stdout):
            fail(f"{what}: status {status}, printed {stdout!r} rather than one figure")
            return None
        return int(stdout)

    # Memory used and given back before the end still counts, exactly: 4 MiB more raise the
    # peak by 4 MiB, less the few pages the run first touches after giving them back, and by
    # the same figure every time.
    for mode in ("thread-stack", "unmapped", "leader-first"):
        figures = []
        for mib in (0, 4, 4, 4, 4, 4, 4):
            status, stdout, _ = traced(tracer, fixture, mode, mib)
            if status != 0:
                fail(f"{mode} {mib}: status {status}")
            figures.append(figure(status, stdout, f"{mode} {mib}"))
        if None in figures:
            continue
        base, grown = figures[0], figures[1:]
        grow = grown[0] - base
        if not 4096 - 256 <= grow <= 4096 + 256:
            fail(f"{mode}: 4 MiB raised the peak by {grow} KiB ({base} -> {grown[0]})")
        if len(set(grown)) != 1:
            fail(f"{mode}: the peak changed between runs: {' '.join(map(str, grown))}")

    # The program's status passes through, signals reach it (a stop included), and the one
    # line on standard output is the figure; the program's standard error is its own.
    for expected, *arguments in ((0, "exit", 0), (3, "exit", 3), (143, "killed"), (0, "signals"),
                                 (0, "randomisation"), (0, "noisy")):
        what = " ".join(map(str, arguments))
        status, stdout, stderr = traced(tracer, fixture, *arguments)
        if status != expected:
            fail(f"{what}: status {status}, expected {expected}")
        figure(status, stdout, what)
        if arguments == ["noisy"] and stderr != "on standard error\n":
            fail(f"noisy: standard error was {stderr!r}")

    # No program run, no figure: the pre-exec copy of the tracer is not measured.
    status, stdout, _ = traced(tracer, "/nonexistent/program")
    if status != 127 or stdout:
        fail(f"missing program: status {status}, printed {stdout!r}")
    return failures


# The first run's wait.

PLAIN_COMMAND = "g++ -std=c++20 -O2 -pthread escape/*.cpp -o plain && ./plain"


def timed(command, work):
    """Seconds that command takes in a fresh clone; its output must end in the two lines."""
    clone = work / "clone"
    shutil.rmtree(clone, ignore_errors=True)
    checked(["git", "clone", "-q", ".", clone])
    started = time.monotonic()
    done = run(["bash", "-c", command], cwd=clone, capture_output=True)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        raise Refused(f"{done.stderr.rstrip()}\nbench: failed: {command}")
    lines = done.stdout.splitlines()[-2:]
    if not any(line.endswith("Age:30}") for line in lines) or not any(line.endswith("100") for line in lines):
        raise Refused(f"bench: the two lines did not come from: {command}")
    return seconds


def first_run(rounds):
    """How long a newcomer waits for the two lines: the README's run command in a fresh clone,
    against one plain compile of the same sources and its run. The two alternate, each going
    first in every other round; the ratio is the median of the rounds' ratios."""
    need({"git": "git", "g++": "g++", "cmake": "cmake", "bash": "bash"})
    # The command as the README gives it, so that what is timed is what a reader runs.
    sys.path.insert(0, str(ROOT))
    from tools import readme  # the README's reader; it needs python3-markdown-it
    readme_command = readme.commands(ROOT)[0]
    print(f"{'round':<6} {'README (s)':>12} {'plain (s)':>12} {'ratio':>8}", flush=True)
    ratios = []
    with tempfile.TemporaryDirectory() as work:
        for round_ in range(1, rounds + 1):
            order = (readme_command, PLAIN_COMMAND) if round_ % 2 else (PLAIN_COMMAND, readme_command)
            seconds = {command: timed(command, Path(work)) for command in order}
            readme, plain = seconds[readme_command], seconds[PLAIN_COMMAND]
            ratios.append(readme / plain)
            print(f"{round_:<6} {readme:12.2f} {plain:12.2f} {ratios[-1]:8.2f}", flush=True)
    print(f"median ratio over {rounds} rounds: {statistics.median(ratios):.2f} (goal: at most 2)")
    print(f"run command: {readme_command}")


def count(text):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"not a positive count: {text!r}")
    return int(text)


def main():
    parser = argparse.ArgumentParser(prog="bench/bench.py", description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("startup", help="the start-up table").add_argument(
        "rounds", nargs="?", type=count, default=20, help="rounds of wall-time measurement, default 20")
    commands.add_parser("first-run", help="the first run's wait").add_argument(
        "rounds", nargs="?", type=count, default=3, help="rounds, default 3")
    commands.add_parser("check-tracer", help="checks the memory tracer").add_argument(
        "out", nargs="?", default=OUT, help="where to build it, default build-bench")
    arguments = parser.parse_args()
    os.chdir(ROOT)
    try:
        if arguments.command == "startup":
            startup(arguments.rounds)
        elif arguments.command == "first-run":
            first_run(arguments.rounds)
        else:
            failures = check_tracer(arguments.out)
            if failures:
                raise Refused("\n".join(failures))
            print("peak_rss check: all passed")
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
