#!/usr/bin/python3
"""Every test that a page says holds a sentence is one that CI runs.

Usage: tools/held_by.py PAGE...

A sentence names the test that holds it with an HTML comment right after it:
<!-- held by: NAME --> (several names: NAME, NAME). A NAME must be
  - a CTest test of the `detect` or `asan` preset (both are configured into a
    folder of their own, and `ctest -N` lists their tests);
  - or SUITE.CASE of a GoogleTest case in tests/*.cpp (TEST, TEST_F or
    TEST_P), since those are discovered only when the tests run;
  - or a check of the maintainers' entry, as `.ci/lint --list` names it
    (lint:docs.translation, ...).
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import Page, report, usage  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELD = re.compile(r"^\s*held by:\s*(.*?)\s*$", re.S)
PRESETS = ("detect", "asan")


def named(pages):
    """[(page, line, name)...] of every held-by comment."""
    found = []
    for path in pages:
        for block in Page(path).blocks:
            for comment in block.comments():
                match = HELD.match(comment)
                if match:
                    found += [(path, block.line, n.strip()) for n in match.group(1).split(",") if n.strip()]
    return found


def output(command, **options):
    """What a command prints, or a RuntimeError that says what it printed when it failed."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def ctest_names(root=ROOT):
    names = set()
    with tempfile.TemporaryDirectory(prefix="held-by-") as work:
        for preset in PRESETS:
            build = os.path.join(work, preset)
            output(["cmake", "--preset", preset, "-S", root, "-B", build], cwd=root)
            found = re.findall(r"^\s*Test\s+#\d+: (\S+)", output(["ctest", "-N", "--test-dir", build]), re.M)
            if not found:
                raise RuntimeError(f"ctest -N lists no test of the {preset} preset")
            names.update(n for n in found if not n.endswith("_NOT_BUILT"))
    return names


def gtest_names(root=ROOT):
    names = set()
    for path in glob.glob(os.path.join(root, "tests", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            for suite, case in re.findall(r"^\s*TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", f.read(), re.M):
                names.add(f"{suite}.{case}")
    return names


def lint_names(root=ROOT):
    return set(output([os.path.join(root, ".ci", "lint"), "--list"]).split())


def check(pages, known=None):
    wanted = named(pages)
    if known is None:
        known = ctest_names() | gtest_names() | lint_names() if wanted else set()
    findings = [f"{page}:{line}: held by {name}, which is no test that CI runs"
                for page, line, name in wanted if name not in known]
    return findings, wanted


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        return usage("tools/held_by.py PAGE...")
    try:
        findings, wanted = check(argv)
    except (RuntimeError, OSError) as error:
        return report([str(error)])
    return report(findings, f"held by: {len(wanted)} named, {len(findings)} unknown" if wanted
                  else "held by: the pages name no test that holds a sentence")


if __name__ == "__main__":
    sys.exit(main())
