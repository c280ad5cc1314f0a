#!/usr/bin/python3
"""Views of a trace (see lessons/trace.py): a step-through HTML page and SVG pictures of its key steps.

One layout serves both: each step is laid out here as rectangles, texts and arrows; the pictures
are that layout written as SVG, and the page's script draws the same layout in the browser. A
text is a list of parts: a plain string is the program's own text, a list [KEY, ARG...] is a label
in the reader's language. The script inserts every part as text, never as markup.

    /usr/bin/python3 lessons/trace_views.py --from-json lessons/traces/*.gcc.json \
        --html lessons/traces/viewer.html --svg lessons/traces/pictures

The page is one viewer for every trace it is given, addressed as #trace=NAME&step=N&lang=zh;
its last step is the end of the run, as the trace's end record tells it.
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
    "thread_ended": ("Thread {0}, ended", "线程 {0}，已结束"),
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
    "was_live": ("while it lived:", "存活时："),
    "now_holds": ("its memory now, read the same way:", "它的内存现在按同样的方式读出："),
    "reused_by": ("its memory is now {0}'s", "它的内存现在属于 {0}"),
    "not_yet": ("{0}: not yet set", "{0}：尚未赋值"),
    "built_here": ("but {0} is built in it: the return goes there", "但 {0} 已在其中构造：返回值直接放在那里"),
    "fn_holding": ("{0}, holding", "{0}，存放着"),
    "this_call": ("{0} of the call", "本次调用的 {0}"),
    "this_captured": ("captured {0}", "捕获的 {0}"),
    "more_gone": ("{0} more frames have returned", "另有 {0} 个栈帧已返回"),
    "on_heap": ("the heap", "堆上"),
    "lives_heap": ("lives on the heap", "位于堆上"),
    "static": ("static {0}", "静态 {0}"),
    "unknown": ("unknown", "未知"),
    "in_gone": ("{0} (returned)", "{0}（已返回）"),
    "in_freed": ("{0} (freed)", "{0}（已释放）"),
    "output": ("Standard output", "标准输出"),
    "stderr": ("Standard error", "标准错误"),
    "nothing": ("(nothing)", "（无）"),
    "number_hidden": ("⟨{0}⟩: here the program printed a number that is an address ({1}). The trace keeps only "
                      "where it points, so that two runs compare equal; trace the program yourself to see it.",
                      "⟨{0}⟩：程序在这里打印了一个数，它是一个地址（{1}）。跟踪记录只保留它指向哪里，"
                      "好让两次运行的记录相同；自己跟踪这个程序就能看到这个数。"),
    "number_short": ("⟨{0}⟩: a number the program printed, the address of {1}",
                     "⟨{0}⟩：程序打印的一个数，是 {1} 的地址"),
    "source": ("Source", "源代码"),
    "prev": ("◀ Previous", "◀ 上一步"),
    "next": ("Next ▶", "下一步 ▶"),
    "other_lang": ("中文", "English"),
    "step": ("Step {0} of {1}", "第 {0} 步，共 {1} 步"),
    "where": ("{0}:{1}, in {2}, thread {3}", "{0}:{1}，在 {2} 中，线程 {3}"),
    "key_steps": ("Key steps:", "关键步骤："),
    "key_before": ("before the return", "返回之前"),
    "key_bad": ("a member first refers to what has returned or been freed", "成员第一次指向已返回或已释放之处"),
    "key_read": ("the bad read", "错误的读取"),
    "key_end": ("the end", "结束"),
    "key_share": ("{0} holds its share", "{0} 持有它的一份"),
    "key_task": ("the task holds its 100", "任务持有它的 100"),
    "traces": ("Runs:", "运行："),
    "title": ("{0}: a step-through of its trace", "{0}：逐步查看它的跟踪记录"),
    "hint": ("Arrow keys step too.", "方向键也可以前后翻。"),
    "end_step": ("The end", "结束"),
    "end_exited": ("The program exited with status {0}.", "程序已退出，退出状态为 {0}。"),
    "end_signal": ("The program was stopped by {0}, here: {1}:{2}, in {3}.",
                   "程序被信号 {0} 终止，位置：{1}:{2}，在 {3} 中。"),
    "end_signal_nowhere": ("The program was stopped by {0}.", "程序被信号 {0} 终止。"),
    "end_inside": ("It struck inside the library's {0}.", "信号发生在库函数 {0} 内部。"),
    "end_exception": ("An exception of type {0} was thrown and not caught; its {2} says: {1}",
                      "抛出了类型为 {0} 的异常，没有被捕获；它的 {2} 是：{1}"),
    "end_cut_steps": ("The run was cut short after {0} steps ({5} {1}), at {2}:{3}, in {4}.",
                      "运行在 {0} 步后被截断（{5} {1}），位置：{2}:{3}，在 {4} 中。"),
    "end_cut_time": ("The run was cut short after {0} steps ({5} {1} s), at {2}:{3}, in {4}.",
                     "运行在 {0} 步后被截断（{5} {1} 秒），位置：{2}:{3}，在 {4} 中。"),
    "end_over": ("Every frame has returned: the program is over.", "所有栈帧都已返回：程序已经结束。"),
    "legend_title": ("What the signs mean", "图中记号的意思"),
    "legend_offset": ("{0}: {1} bytes into heap block {2}; {3}: the local {4} in frame {5}.",
                      "{0}：第 {1} 个字节处，在堆内存块 {2} 中；{3}：局部变量 {4}，在栈帧 {5} 里。"),
    "legend_grey": ("A grey frame with a dashed edge: a call that has returned. Its memory is still there, "
                    "and another call may use it now.",
                    "灰色虚线边框的栈帧：已返回的调用。它的内存还在，现在可能被另一个调用使用。"),
    "legend_occupied": ("\"now occupied by f\": the call to f now uses that frame's memory for its own.",
                        "“现在占用它的是 f”：对 f 的调用正把那个栈帧的内存用作自己的。"),
    "legend_more": ("\"N more frames have returned\": frames that returned and that nothing refers to, "
                    "only counted.", "“另有 N 个栈帧已返回”：已返回、且没有任何东西引用的栈帧，只计数不画出。"),
    "legend_red": ("A red arrow: a closure's member or a local that refers to a frame that has returned, "
                   "or to freed heap.", "红色箭头：闭包的成员或局部变量引用了已返回的栈帧，或已释放的堆内存。"),
    "legend_blue": ("A blue arrow: a reference to something that is still alive.",
                    "蓝色箭头：引用仍然存活的东西。"),
    "legend_hold": ("A grey dashed arrow: where a closure is kept.", "灰色虚线箭头：闭包存放的地方。"),
    "legend_dashed": ("A grey block with a dashed red edge: heap memory that has been freed.",
                      "灰色、红色虚线边框的内存块：已释放的堆内存。"),
    "legend_library": ("A pale box \"library\": calls in the standard library, drawn without their locals.",
                       "浅色的“库函数”方框：标准库里的调用，不画出它们的局部变量。"),
    "legend_this": ("\"{0} of the call\": the object the running function was called on; for a {2}, "
                    "the closure itself. \"captured {0}\": the pointer a closure copied when it was made "
                    "with {1}.",
                    "“本次调用的 {0}”：正在运行的函数所属的对象；对 {2} 来说就是闭包本身。"
                    "“捕获的 {0}”：闭包用 {1} 创建时复制下来的指针。"),
    "legend_held": ("\"lives in x\": where a closure's own bytes are; \"held by y\": the variable that owns it, "
                    "where that is not the same, as a {0} that keeps its closure on the heap.",
                    "“位于 x”：闭包自身的字节所在之处；“由 y 持有”：拥有它的变量，在两者不同时才写出，"
                    "比如把闭包放在堆上的 {0}。"),
    "legend_refcount": ("\"use count\": how many {0} share the block.",
                        "“引用计数”：有多少个 {0} 共享这个内存块。"),
    "legend_cut": ("A name cut with … shows whole when the pointer rests on it.",
                   "用 … 截短的名字，把鼠标指针停在上面就能看到全名。"),
}
# What a key step's label quotes from the program.
KEY_ARGS = {"share": ["main"]}
LEGEND = [["legend_offset", "h1+16", "16", "h1", "f2.p", "p", "f2"], ["legend_grey"], ["legend_occupied"],
          ["legend_more"], ["legend_red"], ["legend_blue"], ["legend_hold"], ["legend_dashed"],
          ["legend_library"], ["legend_held", "std::function"], ["legend_this", "this", "[=]", "lambda"], ["legend_refcount", "std::shared_ptr"], ["legend_cut"]]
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

PAD, COL, GAP, ROW, HEAD = 16, 280, 44, 18, 22
CHARS = 35  # what fits in a box's row at 12px, in monospace
BAD = ("gone", "freed")


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def printable(text):
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), str(text))


def clip(text, limit=CHARS):
    """One line at most limit columns wide (a wide character takes two), control characters escaped."""
    return wrap(text, limit, 1)[0]


def middle(text, limit):
    """text at most limit columns wide, cut in its middle where it is longer: a name's end, as a
    lambda's {lambda()#2}, tells closures apart, and its start tells where they were written."""
    text = printable(text)
    if width(text) <= limit:
        return text
    tail = ""
    while width(tail) < limit // 2 and text:
        tail = text[-1 - len(tail):]
    head = text[: len(text) - len(tail)]
    while width(head + "…" + tail) > limit:
        head = head[:-1]
    return head + "…" + tail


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
            cut = max(found[-1].rfind(" "), found[-1].rfind(","), found[-1].rfind(":"))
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


_written = {}


def outputs(trace):
    """All the program had written at each step. A trace whose steps count their returned frames
    ("returned") records only what each step's line wrote since the step before."""
    steps = trace["steps"]
    kept = _written.get(id(steps))
    if kept and kept[0] is steps:  # once for each trace, not for each step drawn
        return kept[1]
    if not any("returned" in s for s in steps):
        found = [s["output"] for s in steps]
    else:
        found, whole = [], ""
        for s in steps:
            whole += s["output"]
            found.append(whole)
    _written[id(steps)] = (steps, found)
    return found


def is_lesson(trace):
    return any(source.startswith("lessons/") for source in trace.get("sources", []))


def short(function):
    """A function's name as a picture shows it: a lambda's call operator as the lambda, called."""
    return re.sub(r"::operator\(\)$", "()", function.replace("() const::", "()::"))


def key_steps(trace):
    """The steps a picture is drawn of, as [(name, index)] in order of the run; an index equal to
    the number of steps is the end, which the page shows as a step of its own.

    From the trace itself, for any program: "bad", the first step where something refers to a gone
    frame or a freed block (left out where it is the read); "read", the first of those that writes
    output (the read's line prints it) or is the last; "before", the last step before the read in
    which that target still lived; and "end". The program's own (not a lesson's), which has no bad
    read, whatever a step may seem to refer to: "share", where main sees a use count of 2, and "task", where a closure run by
    another thread holds 100.
    """
    steps = trace["steps"]
    if not steps:
        return []
    written = outputs(trace)
    end = [("end", len(steps))] if trace.get("end") else []
    program = not is_lesson(trace) and "escape/main.cpp" in trace.get("sources", [])
    bad = [] if program else [i for i, step in enumerate(steps) if bad_references(step)]
    if bad:
        read = next((i for i in bad if i + 1 == len(steps)
                     or len(written[i + 1]) > len(written[i])), bad[-1])
        target = bad_references(steps[read])[0]["points_to"]
        if target["where"] == "gone":
            alive = [i for i in range(read) if any(f["id"] == target["frame"] for f in steps[i]["frames"])]
        else:
            alive = [i for i in range(read) if any(b["id"] == target["block"] and b["state"] == "live"
                                                   for b in steps[i]["heap"])]
        found = ([("before", alive[-1])] if alive else []) + ([("bad", bad[0])] if bad[0] != read else [])
        return sorted(found, key=lambda k: k[1]) + [("read", read)] + end
    if not program:
        return end
    first_thread = steps[0]["thread"]
    share = next((i for i, s in enumerate(steps) if s["function"] == "main"
                  and any(b.get("use_count") == 2 for b in s["heap"])), None)
    holds = [i for i, s in enumerate(steps)
             if any(m.get("value") == "100" for c in s["closures"] for m in c["members"])]
    task = next((i for i in holds if steps[i]["thread"] != first_thread), holds[0] if holds else None)
    return [(name, i) for name, i in (("share", share), ("task", task)) if i is not None] + end


def place(where, step, limit=30):
    """Where a member points or a closure lives, as label parts."""
    kind = where.get("where", "unknown")
    offset = "+%s" % where["offset"] if where.get("offset") else ""
    if kind in ("frame", "gone"):
        frames = step["frames"] if kind == "frame" else step["gone"]
        name = next((short(f["function"]) for f in frames if f["id"] == where["frame"]), where["frame"])
        text = middle(".".join(filter(None, (name, where.get("local")))) + offset,
                      limit - (11 if kind == "gone" else 0))
        return [["in_gone", text]] if kind == "gone" else [text]
    if kind in ("heap", "freed"):
        if not where.get("block"):
            return [["on_heap"]]  # on the heap, in no block the program allocated itself
        text = where["block"] + offset
        return [["in_freed", text]] if kind == "freed" else [text]
    if kind == "static":
        return [["static", middle(where["symbol"] + offset, limit - 7)]]
    return [["unknown"]]


def reference(ref, step, captured=False):
    """A member's or local's row: its name, an arrow, and what it refers to, in one row. A frame's
    this is the object its call runs on; a closure's is the pointer it copied when it was made."""
    if ref["name"] == "this":
        name = [["this_captured" if captured else "this_call", "this"], " → "]
        used = 18
    else:
        name = [clip(ref["name"], 12) + " → "]
        used = width(name[0])
    return name + place(ref["points_to"], step, CHARS - used)


def target_id(where):
    """The anchor an arrow to where ends at: a local's row, else the frame's or block's head."""
    kind = where.get("where")
    if kind in ("frame", "gone"):
        return "%s.%s" % (where["frame"], where["local"]) if where.get("local") else where["frame"]
    if kind in ("heap", "freed"):
        return where.get("block")
    return None


def value_rows(name, value, anchor, tip):
    """A value's rows, wrapped; a std::function's "holding" said in the reader's language."""
    holding = re.match(r"std::function holding (.*)$", value)
    if holding:
        return [([name + " = ", ["fn_holding", "std::function"]], "row", anchor, tip)] + \
            [([line], "row", None, tip) for line in wrap(holding.group(1), CHARS - 2, 2)]
    return [([line], "row", None if k else anchor, tip) for k, line in enumerate(wrap("%s = %s" % (name, value)))]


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
        self.height = max(self.height, y + 18)
        # As wide as the longer language makes it, at about 7 px a column, or 9 in bold 13 px.
        columns = max(width(resolve(parts, lang)) for lang in LABELS)
        self.width = max(self.width, x + (9 if cls in ("column", "title") else 7) * columns)

    def box(self, x, y, head, rows, cls, ident, tip=None):
        """A box: a head and rows of (parts, class, anchor id, tip); returns its bottom."""
        height = HEAD + ROW * len(rows) + 6
        self.rect(x, y, COL, height, cls, ident)
        self.text(x + 8, y + 3, head, "head", tip)
        self.anchors[ident] = (x, y + 11)
        for n, (parts, row_cls, anchor, row_tip) in enumerate(rows):
            top = y + HEAD + ROW * n
            self.text(x + 8, top, parts, row_cls, row_tip)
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


def ending(end):
    """How the run ended, as lines of label parts."""
    at = end.get("at") or {}
    how = end["how"]
    if how == "exited":
        return [[["end_exited", str(end["status"])]]]
    if how == "cut short":
        key, value = ("end_cut_steps", "--max-steps") if end["limit"] == "max-steps" else ("end_cut_time", "--timeout")
        amount = end["value"] if end["limit"] == "max-steps" else "%g" % end["value"]
        return [[[key, str(end["steps"]), str(amount), str(at.get("file")), str(at.get("line")),
                  short(at.get("function") or "?"), value]]]
    if at.get("file"):
        lines = [[["end_signal", end["signal"], at["file"], str(at["line"]), short(at["function"])]]]
    else:
        lines = [[["end_signal_nowhere", end["signal"]]]]
    if how == "exception":
        thrown = end["exception"]
        lines.append([["end_exception", thrown["type"], thrown.get("what") or "?", "what()"]])
    elif at.get("in"):
        lines.append([["end_inside", at["in"]]])
    return lines


def layout(trace, index, caption=False):
    """The drawing of one step, as a JSON-ready dict: width, height, items. The index one past the
    last step is the end: where the program stopped, or, where it exited, nothing but the end."""
    steps, end = trace["steps"], trace.get("end")
    over = index == len(steps)
    step = steps[-1] if over else steps[index]
    out = Layout()
    top = PAD
    if caption:
        names = dict((i, k) for k, i in key_steps(trace))
        name = names.get(index)
        title = [trace["program"]] + ([": ", ["key_" + name, *KEY_ARGS.get(name, [])]] if name else [])
        out.text(PAD, top, title, "title")
        if over:
            where = [["step", str(index + 1), str(len(steps) + 1)], " · ", ["end_step"]]
        else:
            where = [["step", str(index + 1), str(len(steps) + 1)], " · ",
                     ["where", step["file"], str(step["line"]), short(step["function"]), str(step["thread"])]]
        out.text(PAD, top + 22, where, "dim")
        top += 44
        if over and end:
            for line in ending(end):
                out.text(PAD, top, line, "code")
                top += 20
            top += 12
        if not over or (end and end.get("at") and end["at"].get("file") == step["file"]):
            line = source_lines(step["file"])
            code = line[step["line"] - 1].strip() if 0 < step["line"] <= len(line) else ""
            out.text(PAD, top, ["%d │ %s" % (step["line"], clip(code, 90))], "code")
            top += 32
    if over and end and end["how"] == "exited":
        out.text(PAD, top, [["end_over"]], "column")
        top += 30
        # No frame is left. The blocks are as the end record says the run left them (main's
        # shares dropped, say), drawn with what the last step knew of each.
        last = {b["id"]: {k: v for k, v in b.items() if k != "use_count"} for b in step["heap"]}
        step = dict(step, frames=[], gone=[], closures=[],
                    heap=[{**last.get(b["id"], {}), **b} for b in end.get("heap", [])])
    threads = sorted({f["thread"] for f in step["frames"] + step["gone"]} |
                     {int(t) for t in step.get("returned", {})})
    live_threads = {f["thread"] for f in step["frames"]}
    referenced = {}  # a gone frame's locals that something still refers to, each a row for arrows
    for ref in [m for c in step["closures"] for m in c["members"]] + \
            [v for f in step["frames"] for v in f.get("locals", [])]:
        where = ref.get("points_to", {})
        if where.get("where") == "gone" and where.get("local"):
            referenced.setdefault(where["frame"], []).append(where["local"])
    before = steps[index - 1] if 0 < index <= len(steps) else {"frames": []}
    just_returned = {f["id"] for f in before["frames"]}
    for closure in step["closures"]:
        if closure["at"].get("where") == "gone":
            referenced.setdefault(closure["at"]["frame"], [])
    # Each frame as its box is headed: a run of library frames under the first one's name.
    drawn_as, n = {}, 0
    frames_all = step["frames"]
    while n < len(frames_all):
        run = 1
        if frames_all[n]["kind"] == "library":
            while n + run < len(frames_all) and frames_all[n + run]["kind"] == "library" \
                    and frames_all[n + run]["thread"] == frames_all[n]["thread"]:
                run += 1
        for f in frames_all[n:n + run]:  # a library box shows its name as it is
            drawn_as[f["id"]] = frames_all[n]["function"] if f["kind"] == "library" else short(f["function"])
        n += run
    x, arrows = PAD, []
    for thread in threads:
        gone_here = [g for g in step["gone"] if g["thread"] == thread]
        shown = [g for g in gone_here if g["id"] in referenced or g["id"] in just_returned]
        if thread not in live_threads and not shown:
            continue  # an ended thread, and nothing refers into what it left
        key = "thread_now" if thread == step["thread"] and not over else \
            "thread" if thread in live_threads else "thread_ended"
        out.text(x, top, [[key, str(thread)]], "column")
        y = top + 24
        # A gone frame is drawn while something refers into it, or in the step after its return;
        # the others are only counted, or a long run would draw every call it ever made.
        # A trace that lists only the returned frames something needs counts them all by thread.
        returned = step.get("returned", {}).get(str(thread), len(gone_here))
        if len(shown) < returned:
            out.text(x, y, [["more_gone", str(returned - len(shown))]], "dim")
            y += ROW + 4
        for gone in shown:
            occupants = list(dict.fromkeys(drawn_as[o] for o in gone["occupied_by"] if o in drawn_as))
            whole = ", ".join(occupants)
            rows = [([["occupied", middle(whole, 28)]] if occupants else [["unoccupied"]],
                     "dim", None, [whole] if width(whole) > 28 else None)]
            rows += [([clip(local)], "row", "%s.%s" % (gone["id"], local), None)
                     for local in dict.fromkeys(referenced.get(gone["id"], []))]
            y = out.box(x, y, [["gone", middle(short(gone["function"]), 25)]], rows, "frame gone", gone["id"],
                        [gone["function"]]) + 10
        frames = [f for f in step["frames"] if f["thread"] == thread]
        n = 0
        while n < len(frames):
            frame = frames[n]
            if frame["kind"] == "library":
                run = 1
                while n + run < len(frames) and frames[n + run]["kind"] == "library":
                    run += 1
                head = [["library", middle(frame["function"], 28)]] if run == 1 else \
                    [["library_more", middle(frame["function"], 24), str(run - 1)]]
                out.rect(x, y, COL, HEAD + 2, "frame library", frame["id"])
                out.text(x + 8, y + 3, head, "dim", ["\n".join(f["function"] for f in frames[n:n + run])])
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
                    # A closure returned by value is built in the caller's variable before the
                    # variable counts as set.
                    inside = [c["id"] for c in step["closures"] if c["at"].get("where") == "frame"
                              and c["at"].get("frame") == frame["id"] and c["at"].get("local") == local["name"]]
                    if inside:
                        rows.append(([["built_here", ", ".join(inside)]], "dim", None, None))
                    continue
                rows += value_rows(local["name"], local["value"], anchor, tip)
            head = [["frame", middle(short(frame["function"]), 24), str(frame.get("line", ""))]]
            y = out.box(x, y, head, rows, "frame", frame["id"], [frame["function"]]) + 10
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
                    rows.append(([["held", middle(held, 30)]], "dim", None, None))
            for member in closure["members"]:
                anchor = "%s.%s" % (closure["id"], member["name"])
                tip = [clip("%s %s" % (member.get("type", ""), member["name"]), 300)]
                if "points_to" in member:
                    parts = reference(member, step, captured=True)
                    target = target_id(member["points_to"])
                    if target:
                        arrows.append((anchor, target, "arrow bad" if is_bad(member) else "arrow"))
                    rows.append((parts, "member bad" if is_bad(member) else "row", anchor, tip))
                    continue
                rows += value_rows(member["name"], member.get("value", ""), anchor, tip)
            rows.insert(0, ([middle(short(closure["class"]), CHARS)], "row", None, [closure["class"]]))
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
            # A freed block's memory as it is now, where the allocator has written over it.
            if freed and block.get("now") is not None and block["now"] != block.get("value"):
                rows = [([["was_live"]], "dim", None, None)] + rows + [([["now_holds"]], "dim", None, None)] + \
                    [([line], "row bad", None, None) for line in wrap(block["now"])]
            if block.get("reused_by"):
                rows.append(([["reused_by", ", ".join(block["reused_by"])]], "dim", None, None))
            if "use_count" in block:
                rows.append(([["use_count", str(block["use_count"])]], "dim", None, None))
            head = [block["id"], " · ", middle(block.get("holds", ""), 19), " · ", ["bytes", str(block["size"])]]
            if freed:
                head += [" · ", ["freed"]]
            y = out.box(x, y, head, rows, "block freed" if freed else "block", block["id"],
                        [block.get("holds", "")]) + 10
    for source, target, cls in arrows:
        if source in out.anchors and target in out.anchors:
            out.arrow(source, target, cls)
    output = end["stdout"] if over and end else outputs(trace)[index]
    if caption and output:
        text, hidden = shown_output(output, end)
        lines = text.rstrip("\n").split("\n")
        out.text(PAD, out.height + 12, [["output"], ": ", clip(lines[-1], 90)], "code")
        for mark, what in hidden:
            out.text(PAD, out.height + 2, [["number_short", mark, what]], "dim")
    if caption and over and end and end.get("stderr"):
        out.text(PAD, out.height + 12, [["stderr"], ":"], "code")
        for line in end["stderr"].rstrip("\n").split("\n")[-3:]:
            out.text(PAD + 16, out.height + 2, [clip(line, 90)], "code")
    return {"w": out.width + PAD, "h": out.height + PAD, "items": out.items}


# What the tracer writes in place of a number the program printed that is an address.
ADDRESS = re.compile(r"<address ([^<>]*)>")


def shown_output(text, end=None):
    """The program's output as it wrote it: (text, [(mark, what the number was the address of)]).
    Where the tracer named a printed number by what it points to, the number comes from the end's
    standard output if that has it, else a mark stands in its place, told apart by its number."""
    if not ADDRESS.search(text):
        return text, []
    whole = (end or {}).get("stdout") or ""
    if whole and not ADDRESS.search(whole):
        pattern = "".join(r"\d+" if k % 2 else re.escape(piece)
                          for k, piece in enumerate(ADDRESS.split(text)))
        found = re.match(pattern, whole)
        if found:
            return found.group(0), []
    hidden, marks = [], {}

    def mark(match):
        if match.group(1) not in marks:
            marks[match.group(1)] = "?%d" % (len(marks) + 1) if len(marks) else "?"
            hidden.append((marks[match.group(1)], match.group(1)))
        return "⟨%s⟩" % marks[match.group(1)]
    return ADDRESS.sub(mark, text), hidden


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


def page_steps(trace):
    """The steps as the page shows them, the end last where the trace has one."""
    end = trace.get("end")
    steps = []
    for i, (s, written) in enumerate(zip(trace["steps"], outputs(trace))):
        output, hidden = shown_output(written, end)
        steps.append({"file": s["file"], "line": s["line"], "function": s["function"], "thread": s["thread"],
                      "output": output, "hidden": hidden, "drawing": layout(trace, i)})
    if end:
        last = trace["steps"][-1] if trace["steps"] else {"file": None, "line": None, "function": None,
                                                          "thread": None}
        at = end.get("at") or {}
        output, hidden = shown_output(end.get("stdout", ""), end)
        # Where it exited, no line is running; where it stopped, the line it stopped at.
        stopped = end["how"] != "exited" and at.get("file")
        steps.append({"end": True, "ending": ending(end), "file": at.get("file") or last["file"],
                      "line": at.get("line") if stopped else None,
                      "function": at.get("function") if stopped else None,
                      "thread": at.get("thread") if stopped else None,
                      "output": output, "hidden": hidden, "stderr": end.get("stderr", ""),
                      "drawing": layout(trace, len(trace["steps"])) if trace["steps"] else
                      {"w": 0, "h": 0, "items": []}})
    return steps


def write_viewer(traces, path):
    """One self-contained page that steps through each trace, addressed as
    #trace=NAME&step=N&lang=zh (the first trace, its first step and English by default)."""
    files = sorted({f for t in traces for f in t.get("sources", [])} |
                   {s["file"] for t in traces for s in t["steps"]} |
                   {(t.get("end") or {}).get("at", {}).get("file") for t in traces if (t.get("end") or {}).get("at")}
                   - {None})
    data = {"traces": [{"program": t["program"], "steps": page_steps(t),
                        "keys": [[k, i, KEY_ARGS.get(k, [])] for k, i in key_steps(t)]} for t in traces],
            "labels": LABELS, "legend": LEGEND, "styles": STYLES, "markers": MARKERS,
            "sources": {f: source_lines(f) for f in files}}
    name = traces[0]["program"] if len(traces) == 1 else "closure_escape"
    page = (Path(__file__).with_name("trace_page.template.html")).read_text(encoding="utf-8")
    # The name first: the data may hold the other placeholder, and must stay as it is.
    page = page.replace("@NAME@", escape(name)).replace("@DATA@", script_json(data))
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(page, encoding="utf-8")


def write_html(trace, path):
    """The viewer, holding this one trace."""
    write_viewer([trace], path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--from-json", required=True, type=Path, nargs="+",
                        help="traces that trace.py wrote; the page holds them all, in this order")
    parser.add_argument("--html", type=Path, help="the page to write")
    parser.add_argument("--svg", type=Path, help="the folder of the pictures, in English and Chinese")
    args = parser.parse_args(argv)
    # trace.py --json writes unchanged parts of a step by their id; the tracer's form reads them.
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from tracer.form import loads
    traces = [loads(path.read_text(encoding="utf-8")) for path in args.from_json]
    if args.html:
        write_viewer(traces, args.html)
    if args.svg:
        for trace in traces:
            for lang in ("en", "zh-CN"):
                write_svgs(trace, args.svg, lang)
    return 0


if __name__ == "__main__":
    sys.exit(main())
