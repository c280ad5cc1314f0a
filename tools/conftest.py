"""What pytest needs to know of the maintainers' tests: the part each file belongs to, and what
each needs.

A test whose tool or Python module is missing fails under CI (CI or ESCAPE_DETECT_REQUIRE set),
naming the Debian package to install; elsewhere it is skipped, and the report says why. A test
file that holds no test fails: it would prove nothing.
"""
import importlib
import os
import shutil

import pytest

# The part of each test file, by its name; the checks of tools/lint_test.py mark their own.
PARTS = {"docs_test.py": "docs", "exercises_test.py": "docs", "workflow_test.py": "workflow",
         "trace_check_test.py": "traces", "trace_views_test.py": "traces", "page_check_test.py": "traces",
         "viewer_test.py": "traces", "trace_corpus_test.py": "traces",
         "detect_test.py": "detect", "runner_test.py": "runner", "static_analysis_test.py": "static",
         "regen_test.py": "regen"}
# What each test file needs before it can even be read: its tools and Python modules.
NEEDS = {"docs_test.py": (["cmake", "ctest", "git"], ["markdown_it"]),
         "exercises_test.py": (["g++", "clang++", "patch"], ["markdown_it"]),
         "workflow_test.py": (["node", "npm", "cmake"], ["yaml", "markdown_it"]),
         "page_check_test.py": (["chromium", "chromedriver"], ["selenium"]),
         "viewer_test.py": (["chromium", "chromedriver", "gdb", "g++"], ["selenium"]),
         "trace_corpus_test.py": (["gdb", "g++", "clang++"], []),
         "static_analysis_test.py": (["cmake", "clang++", "clang-query"], [])}
# Where each tool or module comes from in Debian.
PACKAGES = {"clang-format": "clang-format", "clang-tidy": "clang-tidy", "run-clang-tidy": "clang-tidy",
            "cppcheck": "cppcheck", "cmake": "cmake", "ctest": "cmake", "shellcheck": "shellcheck",
            "g++": "g++", "clang++": "clang", "git": "git", "node": "nodejs", "npm": "npm",
            "gdb": "gdb", "chromium": "chromium", "chromedriver": "chromium-driver", "patch": "patch", "clang-query": "clang-tools",
            "markdown_it": "python3-markdown-it", "yaml": "python3-yaml", "selenium": "python3-selenium"}


def required():
    return bool(os.environ.get("CI")) or os.environ.get("ESCAPE_DETECT_REQUIRE") == "1"


def importable(name):
    try:
        importlib.import_module(name)
    except ImportError:
        return False
    return True


def lacking(tools=(), modules=()):
    """What is missing of these, and the command that installs it; None when nothing is."""
    missing = [t for t in tools if shutil.which(t) is None] + [m for m in modules if not importable(m)]
    if not missing:
        return None
    return f"needs {', '.join(missing)} (apt-get install {' '.join(sorted({PACKAGES[m] for m in missing}))})"


def need(tools=(), modules=()):
    """Fails the running test under CI, and skips it elsewhere, when something it needs is missing."""
    why = lacking(tools, modules)
    if why:
        # pytest names the test that runs; a skip's report would name only this line.
        why = f"{os.environ.get('PYTEST_CURRENT_TEST', '').split(' ')[0]}: {why}"
    if why and required():
        pytest.fail(why + ", and CI needs every tool", pytrace=False)
    if why:
        pytest.skip(why)


class Lacking(pytest.File):
    """A test file that cannot be read for want of a tool or module: one test, which says so."""

    def collect(self):
        yield Need.from_parent(self, name="needs")


class Need(pytest.Item):
    def runtest(self):
        need(*NEEDS[self.path.name])

    def reportinfo(self):
        return self.path, None, f"{self.path.name}: {lacking(*NEEDS[self.path.name])}"


def pytest_pycollect_makemodule(module_path, parent):
    if module_path.name in NEEDS and lacking(*NEEDS[module_path.name]):
        return Lacking.from_parent(parent, path=module_path)
    return None


EMPTY = []


def pytest_collectreport(report):
    if report.passed and report.nodeid.endswith(".py") and not report.result:
        EMPTY.append(report.nodeid)


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    for item in items:
        part = PARTS.get(item.path.name)
        if part:
            item.add_marker(part)


def pytest_collection_finish(session):
    if EMPTY:
        raise pytest.UsageError(f"{', '.join(EMPTY)}: no test found, so it proves nothing")
