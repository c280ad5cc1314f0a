"""The facts a C++ source states of its own lines, in `// trace: FACT; FACT...` comments at the
end of the line they concern (tools/trace_corpus_test.py gives the facts' grammar and holds
them to the tracer). A lesson marks its bad read so, and each check that needs that line reads
it here, so that the lesson's source is the one place that says where it is.
"""
import re

FACT = re.compile(r"//\s*trace:\s*(.*)$")


def facts(path):
    """[(line, fact)] of a source, in the order written."""
    found = []
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = FACT.search(text)
        if match:
            found += [(number, fact.strip()) for fact in match.group(1).split(";") if fact.strip()]
    return found


def marked_line(path):
    """The one line of a lesson that carries facts: its bad read. ValueError when it marks no
    line, or more than one."""
    lines = sorted({line for line, _ in facts(path)})
    if len(lines) != 1:
        raise ValueError(f"{path.name} marks {len(lines)} lines with // trace:, not its one bad read"
                         + (f" (lines {', '.join(map(str, lines))})" if lines else ""))
    return lines[0]
