#!/usr/bin/python3
"""The tracer against learners' programs: each program in tools/testdata/corpus/, each of the
four lessons, and the program (escape/, its facts in closure_escape.cpp), says what its trace
must show in comments beside the lines they concern, and each runs with g++ and clang++, and
with clang++ -stdlib=libc++ where it holds a std::function and libc++ is installed (so not the
task lesson, whose std::jthread libc++ 14 lacks). A lesson marks its bad read alone, and the
other checks find that line by its mark (tools/marks.py).

    /usr/bin/python3 -m pytest tools/trace_corpus_test.py [-n 4]

A comment `// trace: FACT; FACT...` holds for the steps stopped at its line:
  NAME -> KIND [WHAT]   a local or closure member NAME points to KIND (frame, gone, freed,
                        heap, static, unknown); WHAT is in the frame's function or the block's
                        type; at each step where a NAME points anywhere, and there is one
  captured NAME -> KIND [WHAT]   the same, of closures' members alone: where the running call
                        has a NAME of its own (a member function's `this`) that is not captured
  NAME = VALUE          a local or member NAME reads VALUE, at each step where there is a NAME
  closure CLASS[|CLASS] a closure whose class holds CLASS (g++'s, or clang's) is there;
                        `no closure`: none is, at any step there may be at the line
                        outside a closure's own call
  end exited N | end signal SIG | end exception TYPE: WHAT | end cut short LIMIT
                        how the run ended; a signal or exception here, a limit on a line of
                        the program; `... in FUNCTION` names the function it ended in
  freed TYPE changed    a freed block of TYPE holds now what it did not hold while live
  freed TYPE reused     a freed block of TYPE has its memory taken by a live block
  end heap TYPE STATE   the run left a block of TYPE in STATE (live, freed)
  stdout TEXT | stderr TEXT   the program wrote TEXT (\\n a new line), as the end record keeps it
  status N              the tracer's own exit status
`// trace-options: ...` gives the tracer's options (--stdin FILE, relative to the program,
--max-steps N, --timeout SECONDS). `// trace-only: COMPILER, ...` runs a program with those alone;
`// trace-wrong-with: COMPILER, ...` marks each compiler the tracer is known to get wrong, a strict
expected failure, so that mending it shows.
"""
import functools
import json
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
from tools.harness import load  # noqa: E402
from tools.marks import facts, marked_line  # noqa: E402

tracer = load("lessons_trace", ROOT / "lessons" / "trace.py")
CORPUS = ROOT / "tools" / "testdata" / "corpus"
LESSONS = sorted((ROOT / "lessons").glob("*.cpp"))
PROGRAM = [ROOT / "escape" / name for name in ("closure_escape.cpp", "main.cpp", "platform.cpp")]


def sources(path):
    """What is built to trace path: the program's files for its first, or path alone."""
    return PROGRAM if path == PROGRAM[0] else [path]
LIBCXX = "clang++ -stdlib=libc++"


@functools.cache
def has_libcxx():
    probe = subprocess.run(shlex.split(LIBCXX) + ["-x", "c++", "-fsyntax-only", "-"],
                           input="#include <functional>\n", capture_output=True, text=True)
    return probe.returncode == 0


def header(path, key, split=shlex.split):
    match = re.search(rf"//\s*{key}:\s*(.*)$", path.read_text(encoding="utf-8"), re.M)
    return split(match.group(1)) if match else None


def by_comma(text):
    return [word.strip() for word in text.split(",") if word.strip()]


def compilers(path):
    only = header(path, "trace-only", by_comma)
    if only is not None:
        return only
    found = ["g++", "clang++"]
    if any("std::function" in source.read_text(encoding="utf-8") for source in sources(path)):
        found.append(LIBCXX)
    return found


def cases():
    for path in sorted(CORPUS.glob("*.cpp")) + LESSONS + PROGRAM[:1]:
        for compiler in compilers(path):
            wrong = header(path, "trace-wrong-with", by_comma) or []
            marks = [pytest.mark.xfail(strict=True, reason=f"known wrong with {compiler}")] \
                if compiler in wrong else []
            yield pytest.param(path, compiler, id=f"{path.stem}-{compiler.replace(' ', '')}",
                               marks=marks)


@functools.cache
def traced(path, compiler):
    options = header(path, "trace-options") or []
    limits = {}
    for flag, value in zip(options[::2], options[1::2]):
        key = flag.lstrip("-").replace("-", "_")
        limits[key] = str(path.parent / value) if key == "stdin" else \
            (int(value) if key == "max_steps" else float(value))
    return tracer.trace(sources(path), compiler, **limits)


def named(step, name, captured=False):
    """Every local and closure member called name in a step; closure members alone if captured."""
    found = [] if captured else [v for f in step["frames"] for v in f.get("locals", []) if v["name"] == name]
    return found + [m for c in step["closures"] for m in c["members"] if m["name"] == name]


def place_is(place, step, kind, what):
    if place.get("where") != kind:
        return False
    if not what:
        return True
    if kind in ("frame", "gone"):
        frames = step["frames"] + step["gone"]
        return any(f["id"] == place["frame"] and what in f["function"] for f in frames)
    if kind in ("heap", "freed"):
        return any(b["id"] == place.get("block") and what in b["holds"] for b in step["heap"])
    return what in place.get("symbol", "")


def judge(trace, path, line, fact):
    """What is wrong with fact at line in trace; None when it holds."""
    end = trace["end"]
    here = [s for s in trace["steps"] if s["line"] == line and s["file"]
            and Path(s["file"]).name == path.name]
    words = fact.split()
    if words[:2] == ["end", "heap"]:
        holds, state = words[2], words[3]
        found = [b["state"] for b in end.get("heap", []) if b["holds"] == holds]
        return None if state in found else f"the run left {holds} blocks {found}, none {state}"
    if words[0] == "end":
        at = end.get("at") or {}
        want, _, function = " ".join(words[1:]).partition(" in ")
        if function and at.get("function") != function:
            return f"the run ended in {at.get('function')}, not {function}"
        if words[1] == "exited":
            got = f"exited {end.get('status')}"
        elif words[1] == "exception":
            thrown = end.get("exception") or {}
            got = f"exception {thrown.get('type')}: {thrown.get('what')}"
        elif end["how"] == "cut short":
            got = f"cut short {end['limit']}"
        else:
            got = f"{end['how']} {end.get('signal')}"
        if got != want:
            return f"the run ended {tracer.ending(end)}, not {want}"
        # Where a limit strikes in a loop is wherever the count ran out: a line of the program.
        if words[1] == "cut" and not (at.get("line") and Path(at.get("file") or "").name == path.name):
            return f"the run was cut short at {at}, in none of the program's lines"
        if words[1] not in ("exited", "cut") and at.get("line") != line:
            return f"the run ended at line {at.get('line')}, not {line}"
        return None
    if words[0] in ("stdout", "stderr"):
        text = fact[len(words[0]):].strip().replace("\\n", "\n")
        return None if text in end[words[0]] else f"{words[0]} {end[words[0]]!r} lacks {text!r}"
    if words[0] == "status":
        got = tracer.status_of(end)
        return None if got == int(words[1]) else f"the tracer's status is {got}, not {words[1]}"
    if fact == "no closure":   # where a compiler stops at the line at all, but in a closure
        made = [c["class"] for s in here if "::operator()" not in s["function"]
                for c in s["closures"]]
        return f"closures {made} are there before they are made" if made else None
    if not here:
        return f"no step stops at line {line}"
    if words[0] == "freed" and len(words) == 3:
        holds, how = words[1], words[2]
        blocks = [b for s in here for b in s["heap"] if b["state"] == "freed" and b["holds"] == holds]
        if not blocks:
            return f"no freed {holds} at line {line}"
        if how == "changed":
            bad = [b for b in blocks if b.get("now") in (None, b["value"])]
            return f"{bad[0]['id']} shows its last value {bad[0]['value']} as what it holds now, " \
                f"{bad[0].get('now')}" if bad else None
        reusers = [b for b in blocks if b.get("reused_by")]
        return None if len(reusers) == len(blocks) else f"nothing reuses the freed {holds}"
    if words[0] == "closure":
        wanted = [w.strip() for w in fact[len("closure"):].split("|")]   # g++'s | clang's
        missing = [n for n, s in enumerate(here) if not any(w in c["class"] for w in wanted
                                                            for c in s["closures"])]
        return f"{len(missing)} of {len(here)} steps have no closure {wanted}" if missing else None
    match = re.fullmatch(r"(captured\s+)?(\S+)\s*(->|=)\s*(.*)", fact)
    if not match:
        raise ValueError(f"{path.name}:{line}: cannot read the fact {fact!r}")
    captured, name, sign, rest = match.groups()
    # The steps where name is what the fact speaks of: a reference or pointer for ->,
    # anything for =. There must be one, and the fact holds at each.
    judged = 0
    for step in here:
        values = [v for v in named(step, name, bool(captured)) if sign == "=" or "points_to" in v]
        if not values:
            continue
        judged += 1
        if sign == "=":
            good = any(v.get("value") == rest for v in values)
        else:
            kind, _, what = rest.partition(" ")
            good = any(place_is(v["points_to"], step, kind, what.strip()) for v in values)
        if not good:
            shown = [tracer.describe(v["points_to"], step) if "points_to" in v else v.get("value")
                     for v in values]
            return f"{name} is {shown}, not {sign} {rest}"
    return None if judged else f"no step at line {line} shows {name}" + \
        (" pointing anywhere" if sign == "->" else "")


@pytest.mark.parametrize("path,compiler", list(cases()))
def test_corpus_program_shows_its_facts(path, compiler):
    if compiler == LIBCXX and not has_libcxx():
        pytest.skip("libc++ is not installed (apt-get install libc++-dev libc++abi-dev)")
    written = facts(path)
    assert written, f"{path.name} states no fact"
    trace = traced(path, compiler)
    problems = [f"line {line}: {fact}: {problem}" for line, fact in written
                for problem in [judge(trace, path, line, fact)] if problem]
    assert not problems, "\n".join(problems) + "\n\n" + tracer.text_view(trace)[-3000:]


@pytest.mark.parametrize("text,says", [
    ("int main() {}\n", "marks 0 lines"),
    ("int a;  // trace: a = 0\nint b;  // trace: b = 0\n", "marks 2 lines with // trace:, not its one bad "
     "read (lines 1, 2)"),
    ("int a;\nint main() { return a; }  // trace: a = 0; end exited 0\n", None)])
def test_a_lesson_marks_one_line(tmp_path, text, says):
    (tmp_path / "lesson.cpp").write_text(text, encoding="utf-8")
    if says is None:
        assert marked_line(tmp_path / "lesson.cpp") == 2
    else:
        with pytest.raises(ValueError, match=re.escape(says)):
            marked_line(tmp_path / "lesson.cpp")


# ------------------------------------------------------------------ bad input

def run_tracer(*args, cwd):
    return subprocess.run([sys.executable, str(ROOT / "lessons" / "trace.py"), *map(str, args)],
                          capture_output=True, text=True, cwd=cwd)


BAD = [("missing file", "absent.cpp", None, "no such file"),
       ("does not compile", "broken.cpp", "int main() { return nope; }\n", "does not build"),
       ("missing compiler", "fine.cpp", "int main() {}\n", "cannot run the compiler"),
       ("missing input", "fine.cpp", "int main() {}\n", "no such file for the program's input")]


@pytest.mark.parametrize("what,name,text,says", BAD, ids=[b[0] for b in BAD])
def test_bad_input_is_refused_and_writes_nothing(tmp_path, what, name, text, says):
    if text is not None:
        (tmp_path / name).write_text(text, encoding="utf-8")
    extra = {"missing compiler": ["--compiler", "no-such-c++ -O1"],
             "missing input": ["--stdin", "absent.txt"]}.get(what, [])
    done = run_tracer(name, "--json", "t.json", *extra, cwd=tmp_path)
    assert done.returncode == tracer.NOT_TRACED, done.stderr
    assert says in done.stderr
    assert not list(tmp_path.glob("t.json*"))


def test_a_crash_at_once_says_so_and_its_trace_ends_in_it(tmp_path):
    (tmp_path / "crash.cpp").write_text("int main() { return *(volatile int *) 0; }\n",
                                        encoding="utf-8")
    done = run_tracer("crash.cpp", "--json", "t.json", cwd=tmp_path)
    assert done.returncode == 128 + 11, done.stderr
    assert "stopped by SIGSEGV at" in done.stderr and "crash.cpp:1 in main" in done.stderr
    end = json.loads((tmp_path / "t.json").read_text(encoding="utf-8"))["end"]
    assert (end["how"], end["signal"], end["at"]["line"]) == ("signal", "SIGSEGV", 1)


def test_help_is_whole_and_names_the_input_the_flags_and_the_statuses():
    done = run_tracer("--help", cwd=ROOT)
    assert done.returncode == 0
    for said in ["clang++ -stdlib=libc++", " ".join(tracer.FLAGS), "input is empty",
                 "--max-steps", "--timeout", "124", "125", "128+S"]:
        assert said in done.stdout
    assert done.stdout.rstrip().endswith(".")


@pytest.mark.skipif(shutil.which("g++") is None, reason="needs g++")
def test_program_text_stays_text_in_the_text_view(tmp_path):
    (tmp_path / "p.cpp").write_text('#include <iostream>\nint main() {\n'
                                    '    std::cout << "<b>&amp;</b>\\n";\n}\n', encoding="utf-8")
    done = run_tracer("p.cpp", cwd=tmp_path)
    assert "<b>&amp;</b>" in done.stdout


def test_the_views_draw_the_written_json_as_they_draw_the_run(tmp_path):
    source = CORPUS / "freed_widget.cpp"
    direct = run_tracer(source, "--json", "t.json", "--normalized", "--html", "direct.html",
                        cwd=tmp_path)
    assert direct.returncode == 0, direct.stderr
    written = json.loads((tmp_path / "t.json").read_text(encoding="utf-8"))
    assert any(isinstance(frame, str) for step in written["steps"] for frame in step["frames"])
    drawn = subprocess.run([sys.executable, str(ROOT / "lessons" / "trace_views.py"), "--from-json",
                            "t.json", "--html", "drawn.html"], capture_output=True, text=True,
                           cwd=tmp_path)
    assert drawn.returncode == 0, drawn.stderr
    assert (tmp_path / "drawn.html").read_bytes() == (tmp_path / "direct.html").read_bytes()
