#!/usr/bin/python3
"""Makes every file that is generated from the sources, from them: the lessons' browser links
and tool tables on both lessons' pages, the committed traces, and their pages and pictures.

Usage: tools/regen.py           writes them all
       tools/regen.py --check   writes them, then fails if git sees any of them changed

Whether a generated file is current is git's to say: --check runs `git diff --exit-code` on
the generated files and looks for new ones that git does not hold, so commit (or stage) your
own changes first. The traces are made with g++ 12 under gdb, as they are committed.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PYTHON = "/usr/bin/python3"
PAGES = {"lessons/README.md": "en", "lessons/README.zh-CN.md": "zh"}
TRACES = "lessons/traces"
# What a step writes, for git to compare; the traces' folder is written whole.
GENERATED = [*PAGES, TRACES]
STEPS = [
    ("browser links", [PYTHON, "tools/links.py", "update", *PAGES]),
    *((f"tool table of {page}", [PYTHON, "tools/detect.py", "update-readme", page, lang])
      for page, lang in PAGES.items()),
    ("traces, with their pages and pictures", [PYTHON, "tools/trace_check.py", "--update", "--compiler", "g++"]),
]
MEND = "/usr/bin/python3 tools/regen.py"


def run(what, command, root):
    done = subprocess.run(command, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(f"regen: {what} failed ({' '.join(command)}):\n{done.stdout}")
        return False
    print(f"regen: {what} made")
    return True


def clear_unmade(root, since):
    """Removes each trace, page and picture that the steps did not write, so that one which
    nothing makes any more shows as gone."""
    folder = root / TRACES
    for path in [*folder.glob("*.gcc.json"), *folder.glob("*.html"), *folder.glob("pictures/*.svg")]:
        if path.stat().st_mtime_ns < since:
            print(f"regen: {path.relative_to(root)} is made by nothing, and goes")
            path.unlink()


def main(argv):
    check = argv == ["--check"]
    if argv and not check:
        print(__doc__.strip())
        return 2
    root = ROOT
    # The file system's own clock, which may lag the system's, marks the start.
    with tempfile.TemporaryFile(dir=root / TRACES) as marker:
        started = os.fstat(marker.fileno()).st_mtime_ns
    if not all(run(what, command, root) for what, command in STEPS):
        return 1
    clear_unmade(root, started)
    if not check:
        return 0
    changed = subprocess.run(["git", "diff", "--exit-code", "--name-status", "--", *GENERATED], cwd=root,
                             stdout=subprocess.PIPE, text=True)
    if changed.returncode != 0:
        # The names, then the start of what changed in them.
        patch = subprocess.run(["git", "diff", "--", *GENERATED], cwd=root, stdout=subprocess.PIPE, text=True)
        lines = patch.stdout.split("\n")
        print(changed.stdout + "\n".join(lines[:200]) + (f"\n... ({len(lines) - 200} lines more)" if len(lines) > 200 else ""))
    new = subprocess.run(["git", "ls-files", "--others", "--exclude-standard", "--", *GENERATED], cwd=root,
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    if new:
        print("new, and not in git:\n" + new, end="")
    if changed.returncode != 0 or new:
        print(f"regen: the files above are not what their sources make; run {MEND} and commit them")
        return 1
    print("regen: every generated file is what its sources make")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
