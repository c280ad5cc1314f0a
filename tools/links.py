#!/usr/bin/python3
"""The lessons' links to two web sites, which compile a program in the browser.

Usage: tools/links.py rows            prints the table rows of the links
       tools/links.py update PAGE...  puts those rows in place of the pages' own
       tools/links.py check PAGE...   decodes every link on the pages

Compiler Explorer opens the state that follows /clientstate/ in its address:
the base64 of a JSON object whose session holds the source, a compiler and an
executor, which runs the program and shows what it prints. C++ Insights opens
the source whose base64 follows lnk?code=. Both encode the source's UTF-8 in
standard base64.

The check decodes each link of a table row that names a lesson file in
backticks, and compares the source it holds with that file byte for byte, and
the compiler and flags with the ones the page states. A lesson changed without
its rows made again (update) fails it.
"""

import base64
import binascii
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # when run as a script
from tools.pages import Page, report, usage  # noqa: E402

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


def decoded(link):
    """The source a link holds, or raises ValueError saying why not."""
    try:
        if link.startswith(EXPLORER):
            held = json.loads(base64.b64decode(link[len(EXPLORER):], validate=True))
            session = held["sessions"][0]
            executors = session.get("executors") or [{}]
            for where, compiler in (("compiler", session["compilers"][0]),
                                    ("executor", executors[0].get("compiler"))):
                if compiler != COMPILER:
                    raise ValueError(f"its {where} is {compiler}, not {COMPILER}")
            return session["source"]
        if link.startswith(INSIGHTS):
            data, _, tail = link[len(INSIGHTS):].partition("&")
            if "&" + tail != INSIGHTS_TAIL:
                raise ValueError(f"it ends in &{tail}, not {INSIGHTS_TAIL}")
            return base64.b64decode(data, validate=True).decode()
    except (binascii.Error, UnicodeDecodeError, json.JSONDecodeError, KeyError, IndexError,
            TypeError) as error:
        raise ValueError(f"it does not decode: {error}") from error
    return None


def check(pages, lessons=HERE):
    findings, decoded_count = [], 0
    for path in pages:
        seen = set()
        for block in Page(path).blocks:
            if block.kind != "row":
                continue
            named = [c for cell in block.cells for c in cell.code() if re.fullmatch(r"[A-Za-z0-9_]+\.cpp", c)]
            if not named:
                continue
            lesson = named[0]
            for link in (h for cell in block.cells for h in cell.links()):
                kind = "Compiler Explorer" if link.startswith(EXPLORER) else "C++ Insights"
                try:
                    text = decoded(link)
                except ValueError as error:
                    findings.append(f"{path}:{block.line}: the {kind} link for {lesson}: {error}")
                    continue
                if text is None:
                    continue
                decoded_count += 1
                seen.add((lesson, kind))
                if not os.path.isfile(os.path.join(lessons, lesson)):
                    findings.append(f"{path}:{block.line}: a link for {lesson}, which is no lesson file")
                elif text != source(lesson, lessons):
                    findings.append(f"{path}:{block.line}: the {kind} link does not hold {lesson} as it is: "
                                    f"make them again (tools/links.py update {path})")
        for lesson in LESSONS:
            for kind in ("Compiler Explorer", "C++ Insights"):
                if (lesson, kind) not in seen:
                    findings.append(f"{path}: no {kind} link that holds {lesson}")
    return findings, decoded_count


def update(pages, lessons=HERE):
    made = {f"`{lesson}`": row(lesson, lessons) for lesson in LESSONS}
    for path in pages:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        new = []
        for line in lines:
            name = re.match(r"\| (`[A-Za-z0-9_]+\.cpp`) \| \[[^]]*\]\(", line)
            new.append(made[name.group(1)] if name and EXPLORER in line and name.group(1) in made else line)
        if new == lines:
            print(f"{path}: its links were already up to date")
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(new))
            print(f"{path}: links made again")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["rows"] and len(argv) == 1:
        for lesson in LESSONS:
            print(row(lesson))
        return 0
    if argv[:1] == ["update"] and len(argv) > 1:
        update(argv[1:])
        return 0
    if argv[:1] == ["check"] and len(argv) > 1:
        findings, count = check(argv[1:])
        return report(findings, f"links: {count} decoded, {len(findings)} failed") or int(count == 0)
    return usage("tools/links.py rows | update PAGE... | check PAGE...")


if __name__ == "__main__":
    sys.exit(main())
