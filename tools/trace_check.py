#!/usr/bin/python3
"""Traces the program, each lesson and two small fixtures under gdb, and checks that
every trace shows its story.

    /usr/bin/python3 tools/trace_check.py [--compiler CXX]... [--update]

--compiler is repeatable (default: g++ and clang++). The committed traces,
lessons/traces/NAME.gcc.json, are normalized traces made with g++ 12: --update writes
them again, with the pages and pictures that lessons/trace_views.py draws of them, as
tools/regen.py does; git then says whether they changed.
"""
import argparse
import json
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402

TRACES = ROOT / "lessons" / "traces"
TRACER = load("lessons_trace", ROOT / "lessons" / "trace.py")
PROGRAM = ["escape/closure_escape.cpp", "escape/main.cpp", "escape/platform.cpp"]


# ------------------------------------------------------------------ facts
# Each takes a trace and returns what is wrong with it; [] when its story is there.

def reads(trace):
    """(step number, step, closure) where a closure runs in the stopped thread's innermost frame."""
    for number, step in enumerate(trace["steps"], 1):
        innermost = next((f for f in step["frames"] if f["kind"] == "program"
                          and f["thread"] == step["thread"]), None)
        for closure in step["closures"]:
            if innermost is not None and closure.get("running_in") == innermost["id"]:
                yield number, step, closure


def member(closure, name):
    return next((m for m in closure["members"] if m["name"] == name), None)


def bad_members(trace):
    """What is wrong wherever a closure's member points into a gone frame or freed heap."""
    return [f"step {number}: {closure['id']}.{m['name']} points to {m['points_to']['where']}"
            for number, step in enumerate(trace["steps"], 1) for closure in step["closures"]
            for m in closure["members"] if m.get("points_to", {}).get("where") in ("gone", "freed")]


def bad_locals(trace):
    """What is wrong wherever a frame's local points into a gone frame or freed heap."""
    return [f"step {number}: local {local['name']} of {frame['id']} ({frame['function']}) points to"
            f" {local['points_to']['where']}"
            for number, step in enumerate(trace["steps"], 1) for frame in step["frames"]
            for local in frame.get("locals", [])
            if local.get("points_to", {}).get("where") in ("gone", "freed")]


def at_each_read(name, judge, whole=lambda trace: []):
    """A fact of every step where a closure runs: judge(step, closure, its member `name` or None)
    says what is wrong there, whole(trace) what is wrong in the trace at large. A trace with no
    such step fails: the tracer did not follow the program, so there is nothing to judge."""
    def check(trace):
        found = list(reads(trace))
        if not found:
            return ["no step runs a closure: the tracer did not follow the program"]
        return whole(trace) + [f"step {number}: {problem}" for number, step, closure in found
                               for problem in judge(step, closure, member(closure, name))]
    return check


def points_into_gone(name, function, occupied=False, other_thread=False):
    """At every read, the closure's member `name` points into the gone frame of `function`."""
    def judge(step, closure, held):
        where = (held or {}).get("points_to", {})
        if where.get("where") != "gone":
            return [f"{closure['id']}.{name} is {where or held}, not gone"]
        gone = next(g for g in step["gone"] if g["id"] == where["frame"])
        return [problem for problem, wrong in (
            (f"{name} points into {gone['function']}, not {function}", gone["function"] != function),
            (f"nothing occupies the memory of {function} now", occupied and not gone["occupied_by"]),
            (f"the read is on the thread of {function}", other_thread and gone["thread"] == step["thread"]),
        ) if wrong]
    return at_each_read(name, judge)


def points_into_freed(name, holds):
    """At every read, the closure's member `name` points into a freed heap block that held `holds`."""
    def judge(step, closure, held):
        where = (held or {}).get("points_to", {})
        block = next((b for b in step["heap"] if b["id"] == where.get("block")), None)
        if where.get("where") != "freed" or block is None or block["holds"] != holds:
            return [f"{closure['id']}.{name} is {where}, not a freed {holds}"]
        return []
    return at_each_read(name, judge)


def holds_copy(name, value):
    """The closure runs with its own copy, and no member of any closure is ever gone or freed."""
    def judge(step, closure, held):
        return [] if (held or {}).get("value") == value else [f"{closure['id']}.{name} is not the value {value}"]
    return at_each_read(name, judge, whole=bad_members)


def program_story(trace):
    """Nothing refers to a gone frame or a freed block; the record shared through the heap,
    main's share of it, and the task's own 100."""
    steps = trace["steps"]
    problems = bad_members(trace) + bad_locals(trace)
    records = {b["id"] for s in steps for b in s["heap"] if b["holds"] == "Person4" and "use_count" in b}
    if not records:
        return problems + ["no step shows the record in a shared_ptr's heap block"]
    record = min(records, key=lambda r: int(r[1:]))

    def count(step):
        return next((b["use_count"] for b in step["heap"] if b["id"] == record), None)

    def main_holds(step):
        return any(local["name"] == "p" and local.get("points_to", {}).get("block") == record
                   for f in step["frames"] if f["function"] == "main" for local in f["locals"])
    first_one = next((i for i, s in enumerate(steps) if count(s) == 1), None)
    if first_one is None or not any(count(s) == 2 and main_holds(s) for s in steps[first_one:]):
        problems.append("the record's use count does not rise from 1 to 2 as main takes its share")
    if not any(m.get("points_to", {}).get("block") == record for s in steps for c in s["closures"]
               if "closureEscape" in c["class"] for m in c["members"] if m["name"] == "p"):
        problems.append("no closure of closureEscape has a member p that points at the record's block")
    first_thread = steps[0]["thread"] if steps else None
    if not any(step["thread"] != first_thread and "taskClosure" in closure["class"]
               and (member(closure, "value") or {}).get("value") == "100"
               for _, step, closure in reads(trace)):
        problems.append("no step shows the task's closure, on its own thread, holding its 100")
    return problems


# name: (sources, facts)
CASES = {
    "closure_escape": (PROGRAM, program_story),
    "escape_by_reference": (["lessons/escape_by_reference.cpp"],
                            points_into_gone("p", "closureEscape", occupied=True)),
    "escape_by_auto": (["lessons/escape_by_auto.cpp"],
                       points_into_gone("p", "closureEscape", occupied=True)),
    "task_by_reference": (["lessons/task_by_reference.cpp"],
                          points_into_gone("value", "taskClosure", other_thread=True)),
    "this_capture": (["lessons/this_capture.cpp"], points_into_freed("this", "Person4")),
    "trace_by_reference": (["tools/testdata/trace_by_reference.cpp"],
                           points_into_gone("count", "makeCounter")),
    "trace_by_copy": (["tools/testdata/trace_by_copy.cpp"], holds_copy("count", "7")),
}
COMMITTED = ["closure_escape", "escape_by_reference", "escape_by_auto", "task_by_reference",
             "this_capture"]


# ---------------------------------------------------------- committed traces

def dumped(trace):
    return TRACER.dumps(trace, whole=True)


def write_committed(name, trace):
    TRACES.mkdir(parents=True, exist_ok=True)
    (TRACES / f"{name}.gcc.json").write_text(dumped(trace), encoding="utf-8")


# The learner's pages, which link the viewer and the pictures.
PAGES = ["README.md", "README.zh-CN.md", "lessons/README.md", "lessons/README.zh-CN.md"]


def write_views():
    """The one viewer, holding every committed trace, and the pictures the pages link:
    what no page links or embeds is not committed."""
    views = load("trace_views", ROOT / "lessons" / "trace_views.py")
    traces = [TRACER.loads((TRACES / f"{name}.gcc.json").read_text(encoding="utf-8"))
              for name in sorted(COMMITTED)]
    views.write_viewer(traces, TRACES / "viewer.html")
    linked = set(re.findall(r"traces/pictures/([\w.-]+\.svg)",
                            "".join((ROOT / page).read_text(encoding="utf-8") for page in PAGES)))
    pictures = TRACES / "pictures"
    for old in pictures.glob("*.svg"):
        old.unlink()
    with tempfile.TemporaryDirectory() as drawn:
        for trace in traces:
            for lang in ("en", "zh-CN"):
                for path in views.write_svgs(trace, drawn, lang):
                    if path.name in linked:
                        pictures.mkdir(exist_ok=True)
                        shutil.copy(path, pictures / path.name)


# ------------------------------------------------------------------- main

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", action="append",
                        help="a compiler command, repeatable (default: g++ and clang++)")
    parser.add_argument("--update", action="store_true",
                        help="write the committed traces (and their pages) anew")
    parser.add_argument("--only", action="append", choices=sorted(CASES),
                        help="check this program only, repeatable")
    args = parser.parse_args(argv)
    if shutil.which("gdb") is None:
        print("trace_check: needs gdb (apt-get install gdb)")
        return 1
    started = time.monotonic()
    tracer = TRACER
    compilers = args.compiler or ["g++", "clang++"]
    names = args.only or list(CASES)
    failures = 0
    committed_with = None
    if args.update and any(n in COMMITTED for n in names):
        info = tracer.compiler_info("g++")
        if info["id"] != "gcc" or not info["version"].startswith("12."):
            print(f"trace_check: the committed traces are made with g++ 12, and g++ here is "
                  f"{info['version']}")
            return 1
        committed_with = "g++"
        if committed_with not in compilers:
            compilers = [committed_with, *compilers]
    for compiler in compilers:
        for name in names:
            sources, facts = CASES[name]
            begun = time.monotonic()
            try:
                trace = tracer.trace([ROOT / s for s in sources], compiler, normalized=True)
                problems = facts(trace)
            except Exception as error:  # a build or gdb failure is this case's failure
                trace, problems = None, [f"{type(error).__name__}: {error}"]
            if trace is not None and compiler == committed_with and name in COMMITTED:
                write_committed(name, trace)
            steps = len(trace["steps"]) if trace else 0
            status = "FAILED" if problems else "ok"
            print(f"{status:6} {name} with {compiler}: {steps} steps, "
                  f"{time.monotonic() - begun:.1f} s")
            for problem in problems:
                print(f"       {problem}")
            failures += bool(problems)
    if committed_with is not None:
        write_views()
    print(f"trace_check: {failures} failed, {time.monotonic() - started:.1f} s in all")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
