"""The maintainers' checks of the sources, pages, scripts and workflow, one test each, as
`.ci/lint --list` and the pages' held-by comments name them (lint:docs.translation, ...).

Each runs its command on the tree as it is and fails with what the command printed. The part
of each is its mark: format, static, docs, shell, workflow, traces. Whether the generated files
are current is tools/regen_test.py's to say.
"""
import os
import subprocess
from dataclasses import dataclass, field

import pytest

from tools.conftest import need

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
LEARNER_PAGES = ["README.md", "README.zh-CN.md", "lessons/README.md", "lessons/README.zh-CN.md"]


@dataclass
class Check:
    part: str
    name: str  # after "lint:PART."; the whole name is "lint:" and the test's id
    commands: list
    tools: list = ()
    modules: list = ()
    env: dict = field(default_factory=dict)
    files: list = ()

    @property
    def full(self):
        return f"{self.part}.{self.name}" if self.name else self.part


def tracked(*patterns):
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "--",
                             *patterns], cwd=ROOT, capture_output=True, text=True, check=True)
    return sorted(p for p in set(listed.stdout.split("\n")) if p and os.path.isfile(os.path.join(ROOT, p)))


def shell_scripts():
    scripts = []
    for path in tracked():
        with open(os.path.join(ROOT, path), "rb") as f:
            words = f.readline()[2:].split() if f.read(2) == b"#!" else []
        if words and os.path.basename(words[0]) == b"env":
            words = words[1:]
        shell = os.path.basename(words[0]) if words else b""
        if shell in (b"sh", b"bash", b"dash") or (not words and path.endswith(".sh")):
            scripts.append(path)
    return scripts


def python(*args):
    return [PYTHON, *args]


def docs():
    def doc(name, *commands, tools=(), env=None):
        return Check("docs", name, list(commands), tools, ["markdown_it"], env or {})

    return [
        doc("translation", python("tools/translation.py", "README.md", "README.zh-CN.md"),
            python("tools/translation.py", "lessons/README.md", "lessons/README.zh-CN.md")),
        # Each language on its own, so that neither passes on the other's snippets.
        doc("snippets", python("tools/snippets.py", "README.md", "CONTRIBUTING.md", "bench/README.md",
                               "lessons/README.md"),
            python("tools/snippets.py", "README.zh-CN.md", "lessons/README.zh-CN.md")),
        doc("sentences", python("tools/sentences.py", "en", "README.md", "lessons/README.md"),
            python("tools/sentences.py", "zh", "README.zh-CN.md", "lessons/README.zh-CN.md")),
        doc("held-by", python("tools/held_by.py", *LEARNER_PAGES), tools=["cmake", "ctest"]),
        *(doc(f"exercises.{cxx}", python("tools/exercises.py", "exercises", "lessons/README.md", cxx, family),
              tools=[cxx, "patch"]) for cxx, family in (("g++", "GNU"), ("clang++", "Clang"))),
        # Every compiler the lines name is here, so a line that could not run fails.
        doc("one-line", python("tools/exercises.py", "one-line", *LEARNER_PAGES[2:]),
            tools=["g++", "clang++"], env={"ESCAPE_DETECT_REQUIRE": "1"}),
    ]


def checks():
    return [
        # The tracer's corpus is learners' code, whose facts sit at the end of the lines they
        # concern: clang-format would wrap them onto lines of their own.
        Check("format", "", [["clang-format", "--dry-run", "--Werror",
                               *(p for p in tracked("*.cpp", "*.hpp") if not p.startswith("tools/testdata/corpus/"))]],
              ["clang-format"]),
        Check("static", "", [python("tools/static_analysis.py")],
              ["cmake", "clang-tidy", "run-clang-tidy", "cppcheck", "clang++", "clang-query"]),
        *docs(),
        *(Check("shell", f"[{script}]", [["shellcheck", "--external-sources", script]], ["shellcheck"])
          for script in shell_scripts()),
        # The validator comes from npm, and the presets are read with cmake.
        Check("workflow", "", [python("tools/workflow_check.py")], ["node", "npm", "cmake"],
              ["yaml", "markdown_it"]),
        # The tracer runs each program under gdb; the pages are opened in Chromium.
        Check("traces", "trace_check", [python("tools/trace_check.py")], ["gdb", "g++", "clang++"]),
        Check("traces", "page_check", [python("tools/page_check.py")], ["chromium", "chromedriver"], ["selenium"]),
    ]


def names():
    """Every check's name, as the pages' held-by comments write it, and each
    part that test files hold (lint:detect: what .ci/lint detect runs)."""
    from tools.conftest import PARTS
    return ["lint:" + c.full.replace(".[", "[") for c in checks()] + [f"lint:{part}" for part in
                                                                       sorted(set(PARTS.values()))]


@pytest.mark.parametrize("check", [pytest.param(c, id=c.full.replace(".[", "["), marks=getattr(pytest.mark, c.part))
                                   for c in checks()])
def test_check(check):
    need(check.tools, check.modules)
    failed = []
    for command in check.commands:
        done = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, text=True, env=dict(os.environ, **check.env))
        if done.returncode != 0:
            failed.append(f"{' '.join(command)}: exit status {done.returncode}\n{done.stdout}")
    assert not failed, "\n".join(failed)
