"""tools/regen.py --check: on a copy of the tree in a repository of its own, the tree as it is
passes, and a generated file of each kind changed by hand fails, named, with the command that
mends it."""
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from tools.conftest import need

ROOT = Path(__file__).resolve().parent.parent
TRACES = "lessons/traces"


def git(*args, cwd):
    subprocess.run(["git", "-c", "user.name=regen test", "-c", "user.email=regen@test", *args], cwd=cwd,
                   check=True, stdout=subprocess.DEVNULL)


@pytest.fixture
def tree(tmp_path):
    """A copy of every file git holds or would hold, committed in a repository of its own."""
    need(["git", "gdb", "g++"], ["markdown_it"])
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            stdout=subprocess.PIPE, check=True).stdout.decode().split("\0")
    copy = tmp_path / "tree"
    for name in filter(None, listed):
        if (ROOT / name).is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, copy / name)
    git("init", "-q", cwd=copy)
    git("add", "-A", cwd=copy)
    git("commit", "-q", "-m", "copy", cwd=copy)
    return copy


def regen(tree):
    return subprocess.run(["/usr/bin/python3", "tools/regen.py", "--check"], cwd=tree, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def plant(path, pattern, new):
    text = path.read_text(encoding="utf-8")
    changed, count = re.subn(pattern, new, text, count=1, flags=re.M)
    assert count == 1, f"{path}: nothing to plant in"
    path.write_text(changed, encoding="utf-8")


def test_the_tree_as_it_is_is_current(tree):
    done = regen(tree)
    assert done.returncode == 0, done.stdout


def test_each_kind_of_generated_file_changed_by_hand_fails(tree):
    # A page that no trace makes, a trace that the tracer makes left out, and one file of each
    # kind changed by hand; all committed, as a maintainer would.
    shutil.copy(tree / TRACES / "viewer.html", tree / TRACES / "stray.html")
    (tree / TRACES / "escape_by_auto.gcc.json").unlink()
    planted = {
        "a trace": (f"{TRACES}/escape_by_reference.gcc.json", r'"line": 20,', '"line": 21,'),
        "a picture": (f"{TRACES}/pictures/escape_by_reference.read.zh-CN.svg", "已返回", "returned"),
        "the viewer": (f"{TRACES}/viewer.html", "</body>", "<p>by hand</p></body>"),
        "a link": ("lessons/README.md", r"^(\| `escape_by_reference\.cpp` \|.*)&insightsOptions", r"\1*&insightsOptions"),
        "a table": ("lessons/README.zh-CN.md", r"^(\| [^|\n]*\| \*\*.*)$", "\\1\n| 手写的一行 | | | | |"),
    }
    for name, pattern, new in planted.values():
        plant(tree / name, pattern, new)
    git("add", "-A", cwd=tree)
    git("commit", "-q", "-m", "planted", cwd=tree)
    done = regen(tree)
    assert done.returncode == 1, done.stdout
    assert "run /usr/bin/python3 tools/regen.py and commit them" in done.stdout
    for name in [f"{TRACES}/stray.html", f"{TRACES}/escape_by_auto.gcc.json", *(p[0] for p in planted.values())]:
        assert name in done.stdout, f"{name} is not named:\n{done.stdout}"


def test_a_lesson_changed_without_its_links_made_again_fails(tree):
    with open(tree / "lessons" / "this_capture.cpp", "a", encoding="utf-8") as lesson:
        lesson.write("// one more line\n")
    git("commit", "-q", "-a", "-m", "a lesson changed alone", cwd=tree)
    done = regen(tree)
    assert done.returncode == 1, done.stdout
    for page in ("lessons/README.md", "lessons/README.zh-CN.md"):
        assert f"M\t{page}" in done.stdout, done.stdout
