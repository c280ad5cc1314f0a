#!/usr/bin/python3
"""Keeps the C++ shown in the documents true to the files it is taken from.

Usage: tools/snippets.py PAGE...

A cpp code block is checked when the paragraph, list item or heading just
before it names, in backticks, a file of this repository (its path from the
repository's root). The block's lines must then be a run of that file's
consecutive lines, indentation included; where several files are named, one
of them will do. A block whose paragraph names no file is an example of its
own. A named C or C++ file that does not exist fails, or renaming a file would
quietly switch its snippets' check off; and pages where no block names a file
fail, since they have lost their check rather than passed it.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import Page, report, usage  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = re.compile(r"[A-Za-z0-9_./-]+\.(cpp|hpp|cc|hh|cxx|h|c)")


def parting(want, have):
    """None when want is a run of have's lines; else where the closest run parts."""
    if not want:
        return "the block is empty"
    best, at = 0, 0
    for start in range(len(have)):
        k = 0
        while k < len(want) and start + k < len(have) and have[start + k] == want[k]:
            k += 1
        if k == len(want):
            return None
        if k > best:
            best, at = k, start
    if best == 0:
        return f"its first line is nowhere in the file:\n      {want[0]}"
    then = have[at + best] if at + best < len(have) else "(the file ends)"
    return (f"it follows the file from line {at + 1} for {best} line(s), then has\n      {want[best]}\n"
            f"    where the file has\n      {then}")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def check(pages, root=ROOT):
    findings, checked = [], 0
    for path in pages:
        page = Page(path)
        before = None
        for block in page.blocks:
            if block.kind == "fence" and block.lang == "cpp" and before is not None:
                words = before.inline.code()
                named = [w for w in words if os.path.isfile(os.path.join(root, w))]
                gone = [w for w in words if w not in named and SOURCE.fullmatch(w)]
                if gone:
                    findings.append(f"{path}:{block.line}: the paragraph before the block names {gone[0]}, "
                                    "which is not a file of the repository")
                elif named:
                    checked += 1
                    reports = {name: parting(block.lines, read(os.path.join(root, name))) for name in named}
                    if None not in reports.values():
                        findings.append(f"{path}:{block.line}: the cpp block is not a run of lines of "
                                        f"{' '.join(named)}\n"
                                        + "\n".join(f"  {name}: {said}" for name, said in reports.items()))
            before = block if block.kind in ("paragraph", "item", "heading") else None
    if checked == 0 and not findings:
        findings.append("no cpp block names a file of the repository, so nothing was checked")
    return findings, checked


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv:
        return usage("tools/snippets.py PAGE...")
    findings, checked = check(argv)
    return report(findings, f"snippets: {checked} checked, {len(findings)} failed")


if __name__ == "__main__":
    sys.exit(main())
