#!/usr/bin/python3
"""The README's commands, read where they are written: the lines of the shell blocks under
"Run it, test it" (the run command first, then the test command), and of its PowerShell
blocks, the same for Windows, which only GitHub's Windows runner runs.

Usage: tools/readme.py --print           the two commands, the run command first
       tools/readme.py --print-windows   the Windows lines, in the README's order
"""
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.pages import Page  # noqa: E402

SECTION = "Run it, test it"


def lines(root, lang):
    return [line for block in Page(str(Path(root) / "README.md")).fences(SECTION, lang) for line in block.content.splitlines()]


def commands(root=ROOT):
    """(the run command, the test command), or ValueError saying why the README holds no such two."""
    found = lines(root, "sh")
    if len(found) != 2 or "--target closure_escape" not in found[0]:
        raise ValueError(f'README.md: "{SECTION}" must hold two commands, the run command'
                         f" (--target closure_escape) first; it holds {len(found)}: {' '.join(found)}")
    return found[0], found[1]


def windows_lines(root=ROOT):
    found = lines(root, "powershell")
    if not found:
        raise ValueError(f'README.md: "{SECTION}" has no powershell block, the commands for Windows')
    return found


def main(argv):
    if argv not in (["--print"], ["--print-windows"]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        print("\n".join(commands() if argv == ["--print"] else windows_lines()))
    except ValueError as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
