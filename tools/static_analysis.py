#!/usr/bin/python3
"""Static analysis of escape/ and tests/: clang-tidy (.clang-tidy), cppcheck (.cppcheck), and
one rule of the program's own that neither tool can check. Each runs even when one before it
has failed, so that one run shows every finding; any finding fails the run. Needs the compile
commands, not a build. tools/static_analysis_test.py holds that the rule can fire.

Usage: tools/static_analysis.py
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# .cppcheck reads the compile commands from here too.
BUILD = ROOT / "out" / "tidy"

# A task may run after the function that started it has returned (taskClosure returns at
# once), so what it captures by reference may be gone by then. Neither tool follows a closure
# into another thread. A capture by reference is a field of reference type in the closure's
# class; the closure may be handed over directly, or through a variable.
START_TASK_RULE = [
    "set output diag", "set bind-root false",
    'let byReference lambdaExpr(hasType(cxxRecordDecl(has(fieldDecl(hasType('
    'referenceType())))))).bind("captures_by_reference")',
    "let closure expr(anyOf(byReference, hasDescendant(byReference)))",
    "let task expr(anyOf(closure, declRefExpr(to(varDecl(hasInitializer(closure))))))",
    'match callExpr(callee(functionDecl(hasName("::startTask"))),'
    " hasArgument(0, expr(anyOf(task, hasDescendant(task)))))",
]
FIRES = '"captures_by_reference" binds here'


def run(command):
    """(exit status, what it printed, stdout and stderr together)"""
    done = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def configure(build=BUILD):
    status, out = run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_CXX_COMPILER=clang++",
                       "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
    if status != 0:
        raise RuntimeError(f"configuring failed:\n{out}")
    return build


def start_task_rule(commands, *files):
    """What clang-query says of the rule on these files, with the compile commands in commands."""
    return run(["clang-query", "-p", str(commands), *(a for c in START_TASK_RULE for a in ("-c", c)),
                *map(str, files)])


def main():
    build = configure()
    failed = []
    print("-- clang-tidy", flush=True)
    status, out = run(["run-clang-tidy", "-p", str(build), "-quiet", r"/(escape|tests)/[^/]+\.cpp$"])
    print(out, end="")
    if status != 0:
        failed.append("clang-tidy")

    print("-- cppcheck", flush=True)
    status, report = run(["cppcheck", "--project=.cppcheck",
                          "--enable=warning,style,performance,portability,information",
                          "--inline-suppr", "--error-exitcode=1", "--quiet"])
    print(report, end="")
    # An information finding (a header of our own not found, a suppression that matches
    # nothing) fails too: cppcheck's status counts only errors and warnings.
    if status != 0:
        failed.append("cppcheck")
    if re.search(r"information: .*\[[A-Za-z]*\]", report):
        failed.append("cppcheck-information")

    print("-- closures handed to startTask capture by copy", flush=True)
    # The program only: a test that waits for its task may let it refer to the test's own frame.
    status, found = start_task_rule(build, *sorted((ROOT / "escape").glob("*.cpp")))
    if status != 0:
        print(found, end="")
        failed.append("clang-query")
    elif FIRES in found:
        print(found + "a closure handed to startTask captures by reference: capture by copy,"
              " the task may run after this frame is gone")
        failed.append("startTask-captures")

    if failed:
        print(f"FAILED: {' '.join(failed)}")
        return 1
    print("-- no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
