#!/usr/bin/python3
"""Runs a program under gdb, one source line at a time, and records what a
learner needs to see a closure outlive what it captured: each thread's frames
with their locals, the frames that have returned and who sits in their memory
now, the closures and what their members point into, the heap blocks that
hold the program's values, and what it wrote.

    python3 lessons/trace.py SOURCE.cpp... [--compiler CXX] [--stdin FILE]
        [--max-steps N] [--timeout SECONDS] [--json FILE [--normalized]]
        [--html FILE] [--svg DIR]

With no output option it prints each step as a small text picture, and then
how the run ended, with all the program wrote. The format is described in
CONTRIBUTING.md ("Traces"). This file is the command line, and the script that
gdb runs: inside gdb, lessons/tracer/reader.py records; outside, this builds
the program, runs gdb and shows the trace. lessons/tracer/__init__.py names
the rooms.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import gdb  # only inside gdb
except ImportError:
    gdb = None

# The rooms sit beside this file, which gdb runs as a script and tools load by path.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from tracer.form import compact, dumps, expand, loads  # noqa: E402,F401
from tracer.names import ROOT, shown_path, short_name, template_args  # noqa: E402,F401
from tracer.places import normalize, strip_names  # noqa: E402,F401
from tracer.reader import MAX_STEPS, TIMEOUT, Recorder, gdb_main  # noqa: E402,F401
from tracer.text import describe, ending, text_view  # noqa: E402,F401

SIGNALS = {"SIGHUP": 1, "SIGINT": 2, "SIGQUIT": 3, "SIGILL": 4, "SIGTRAP": 5, "SIGABRT": 6,
           "SIGBUS": 7, "SIGFPE": 8, "SIGKILL": 9, "SIGSEGV": 11, "SIGPIPE": 13, "SIGALRM": 14,
           "SIGTERM": 15}


class TraceError(Exception):
    """The program could not be traced: it does not build, or gdb could not run it."""


FLAGS = ["-std=c++20", "-g", "-O0", "-pthread"]


def compiler_info(command):
    words = shlex.split(command)
    try:
        text = subprocess.run(words + ["--version"], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, IndexError, subprocess.CalledProcessError) as error:
        raise TraceError(f"cannot run the compiler {command!r}: {error}") from None
    first = text.splitlines()[0]
    ident = "clang" if "clang" in first else "gcc"
    version = re.search(r"(\d+\.\d+\.\d+)", first)
    return {"command": command, "id": ident, "version": version.group(1) if version else "",
            "library": "libc++" if "-stdlib=libc++" in words else "libstdc++"}


def program_name(sources):
    if len(sources) == 1:
        return sources[0].stem
    return "closure_escape" if sources[0].resolve().parent == ROOT / "escape" else \
        sources[0].resolve().parent.name


def trace(sources, compiler="g++", normalized=False, **limits):
    """Builds sources with compiler and records their run under gdb, raw or normalized."""
    recorded = record(sources, compiler, **limits)
    return normalize(recorded) if normalized else strip_names(recorded)


def record(sources, compiler, stdin=None, max_steps=MAX_STEPS, timeout=TIMEOUT):
    """The raw trace, each step with the names its addresses normalize to."""
    sources = [Path(s).resolve() for s in sources]
    for source in sources:
        if not source.is_file():
            raise TraceError(f"no such file: {source}")
    if stdin is not None and not Path(stdin).is_file():
        raise TraceError(f"no such file for the program's input: {stdin}")
    if shutil.which("gdb") is None:
        raise TraceError("needs gdb 13 or later (apt-get install gdb)")
    info = compiler_info(compiler)
    with tempfile.TemporaryDirectory(prefix="trace-") as scratch:
        scratch = Path(scratch)
        program = scratch / "program"
        includes = sorted({f"-I{s.parent}" for s in sources})
        build = shlex.split(compiler) + [*FLAGS, *includes, *map(str, sources), "-o", str(program)]
        built = subprocess.run(build, capture_output=True, text=True)
        if built.returncode != 0:
            raise TraceError(f"the program does not build; {shlex.join(build)} said:\n"
                             f"{built.stderr.rstrip()}")
        config = {"sources": list(map(str, sources)), "stdin": str(Path(stdin).resolve())
                  if stdin else None, "output": str(scratch / "stdout"),
                  "stderr": str(scratch / "stderr"), "result": str(scratch / "steps.json"),
                  "max_steps": max_steps, "timeout": timeout}
        (scratch / "config.json").write_text(json.dumps(config), encoding="utf-8")
        env = dict(os.environ, TRACE_CONFIG=str(scratch / "config.json"))
        try:
            # gdb itself gets time to start and to write the trace beyond the program's own.
            ran = subprocess.run(["gdb", "-batch", "-nx", "-x", __file__, str(program)],
                                 capture_output=True, text=True, env=env, timeout=timeout + 120)
        except subprocess.TimeoutExpired:
            raise TraceError(f"gdb did not finish within {timeout + 120} s") from None
        result = scratch / "steps.json"
        if not result.exists():
            raise TraceError(f"gdb recorded nothing:\n{ran.stdout[-3000:]}\n{ran.stderr[-3000:]}")
        recorded = json.loads(result.read_text(encoding="utf-8"))
    return {"program": program_name(sources), "sources": [shown_path(s) for s in sources],
            "compiler": info, "steps": recorded["steps"], "end": recorded["end"],
            "normalized": False}

def status_of(end):
    """The tracer's own exit status, as --help tells it."""
    if end["how"] == "exited":
        return end["status"]
    if end["how"] == "cut short":
        return CUT_SHORT
    return 128 + SIGNALS.get(end["signal"], 0)


CUT_SHORT, NOT_TRACED = 124, 125


def views():
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    try:
        import trace_views
    except ImportError as error:
        raise SystemExit(f"trace.py: --html and --svg need lessons/trace_views.py ({error})")
    return trace_views


HELP_END = """\
The program is built with COMPILER {flags} -I (each source's folder), in a
temporary folder, and run under gdb from an empty environment but PATH and LANG.
Its standard input is empty (/dev/null) unless --stdin gives a file; its
standard output and standard error are kept, and the end of the trace shows
them whole, with how the run ended.

The run stops at --max-steps or --timeout, whichever comes first; the trace up
to there is kept, its end says "cut short", with the limit and where the
program was, and the tracer says so on standard error.

Exit status:
  N    the program exited with status N (0 when it ended well)
  124  the run was cut short by --max-steps or --timeout
  125  the program was not traced: a source or the --stdin file is missing, the
       compiler or gdb cannot be run, or the program does not build; nothing is
       written
  128+S  the program was stopped by signal S, 134 (SIGABRT) for an uncaught
       exception, 139 for SIGSEGV
A program may itself exit with 124, 125 or above 128; the end record tells.
"""


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(
        prog="trace.py", description=__doc__.split("\n\n")[0],
        epilog=HELP_END.format(flags=" ".join(FLAGS)),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sources", nargs="+", metavar="SOURCE.cpp",
                        help="the program's sources; one of them has main")
    parser.add_argument("--compiler", default="g++", metavar="COMPILER",
                        help='the compiler command, with any options of its own, as one word: '
                             '"clang++", "clang++ -stdlib=libc++", "g++-11" (default: g++)')
    parser.add_argument("--stdin", metavar="FILE",
                        help="the program's standard input (default: empty)")
    parser.add_argument("--max-steps", type=int, default=MAX_STEPS, metavar="N",
                        help=f"stop after N steps (default: {MAX_STEPS})")
    parser.add_argument("--timeout", type=float, default=TIMEOUT, metavar="SECONDS",
                        help=f"stop the program after SECONDS of running under gdb "
                             f"(default: {TIMEOUT})")
    parser.add_argument("--json", metavar="FILE", help="write the trace as JSON")
    parser.add_argument("--normalized", action="store_true",
                        help="with --json: every address named by what it falls in, so that "
                             "two runs compare equal")
    parser.add_argument("--html", metavar="FILE", help="write a page that steps through the run")
    parser.add_argument("--svg", metavar="DIR", help="write pictures of the key steps")
    args = parser.parse_args(argv)
    if args.max_steps < 1 or args.timeout <= 0:
        parser.error("--max-steps and --timeout must be above 0")
    if (args.html or args.svg) and not args.json:
        views()   # before the run: say at once that it cannot be drawn
    try:
        recorded = record(args.sources, args.compiler, stdin=args.stdin,
                          max_steps=args.max_steps, timeout=args.timeout)
    except TraceError as error:
        print(f"trace.py: {error}", file=sys.stderr)
        return NOT_TRACED
    end = recorded["end"]
    if end["how"] == "exited" and not recorded["steps"]:
        print("trace.py: the program ran no line of its own sources", file=sys.stderr)
    elif end["how"] != "exited":
        print(f"trace.py: the program was {ending(end)}", file=sys.stderr)
    normalized, raw = normalize(recorded), strip_names(recorded)
    if args.json:
        write_whole(args.json, dumps(normalized if args.normalized else raw))
    # The views draw the normalized form, the same from run to run.
    if args.html:
        views().write_html(normalized, args.html)
    if args.svg:
        for lang in ("en", "zh-CN"):
            views().write_svgs(normalized, args.svg, lang)
    if not (args.json or args.html or args.svg):
        print(text_view(raw))
    return status_of(end)


def write_whole(path, text):
    """Writes path at once, so that an interrupted run leaves no file that looks whole."""
    path = Path(path)
    part = path.with_name(path.name + ".part")
    part.write_text(text, encoding="utf-8")
    part.replace(path)

if __name__ == "__main__":
    if gdb is not None:
        gdb_main()
    else:
        sys.exit(main(sys.argv[1:]))
