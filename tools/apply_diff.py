#!/usr/bin/python3
"""Applies one unified diff, as the lessons' page shows an answer, to a lesson.

Usage: tools/apply_diff.py DIFF LESSON OUT

Strict, as a learner following the diff by hand would need it to be: every
hunk must start at the line its @@ header names, and every context and
removed line must be the lesson's own, or nothing is written and the exit
status is 1. The lessons' exercises check (tools/exercises.sh) uses it, so that
the check needs no patch program where the lessons are built.
"""

import re
import sys

HUNK = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def apply(diff: list[str], lesson: list[str]) -> list[str]:
    out: list[str] = []
    at = 0  # lines of the lesson copied so far
    lines = iter(diff)
    for line in lines:
        header = HUNK.match(line)
        if not header:
            if line.startswith(("--- ", "+++ ")) and not out and at == 0:
                continue
            raise ValueError(f"not a hunk header: {line!r}")
        start = int(header.group(1)) - 1 if header.group(2) != "0" else int(header.group(1))
        old_count = int(header.group(2) or 1)
        new_count = int(header.group(4) or 1)
        if start < at:
            raise ValueError(f"hunk at line {start + 1} overlaps the one before")
        out += lesson[at:start]
        at = start
        old_seen = new_seen = 0
        while old_seen < old_count or new_seen < new_count:
            body = next(lines, None)
            if body is None:
                raise ValueError("the diff ends inside a hunk")
            # An empty context line may have lost its one space in the page.
            kind, text = (body[:1], body[1:]) if body else (" ", "")
            if kind in (" ", "-"):
                if at >= len(lesson) or lesson[at] != text:
                    raise ValueError(f"line {at + 1} is not {text!r}")
                at += 1
                old_seen += 1
            if kind in (" ", "+"):
                out.append(text)
                new_seen += 1
            if kind not in (" ", "-", "+"):
                raise ValueError(f"not a line of a hunk: {body!r}")
    return out + lesson[at:]


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    diff_path, lesson_path, out_path = sys.argv[1:]
    with open(diff_path, encoding="utf-8") as diff, open(lesson_path, encoding="utf-8") as lesson:
        diff_lines = diff.read().splitlines()
        lesson_lines = lesson.read().splitlines()
    try:
        fixed = apply(diff_lines, lesson_lines)
    except ValueError as refused:
        print(f"{diff_path}: does not apply to {lesson_path}: {refused}", file=sys.stderr)
        return 1
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("\n".join(fixed) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
