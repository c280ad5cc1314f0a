"""The runner's own rules (tools/conftest.py): a test whose module is missing fails under CI and
is skipped elsewhere, saying which package; a test file with no test in it fails."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def pytest_run(*args, cwd=ROOT, env=()):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("CI", "ESCAPE_DETECT_REQUIRE", "PYTEST_XDIST_WORKER")}
    environment.update(env)
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "no:xdist", *args], cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


@pytest.fixture
def no_markdown_it(tmp_path):
    """A PYTHONPATH on which markdown_it cannot be imported, as where it is not installed."""
    (tmp_path / "markdown_it").mkdir()
    (tmp_path / "markdown_it" / "__init__.py").write_text("raise ImportError('planted: no markdown_it')\n")
    return {"PYTHONPATH": str(tmp_path)}


@pytest.mark.parametrize("env, status, said", [
    ({"CI": "true"}, 1, "FAILED"), ({"ESCAPE_DETECT_REQUIRE": "1"}, 1, "FAILED"), ({}, 0, "SKIPPED")])
def test_a_missing_module_fails_under_ci_and_skips_elsewhere(no_markdown_it, env, status, said):
    done = pytest_run("-v", "tools/docs_test.py", "tools/lint_test.py::test_check[docs.translation]",
                      env=dict(no_markdown_it, **env))
    assert done.returncode == status, done.stdout
    # Both the file that cannot be read and the check that needs the module, each saying why.
    for test in ("tools/docs_test.py::needs", "tools/lint_test.py::test_check[docs.translation]"):
        assert f"{test} {said}" in done.stdout, done.stdout
        assert f"{test}: needs markdown_it (apt-get install python3-markdown-it)" in done.stdout, done.stdout


def test_a_test_file_with_no_test_fails(tmp_path):
    for name in ("pytest.ini", "tools/__init__.py", "tools/conftest.py"):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        shutil.copy(ROOT / name, tmp_path / name)
    (tmp_path / "tools" / "some_test.py").write_text("def test_one():\n    pass\n")
    assert pytest_run(cwd=tmp_path).returncode == 0
    (tmp_path / "tools" / "empty_test.py").write_text("def helper():\n    pass\n")
    done = pytest_run(cwd=tmp_path)
    assert done.returncode != 0, done.stdout
    assert "tools/empty_test.py: no test found" in done.stdout


def test_a_run_that_selects_no_test_fails():
    done = subprocess.run([str(ROOT / ".ci" / "lint"), "runner", "--", "-k", "no_such_test_anywhere"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 5, done.stdout
    assert "no tests ran" in done.stdout, done.stdout
