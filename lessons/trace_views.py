#!/usr/bin/python3
"""Views of a trace (see lessons/trace.py): a step-through HTML page and SVG pictures of its key steps.

One layout serves both: each step is laid out here as rectangles, texts and arrows; the pictures
are that layout written as SVG, and the page's script draws the same layout in the browser. A
text is a list of parts: a plain string is the program's own text, a list [KEY, ARG...] is a label
in the reader's language. The script inserts every part as text, never as markup.

    /usr/bin/python3 lessons/trace_views.py --from-json lessons/traces/NAME.gcc.json \
        --html lessons/traces/NAME.html --svg lessons/traces/pictures
"""
import argparse
import json
import re
import sys
import unicodedata
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

ROOT = Path(__file__).resolve().parent.parent

# Each label in English and in Chinese, side by side, so that neither language lacks one.
TEXTS = {
    "thread": ("Thread {0}", "线程 {0}"),
    "thread_now": ("Thread {0}, stopped here", "线程 {0}，停在这里"),
    "closures": ("Closures", "闭包"),
    "heap": ("Heap", "堆"),
    "frame": ("{0}, line {1}", "{0}，第 {1} 行"),
    "library": ("library: {0}", "库函数：{0}"),
    "library_more": ("library: {0} and {1} more", "库函数：{0} 及另外 {1} 个"),
    "gone": ("{0}: returned", "{0}：已返回"),
    "occupied": ("now occupied by {0}", "现在占用它的是 {0}"),
    "unoccupied": ("nothing occupies it now", "现在无人占用"),
    "closure": ("closure {0}", "闭包 {0}"),
    "lives": ("lives in {0}", "位于 {0}"),
    "held": ("held by {0}", "由 {0} 持有"),
    "freed": ("freed", "已释放"),
    "live": ("live", "存活"),
    "bytes": ("{0} bytes", "{0} 字节"),
    "use_count": ("use count {0}", "引用计数 {0}"),
    "not_yet": ("{0}: not yet set", "{0}：尚未赋值"),
    "more_gone": ("{0} more frames have returned", "另有 {0} 个栈帧已返回"),
    "on_heap": ("the heap", "堆上"),
    "lives_heap": ("lives on the heap", "位于堆上"),
    "static": ("static {0}", "静态 {0}"),
    "unknown": ("unknown", "未知"),
    "in_gone": ("{0} (returned)", "{0}（已返回）"),
    "in_freed": ("{0} (freed)", "{0}（已释放）"),
    "output": ("Output", "输出"),
    "source": ("Source", "源代码"),
    "prev": ("◀ Previous", "◀ 上一步"),
    "next": ("Next ▶", "下一步 ▶"),
    "other_lang": ("中文", "English"),
    "step": ("Step {0} of {1}", "第 {0} 步，共 {1} 步"),
    "where": ("{0}:{1}, in {2}, thread {3}", "{0}:{1}，在 {2} 中，线程 {3}"),
    "key_steps": ("Key steps:", "关键步骤："),
    "key_before": ("before the return", "返回之前"),
    "key_read": ("the bad read", "错误的读取"),
    "key_share": ("main holds its share", "main 持有它的一份"),
    "key_task": ("the task holds its 100", "任务持有它的 100"),
    "title": ("{0}: a step-through of its trace", "{0}：逐步查看它的跟踪记录"),
    "hint": ("Arrow keys step too.", "方向键也可以前后翻。"),
    "legend": ("A red arrow: a closure's member or a local that refers to a frame that has returned, or to freed heap.",
               "红色箭头：闭包的成员或局部变量引用了已返回的栈帧，或已释放的堆内存。"),
}
LABELS = {lang: {key: pair[i] for key, pair in TEXTS.items()} for i, lang in enumerate(("en", "zh"))}

# Drawing attributes by class; the page's script applies the same table.
STYLES = {
    "frame": {"fill": "#eef3fb", "stroke": "#4a6fa5"},
    "frame library": {"fill": "#f6f6f6", "stroke": "#c4c4c4"},
    "frame gone": {"fill": "#e6e6e6", "stroke": "#8c8c8c", "stroke-dasharray": "5 4"},
    "closure": {"fill": "#fff6e0", "stroke": "#c2861a"},
    "block": {"fill": "#eaf7ec", "stroke": "#3c8d4f"},
    "block freed": {"fill": "#e6e6e6", "stroke": "#b02020", "stroke-dasharray": "5 4"},
    "head": {"font-weight": "bold", "fill": "#1a1a1a"},
    "row": {"fill": "#1a1a1a", "font-family": "monospace"},
    "dim": {"fill": "#666666"},
    "bad": {"fill": "#c00000", "font-weight": "bold", "font-family": "monospace"},
    "column": {"font-weight": "bold", "fill": "#333333", "font-size": "13"},
    "title": {"font-weight": "bold", "fill": "#1a1a1a", "font-size": "15"},
    "code": {"fill": "#1a1a1a", "font-family": "monospace"},
    "arrow": {"stroke": "#4a6fa5", "stroke-width": "1.5", "fill": "none", "marker-end": "url(#head)"},
    "arrow bad": {"stroke": "#d00000", "stroke-width": "2.5", "fill": "none", "marker-end": "url(#head-bad)"},
    "arrow ref": {"stroke": "#7a8fb0", "stroke-width": "1.2", "fill": "none", "marker-end": "url(#head)"},
    "arrow hold": {"stroke": "#999999", "stroke-width": "1.2", "fill": "none",
                   "stroke-dasharray": "4 3", "marker-end": "url(#head-hold)"},
}
MARKERS = {"head": "#4a6fa5", "head-bad": "#d00000", "head-hold": "#999999"}

PAD, COL, GAP, ROW, HEAD = 16, 288, 56, 18, 22
CHARS = 37  # what fits in a box's row at 12px
BAD = ("gone", "freed")


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def printable(text):
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), str(text))


def clip(text, limit=CHARS):
    """One line at most limit columns wide (a wide character takes two), control characters escaped."""
    return wrap(text, limit, 1)[0]


def wrap(text, limit=CHARS, lines=3):
    """At most lines lines, each at most limit columns wide, broken after a space or comma where
    one is near the end; the last line ends in … if text is cut."""
    text, found = printable(text), [""]
    for char in text:
        if width(found[-1] + char) > limit:
            if len(found) == lines:
                while width(found[-1] + "…") > limit:
                    found[-1] = found[-1][:-1]
                found[-1] += "…"
                return found
            cut = max(found[-1].rfind(" "), found[-1].rfind(","))
            if cut >= len(found[-1]) * 2 // 3:
                found[-1], rest = found[-1][: cut + 1], found[-1][cut + 1:]
                found.append(rest)
            else:
                found.append("")
        found[-1] += char
    return found


def is_bad(member):
    return member.get("points_to", {}).get("where") in BAD


def bad_references(step):
    """What refers to a gone frame or a freed block: closures' members first, then locals."""
    return [m for c in step["closures"] for m in c["members"] if is_bad(m)] + \
        [v for f in step["frames"] for v in f.get("locals", []) if is_bad(v)]


def is_lesson(trace):
    return any(source.startswith("lessons/") for source in trace.get("sources", []))


def short(function):
    """A function's name as a picture shows it: a lambda's call operator as the lambda, called."""
    return re.sub(r"::operator\(\)$", "()", function.replace("() const::", "()::"))


def key_steps(trace):
    """The steps a picture is drawn of, as [(name, index)] in order of the run.

    A lesson's (a program under lessons/): "read", the first step with a reference into a gone
    frame or freed block that writes output (the read's line prints it) or is the last; and
    "before", the last step before it in which that target still lived. The program's: "share",
    where main sees a use count of 2; and "task", where a closure run by another thread holds 100.
    """
    steps = trace["steps"]
    bad = [i for i, step in enumerate(steps) if bad_references(step)]
    if is_lesson(trace) and bad:
        read = next((i for i in bad if i + 1 == len(steps)
                     or steps[i + 1]["output"]), bad[-1])
        target = bad_references(steps[read])[0]["points_to"]
        if target["where"] == "gone":
            alive = [i for i in range(read) if any(f["id"] == target["frame"] for f in steps[i]["frames"])]
        else:
            alive = [i for i in range(read) if any(b["id"] == target["block"] and b["state"] == "live"
                                                   for b in steps[i]["heap"])]
        return ([("before", alive[-1])] if alive else []) + [("read", read)]
    first_thread = steps[0]["thread"] if steps else None
    share = next((i for i, s in enumerate(steps) if s["function"] == "main"
                  and any(b.get("use_count") == 2 for b in s["heap"])), None)
    holds = [i for i, s in enumerate(steps)
             if any(m.get("value") == "100" for c in s["closures"] for m in c["members"])]
    task = next((i for i in holds if steps[i]["thread"] != first_thread), holds[0] if holds else None)
    return [(name, i) for name, i in (("share", share), ("task", task)) if i is not None]


def place(where, step, limit=30):
    """Where a member points or a closure lives, as label parts."""
    kind = where.get("where", "unknown")
    offset = "+%s" % where["offset"] if where.get("offset") else ""
    if kind in ("frame", "gone"):
        frames = step["frames"] if kind == "frame" else step["gone"]
        name = next((short(f["function"]) for f in frames if f["id"] == where["frame"]), where["frame"])
        text = clip(".".join(filter(None, (name, where.get("local")))) + offset, limit - (11 if kind == "gone" else 0))
        return [["in_gone", text]] if kind == "gone" else [text]
    if kind in ("heap", "freed"):
        if not where.get("block"):
            return [["on_heap"]]  # on the heap, in no block the program allocated itself
        text = where["block"] + offset
        return [["in_freed", text]] if kind == "freed" else [text]
    if kind == "static":
        return [["static", clip(where["symbol"] + offset, limit - 7)]]
    return [["unknown"]]


def reference(ref, step):
    """A member's or local's row: its name, an arrow, and what it refers to, in one row."""
    name = clip(ref["name"], 12) + " → "
    return [name] + place(ref["points_to"], step, CHARS - width(name))


def target_id(where):
    """The anchor an arrow to where ends at: a local's row, else the frame's or block's head."""
    kind = where.get("where")
    if kind in ("frame", "gone"):
        return "%s.%s" % (where["frame"], where["local"]) if where.get("local") else where["frame"]
    if kind in ("heap", "freed"):
        return where.get("block")
    return None


class Layout:
    """Rectangles, texts and arrows, with the anchors that arrows start from and end at."""

    def __init__(self):
        self.items, self.anchors, self.width, self.height = [], {}, 0, 0

    def rect(self, x, y, w, h, cls, ident=None):
        item = {"r": [x, y, w, h], "c": cls}
        if ident:
            item["id"] = ident
        self.items.append(item)
        self.width, self.height = max(self.width, x + w), max(self.height, y + h)

    def text(self, x, y, parts, cls, tip=None):
        item = {"t": [x, y + 13], "p": parts, "c": cls}
        if tip:
            item["tip"] = tip
        self.items.append(item)

    def box(self, x, y, head, rows, cls, ident):
        """A box: a head and rows of (parts, class, anchor id, tip); returns its bottom."""
        height = HEAD + ROW * len(rows) + 6
        self.rect(x, y, COL, height, cls, ident)
        self.text(x + 8, y + 3, head, "head")
        self.anchors[ident] = (x, y + 11)
        for n, (parts, row_cls, anchor, tip) in enumerate(rows):
            top = y + HEAD + ROW * n
            self.text(x + 8, top, parts, row_cls, tip)
            if anchor:
                self.anchors[anchor] = (x, top + 9)
        return y + height

    def arrow(self, source, target, cls):
        """A curve from one anchor to another: out of the side that faces the target, into the side
        that faces the source, or out and back on the right within one column."""
        (x1, y1), (x2, y2) = self.anchors[source], self.anchors[target]
        if x2 > x1:
            points = [x1 + COL, y1, x1 + COL + 40, y1, x2 - 40, y2, x2, y2]
        elif x2 < x1:
            points = [x1, y1, x1 - 40, y1, x2 + COL + 40, y2, x2 + COL, y2]
        else:
            reach = x1 + COL + 24 + min(30, abs(y2 - y1) // 6)
            points = [x1 + COL, y1, reach, y1, reach, y2, x1 + COL, y2]
            self.width = max(self.width, reach)
        self.items.append({"a": points, "c": cls, "from": source, "to": target})


def layout(trace, index, caption=False):
    """The drawing of one step, as a JSON-ready dict: width, height, items."""
    step = trace["steps"][index]
    out = Layout()
    top = PAD
    if caption:
        names = dict(key_steps(trace))
        name = next((k for k, i in names.items() if i == index), None)
        title = [trace["program"]] + ([": ", ["key_" + name]] if name else [])
        out.text(PAD, top, title, "title")
        out.text(PAD, top + 22, [["step", str(index + 1), str(len(trace["steps"]))], " · ",
                                 ["where", step["file"], str(step["line"]), short(step["function"]),
                                  str(step["thread"])]], "dim")
        line = source_lines(step["file"])
        code = line[step["line"] - 1].strip() if 0 < step["line"] <= len(line) else ""
        out.text(PAD, top + 44, ["%d │ %s" % (step["line"], clip(code, 90))], "code")
        top += 76
    threads = sorted({f["thread"] for f in step["frames"] + step["gone"]} |
                     {int(t) for t in step.get("returned", {})})
    referenced = {}  # a gone frame's locals that something still refers to, each a row for arrows
    for ref in [m for c in step["closures"] for m in c["members"]] + \
            [v for f in step["frames"] for v in f.get("locals", [])]:
        where = ref.get("points_to", {})
        if where.get("where") == "gone" and where.get("local"):
            referenced.setdefault(where["frame"], []).append(where["local"])
    before = trace["steps"][index - 1] if index else {"frames": []}
    just_returned = {f["id"] for f in before["frames"]}
    for closure in step["closures"]:
        if closure["at"].get("where") == "gone":
            referenced.setdefault(closure["at"]["frame"], [])
    x, arrows = PAD, []
    for thread in threads:
        key = "thread_now" if thread == step["thread"] else "thread"
        out.text(x, top, [[key, str(thread)]], "column")
        y = top + 24
        # A gone frame is drawn while something refers into it, or in the step after its return;
        # the others are only counted, or a long run would draw every call it ever made.
        gone_here = [g for g in step["gone"] if g["thread"] == thread]
        shown = [g for g in gone_here if g["id"] in referenced or g["id"] in just_returned]
        # A step lists only the returned frames it may draw, and counts them all.
        returned = step.get("returned", {}).get(str(thread), len(gone_here))
        if len(shown) < returned:
            out.text(x, y, [["more_gone", str(returned - len(shown))]], "dim")
            y += ROW + 4
        for gone in shown:
            occupants = [short(f["function"]) for o in gone["occupied_by"] for f in step["frames"] if f["id"] == o]
            rows = [([["occupied", clip(", ".join(occupants), 28)]] if occupants else [["unoccupied"]],
                     "dim", None, None)]
            rows += [([clip(local)], "row", "%s.%s" % (gone["id"], local), None)
                     for local in dict.fromkeys(referenced.get(gone["id"], []))]
            y = out.box(x, y, [["gone", clip(short(gone["function"]), 25)]], rows, "frame gone", gone["id"]) + 10
        frames = [f for f in step["frames"] if f["thread"] == thread]
        n = 0
        while n < len(frames):
            frame = frames[n]
            if frame["kind"] == "library":
                run = 1
                while n + run < len(frames) and frames[n + run]["kind"] == "library":
                    run += 1
                head = [["library", clip(frame["function"], 28)]] if run == 1 else \
                    [["library_more", clip(frame["function"], 24), str(run - 1)]]
                out.rect(x, y, COL, HEAD + 2, "frame library", frame["id"])
                out.text(x + 8, y + 3, head, "dim")
                y += HEAD + 12
                n += run
                continue
            rows = []
            for local in frame.get("locals", []):
                anchor = "%s.%s" % (frame["id"], local["name"])
                while anchor in out.anchors or any(anchor == r[2] for r in rows):
                    anchor += "'"  # a second local of the same name, as a lambda's two this
                tip = [clip("%s %s" % (local["type"], local["name"]), 300)]
                if "points_to" in local:
                    rows.append((reference(local, step),
                                 "row bad" if is_bad(local) else "row", anchor, tip))
                    target = target_id(local["points_to"])
                    if target:
                        arrows.append((anchor, target, "arrow bad" if is_bad(local) else "arrow ref"))
                    continue
                if local.get("value") is None:
                    rows.append(([["not_yet", clip(local["name"], 24)]], "dim", anchor, tip))
                    continue
                for k, line in enumerate(wrap("%s = %s" % (local["name"], local["value"]))):
                    rows.append(([line], "row", None if k else anchor, tip))
            head = [["frame", clip(short(frame["function"]), 27), str(frame.get("line", ""))]]
            y = out.box(x, y, head, rows, "frame", frame["id"]) + 10
            n += 1
        x += COL + GAP
    y = top + 24  # the closures, then the heap, in one column beside the threads
    if step["closures"]:
        out.text(x, top, [["closures"]], "column")
        for closure in step["closures"]:
            holder = out.anchors.get(target_id(closure["at"]) or "")
            if holder:
                y = max(y, holder[1] - 11)
            at = place(closure["at"], step)
            lives = at[0] if isinstance(at[0], str) else None
            if isinstance(at[0], str):
                at = [["lives", at[0]]]
            elif at[0][0] == "on_heap":
                at = [["lives_heap"]]
            rows = [(at, "dim", None, None)]
            if closure.get("held_by"):  # "f1.closureFunc", shown as main.closureFunc
                frame_id, _, local = closure["held_by"].partition(".")
                names = {f["id"]: short(f["function"]) for f in step["frames"] + step["gone"]}
                held = ".".join(filter(None, (names.get(frame_id, frame_id), local)))
                if held != lives:  # said once when the holder is where it lives
                    rows.append(([["held", clip(held, 30)]], "dim", None, None))
            for member in closure["members"]:
                anchor = "%s.%s" % (closure["id"], member["name"])
                tip = [clip("%s %s" % (member.get("type", ""), member["name"]), 300)]
                if "points_to" in member:
                    parts = reference(member, step)
                    target = target_id(member["points_to"])
                    if target:
                        arrows.append((anchor, target, "arrow bad" if is_bad(member) else "arrow"))
                    rows.append((parts, "member bad" if is_bad(member) else "row", anchor, tip))
                    continue
                for k, line in enumerate(wrap("%s = %s" % (member["name"], member.get("value", "")))):
                    rows.append(([line], "row", None if k else anchor, tip))
            rows.insert(0, ([clip(short(closure["class"]))], "row", None, None))
            y = out.box(x, y, [["closure", closure["id"]]], rows, "closure", closure["id"]) + 12
            if closure["at"].get("where") in ("frame", "heap"):
                arrows.append((target_id(closure["at"]), closure["id"], "arrow hold"))
    if step["heap"]:
        if step["closures"]:
            y += 8
        out.text(x, y, [["heap"]], "column")
        y += 24
        for block in step["heap"]:
            freed = block["state"] == "freed"
            rows = [([line], "row", None, None) for line in wrap(block.get("value") or "")]
            if "use_count" in block:
                rows.append(([["use_count", str(block["use_count"])]], "dim", None, None))
            head = [block["id"], " · ", clip(block.get("holds", ""), 19), " · ", ["bytes", str(block["size"])]]
            if freed:
                head += [" · ", ["freed"]]
            y = out.box(x, y, head, rows, "block freed" if freed else "block", block["id"]) + 10
    for source, target, cls in arrows:
        if source in out.anchors and target in out.anchors:
            out.arrow(source, target, cls)
    written = "".join(s["output"] for s in trace["steps"][:index + 1]) if caption else ""
    if written:
        lines = written.rstrip("\n").split("\n")
        out.text(PAD, out.height + 12, [["output"], ": ", clip(lines[-1], 90)], "code")
        out.height += 30
    return {"w": out.width + PAD, "h": out.height + PAD, "items": out.items}


_sources = {}


def source_lines(path):
    if path not in _sources:
        file = ROOT / path
        _sources[path] = file.read_text(encoding="utf-8").split("\n") if file.is_file() else []
    return _sources[path]


def resolve(parts, lang):
    labels = LABELS[lang]
    return "".join(p if isinstance(p, str) else
                   re.sub(r"\{(\d)\}", lambda m, a=p[1:]: a[int(m.group(1))], labels[p[0]]) for p in parts)


def attrs(cls):
    style = STYLES.get(cls, STYLES.get(cls.split()[-1], {}))
    return "".join(" %s=%s" % (k, quoteattr(v)) for k, v in style.items())


def svg(drawing, lang):
    """A drawing as standalone SVG text; lang is "en" or "zh-CN"."""
    labels = "zh" if lang.startswith("zh") else "en"
    w, h = drawing["w"], drawing["h"]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" xml:lang="%s" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">' % (lang, w, h, w, h),
           '<rect width="100%" height="100%" fill="#ffffff"/>', "<defs>"]
    for name, color in MARKERS.items():
        out.append('<marker id="%s" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" '
                   'orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="%s"/></marker>' % (name, color))
    out.append("</defs>")
    for item in drawing["items"]:
        cls = quoteattr(item["c"])
        if "r" in item:
            x, y, rw, rh = item["r"]
            out.append('<rect class=%s x="%d" y="%d" width="%d" height="%d" rx="4"%s/>'
                       % (cls, x, y, rw, rh, attrs(item["c"])))
        elif "t" in item:
            x, y = item["t"]
            text = '<text class=%s x="%d" y="%d"%s>%s</text>' % (
                cls, x, y, attrs(item["c"]), escape(resolve(item["p"], labels)))
            if "tip" in item:
                text = "<g><title>%s</title>%s</g>" % (escape(resolve(item["tip"], labels)), text)
            out.append(text)
        else:
            out.append('<path class=%s d="M%d,%d C%d,%d %d,%d %d,%d"%s/>'
                       % (cls, *item["a"], attrs(item["c"])))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write_svgs(trace, directory, lang):
    """The key steps' pictures, NAME.STEPNAME.LANG.svg; the trace must be normalized."""
    if not trace.get("normalized"):
        raise ValueError("pictures are drawn from the normalized trace only, so that they are reproducible")
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    written = []
    for name, index in key_steps(trace):
        path = directory / ("%s.%s.%s.svg" % (trace["program"], name, lang))
        path.write_text(svg(layout(trace, index, caption=True), lang), encoding="utf-8")
        written.append(path)
    return written


def script_json(value):
    """JSON that cannot end the script element it sits in, nor start a comment there."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    for char, code in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                       ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, code)
    return text


def write_html(trace, path):
    """One self-contained page that steps through the whole trace."""
    # A step holds what was written since the step before; the page shows all so far.
    written, so_far = "", []
    for s in trace["steps"]:
        written += s["output"]
        so_far.append(written)
    steps = [{"file": s["file"], "line": s["line"], "function": s["function"], "thread": s["thread"],
              "output": so_far[i], "drawing": layout(trace, i)} for i, s in enumerate(trace["steps"])]
    files = sorted(set(trace.get("sources", [])) | {s["file"] for s in trace["steps"]})
    data = {"program": trace["program"], "steps": steps, "keys": key_steps(trace), "labels": LABELS,
            "styles": STYLES, "markers": MARKERS, "sources": {f: source_lines(f) for f in files}}
    page = (Path(__file__).with_name("trace_page.template.html")).read_text(encoding="utf-8")
    # The name first: the data may hold the other placeholder, and must stay as it is.
    page = page.replace("@NAME@", escape(trace["program"])).replace("@DATA@", script_json(data))
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(page, encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--from-json", required=True, type=Path, help="a trace that trace.py wrote")
    parser.add_argument("--html", type=Path, help="the page to write")
    parser.add_argument("--svg", type=Path, help="the folder of the pictures, in English and Chinese")
    args = parser.parse_args(argv)
    # trace.py --json writes unchanged parts of a step by their id; the tracer's form reads them.
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from tracer.form import loads
    trace = loads(args.from_json.read_text(encoding="utf-8"))
    if args.html:
        write_html(trace, args.html)
    if args.svg:
        for lang in ("en", "zh-CN"):
            write_svgs(trace, args.svg, lang)
    return 0


if __name__ == "__main__":
    sys.exit(main())
