#!/usr/bin/python3
"""The lessons' links to two web sites, which compile a program in the browser.

Usage: tools/links.py rows            prints the table rows of the links
       tools/links.py update PAGE...  puts those rows in place of the pages' own

Compiler Explorer opens the state that follows /clientstate/ in its address:
the base64 of a JSON object whose session holds the source, a compiler and an
executor, which runs the program and shows what it prints. C++ Insights opens
the source whose base64 follows lnk?code=. Both encode the source's UTF-8 in
standard base64.

tools/regen.py makes them with the other generated files, and git says whether
a page's rows are still what the lessons make.
"""

import base64
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import report, usage  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lessons")
LESSONS = ["escape_by_reference.cpp", "escape_by_auto.cpp", "task_by_reference.cpp", "this_capture.cpp"]
COMPILER = {"id": "clang1910",
            "options": "-std=c++20 -g -fsanitize=address -fsanitize-address-use-after-return=always"}
EXPLORER = "https://godbolt.org/clientstate/"
INSIGHTS = "https://cppinsights.io/lnk?code="
INSIGHTS_TAIL = "&insightsOptions=cpp20&std=cpp20&rev=1.0"


def source(lesson, lessons=HERE):
    with open(os.path.join(lessons, lesson), encoding="utf-8", newline="") as f:
        return f.read()


def state(text):
    return {"sessions": [{"id": 1, "language": "c++", "source": text, "compilers": [COMPILER],
                          "executors": [{"compilerOutputVisible": True, "compiler": COMPILER}]}]}


def row(lesson, lessons=HERE):
    text = source(lesson, lessons)
    made = json.dumps(state(text), ensure_ascii=False, separators=(",", ":"))
    explorer = EXPLORER + base64.b64encode(made.encode()).decode()
    insights = INSIGHTS + base64.b64encode(text.encode()).decode() + INSIGHTS_TAIL
    return f"| `{lesson}` | [Compiler Explorer]({explorer}) | [C++ Insights]({insights}) |"


def update(pages, lessons=HERE):
    """Puts each lesson's row in place of the page's own; returns the pages that lack a lesson's row."""
    made = {f"`{lesson}`": row(lesson, lessons) for lesson in LESSONS}
    lacking = []
    for path in pages:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        new, found = [], set()
        for line in lines:
            name = re.match(r"\| (`[A-Za-z0-9_]+\.cpp`) \| \[[^]]*\]\(", line)
            if name and EXPLORER in line and name.group(1) in made:
                found.add(name.group(1))
            new.append(made[name.group(1)] if name and EXPLORER in line and name.group(1) in made else line)
        lacking += [f"{path}: no row of links for {lesson} to make again" for lesson in made if lesson not in found]
        if new == lines:
            print(f"{path}: its links were already up to date")
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(new))
            print(f"{path}: links made again")
    return lacking


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["rows"] and len(argv) == 1:
        for lesson in LESSONS:
            print(row(lesson))
        return 0
    if argv[:1] == ["update"] and len(argv) > 1:
        return report(update(argv[1:]), "links: every lesson's row made")
    return usage("tools/links.py rows | update PAGE...")


if __name__ == "__main__":
    sys.exit(main())
