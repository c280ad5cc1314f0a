#!/usr/bin/python3
"""Checks the committed trace pages and pictures (lessons/traces/) in headless Chromium.

For each lesson's page, at the step of the bad read and in both languages: the highlighted source
line is the read's, a member is marked bad with a red arrow to a greyed frame or freed block, and
the labels are in that language; a screenshot of each goes to out/page-check/. A page made from
a hand-made trace whose values hold markup must show that markup as text and run none of it.
Each page's link into lessons/traces/ must name a file there. Whether the committed pages and
pictures are what the committed traces make is tools/regen.py's to say.

Chromium is driven over its DevTools pipe (file descriptors 3 and 4), so nothing listens on a port.
"""
import argparse
import base64
import json
import os
import re
import select
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402

FIXTURE = ROOT / "tools" / "testdata" / "trace_fixture.json"
HOSTILE = "<script>window.pwned=1</script>"
# Where each lesson reads what is gone, as AddressSanitizer reports it: the line a page must
# highlight at its "read" step.
BAD_READ_LINES = {"escape_by_reference": 22, "escape_by_auto": 22, "task_by_reference": 14, "this_capture": 13}
PAGES = ("README.md", "README.zh-CN.md", "lessons/README.md", "lessons/README.zh-CN.md")
LANGS = {"en": ("Previous", ("returned", "freed")), "zh": ("上一步", ("已返回", "已释放"))}

# What the page shows, read in the page itself and handed back as JSON.
READ_PAGE = """(() => {
  const lines = [...document.querySelectorAll('#source li.current')].map(li => li.dataset.line);
  const box = id => document.querySelector(`#drawing rect[data-id="${CSS.escape(id)}"]`);
  const bad = [...document.querySelectorAll('#drawing path.arrow')].filter(p => p.classList.contains('bad'))
    .map(p => { const target = box(p.dataset.to.split('.')[0]);
                return {stroke: p.getAttribute('stroke'), to: p.dataset.to,
                        target: target && target.getAttribute('class'), fill: target && target.getAttribute('fill')}; });
  return JSON.stringify({
    lang: document.documentElement.lang, lines: lines, bad: bad, hash: location.hash,
    marked: document.querySelectorAll('#drawing text.bad').length,
    gone: [...document.querySelectorAll('#drawing rect.gone')].map(r => r.getAttribute('fill')),
    prev: document.getElementById('prev').textContent,
    drawing: [...document.querySelectorAll('#drawing text')].map(t => t.textContent).join(''),
    labels: [...document.querySelectorAll('#drawing tspan.label')].map(t => t.textContent),
    output: document.getElementById('output').textContent,
    rects: document.querySelectorAll('#drawing rect').length,
    scripts: document.scripts.length, bold: document.querySelectorAll('b').length,
    pwned: typeof window.pwned});
})()"""


def greyed(fill):
    """A grey: red, green and blue alike, and darker than white."""
    return bool(fill) and len(fill) == 7 and fill[1:3] == fill[3:5] == fill[5:7] and fill.lower() != "#ffffff"


def red(colour):
    """Mostly red: its red channel high, green and blue low."""
    try:
        r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    except (TypeError, ValueError):
        return False
    return r >= 0xb0 and g <= 0x40 and b <= 0x40


class Browser:
    """Headless Chromium, spoken to in DevTools messages, each a JSON text ended by a NUL."""

    def __init__(self, program):
        to_child_r, self.writer = os.pipe()
        self.reader, from_child_w = os.pipe()

        def pipes():  # the child's fd 3 reads commands, its fd 4 writes answers
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.profile = tempfile.TemporaryDirectory(prefix="page-check-")
        self.process = subprocess.Popen(
            [program, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--no-first-run", "--hide-scrollbars", "--user-data-dir=" + self.profile.name],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=pipes, pass_fds=(3, 4))
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer, self.next_id, self.events = b"", 0, []

    def receive(self, timeout=30):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.reader], [], [], timeout)
            chunk = os.read(self.reader, 1 << 20) if ready else b""
            if not chunk:
                raise RuntimeError("Chromium did not answer")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            found = [e for e in self.events if e.get("method") == method and e.get("sessionId") == session]
            if found:
                self.events = [e for e in self.events if e is not found[0]]
                return found[0]
            self.events.append(self.receive())

    def open(self, url, screenshot=None, actions=()):
        """The page's state as READ_PAGE reads it, once the page has loaded and a reader has done
        actions to it: ("key", NAME) presses a key, ("click", ID) clicks a button."""
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        try:
            self.send("Page.enable", session)
            self.send("Emulation.setDeviceMetricsOverride", session, width=1600, height=900,
                      deviceScaleFactor=1, mobile=False)
            self.send("Page.navigate", session, url=url)
            self.wait_for("Page.loadEventFired", session)
            for kind, what in actions:
                if kind == "key":
                    for event in ("keyDown", "keyUp"):
                        self.send("Input.dispatchKeyEvent", session, type=event, key=what, code=what,
                                  windowsVirtualKeyCode={"ArrowLeft": 37, "ArrowRight": 39}[what])
                else:
                    self.send("Runtime.evaluate", session, expression="document.getElementById(%s).click()"
                              % json.dumps(what))
            state = self.send("Runtime.evaluate", session, expression=READ_PAGE, returnByValue=True)
            if screenshot:
                picture = self.send("Page.captureScreenshot", session, format="png", captureBeyondViewport=True)
                Path(screenshot).write_bytes(base64.b64decode(picture["data"]))
            return json.loads(state["result"]["value"])
        finally:
            self.send("Target.closeTarget", targetId=target)

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.reader)
        os.close(self.writer)
        self.profile.cleanup()


def url(path, step, lang):
    return "%s#step=%d&lang=%s" % (Path(path).resolve().as_uri(), step + 1, lang)


def check_lesson_page(browser, page, trace, views, out):
    """The read step's view, in both languages: a list of what is wrong."""
    name, faults = trace["program"], []
    keys = dict(views.key_steps(trace))
    if "read" not in keys:
        return ["%s: the trace has no step that reads a gone frame or freed block" % name]
    read = trace["steps"][keys["read"]]
    if (read["file"], read["line"]) != ("lessons/%s.cpp" % name, BAD_READ_LINES.get(name)):
        faults.append("%s: the read step is at %s:%s, not line %s of the lesson"
                      % (name, read["file"], read["line"], BAD_READ_LINES.get(name)))
    for lang, (prev, words) in LANGS.items():
        shot = out / ("%s.%s.png" % (name, lang))
        state = browser.open(url(page, keys["read"], lang), screenshot=shot)
        where = "%s (%s, step %d)" % (page.name, lang, keys["read"] + 1)
        if state["lines"] != [str(read["line"])]:
            faults.append("%s: the highlighted lines are %s, not %s" % (where, state["lines"], read["line"]))
        if not state["bad"] or not state["marked"]:
            faults.append("%s: nothing is marked bad with a red arrow" % where)
        for arrow in state["bad"]:
            if not red(arrow["stroke"]):
                faults.append("%s: the arrow to %s is not red" % (where, arrow["to"]))
            if arrow["target"] not in ("frame gone", "block freed") or not greyed(arrow["fill"]):
                faults.append("%s: the arrow to %s ends at %s, filled %s, not a greyed gone frame or freed block"
                              % (where, arrow["to"], arrow["target"], arrow["fill"]))
        # The arrows' targets above are greyed; every other frame shown as gone must be too.
        if not all(greyed(fill) for fill in state["gone"]):
            faults.append("%s: a gone frame is not greyed (fills %s)" % (where, state["gone"]))
        other = "en" if lang == "zh" else "zh"
        foreign = sorted({piece for text in views.LABELS[other].values() for piece in re.split(r"\{\d\}", text)
                          if len(piece.strip(" ,.:;，：")) >= 3 and any(piece in label for label in state["labels"])})
        if state["prev"] != views.LABELS[lang]["prev"] or prev not in state["prev"] \
                or not any(word in label for word in words for label in state["labels"]) or foreign:
            faults.append("%s: the labels are not in that language (%r; other language's labels %s)"
                          % (where, state["prev"], foreign))
        print("page %s: line %s, %d red arrow(s), screenshot %s" % (where, state["lines"], len(state["bad"]), shot))
    return faults


def check_program_page(browser, page, trace, views, out):
    """The right program's key steps: drawn, and nothing in them marked bad."""
    faults = []
    for key, index in views.key_steps(trace):
        for lang in LANGS:
            shot = out / ("%s.%s.%s.png" % (trace["program"], key, lang))
            state = browser.open(url(page, index, lang), screenshot=shot)
            if state["lines"] != [str(trace["steps"][index]["line"])] or not state["rects"]:
                faults.append("%s (%s, %s): not drawn, or the wrong line highlighted" % (page.name, lang, key))
            if state["bad"] or state["marked"]:
                faults.append("%s (%s, %s): a member is marked bad in the right program" % (page.name, lang, key))
            print("page %s (%s, %s): line %s, screenshot %s" % (page.name, lang, key, state["lines"], shot))
    if len(views.key_steps(trace)) != 2:
        faults.append("%s: the share and the task's value are not both found" % page.name)
    return faults


def check_markup_stays_text(browser, views, out):
    trace = json.loads(FIXTURE.read_text(encoding="utf-8"))
    page = out / "markup_fixture.html"
    views.write_html(trace, page)
    faults = []
    for index, field in ((1, "drawing"), (len(trace["steps"]) - 1, "output")):
        state = browser.open(url(page, index, "en"))
        if not state["rects"]:
            faults.append("%s: nothing drawn, so the page's script did not run" % page.name)
        if state["pwned"] != "undefined" or state["scripts"] != 2 or state["bold"]:
            faults.append("%s, step %d: markup from a value ran or was parsed (%s)" % (page.name, index + 1, state))
        if HOSTILE not in state[field]:
            faults.append("%s, step %d: the value's text is not shown in the %s" % (page.name, index + 1, field))
    print("fixture %s: markup in values shown as text, window.pwned %s" % (page.name, state["pwned"]))
    # A reader steps with the keys and the buttons, and the address follows.
    last = len(trace["steps"])
    for actions, expected in (([("key", "ArrowRight")] * 2, "#step=3&lang=en"),
                              ([("key", "ArrowLeft")], "#step=1&lang=en"),  # no step before the first
                              ([("click", "next"), ("click", "lang")], "#step=2&lang=zh"),
                              ([("click", "next")] * (last + 1), "#step=%d&lang=en" % last),
                              ([("click", "prev")], "#step=1&lang=en")):
        state = browser.open(url(page, 0, "en"), actions=actions)
        line = str(trace["steps"][int(re.search(r"step=(\d+)", expected).group(1)) - 1]["line"])
        lang = "zh-CN" if expected.endswith("zh") else "en"
        if (state["hash"], state["lines"], state["lang"]) != (expected, [line], lang):
            faults.append("%s: after %s the page is at %s, line %s, in %s, not %s, line %s, in %s"
                          % (page.name, actions, state["hash"], state["lines"], state["lang"], expected, line, lang))
    return faults


def check_links(root):
    """Every page's link into lessons/traces/ names a file there."""
    traces_dir = root / "lessons" / "traces"
    return ["%s links to lessons/traces/%s, which is not there" % (page, link) for page in PAGES
            for link in re.findall(r"\]\((?:lessons/)?traces/([^)#\s]+)\)", (root / page).read_text(encoding="utf-8"))
            if not (traces_dir / link).is_file()]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", type=Path, default=ROOT, help="the repository to check")
    parser.add_argument("--out", type=Path, help="where screenshots go (ROOT/out/page-check)")
    parser.add_argument("--chromium", default="chromium")
    args = parser.parse_args(argv)
    root = args.root.resolve()
    out = args.out or root / "out" / "page-check"
    out.mkdir(parents=True, exist_ok=True)
    views = load("trace_views", root / "lessons" / "trace_views.py")
    faults = check_links(root)
    try:
        browser = Browser(args.chromium)
    except FileNotFoundError:
        print("FAILED: needs %s to open the pages (apt-get install chromium)" % args.chromium)
        return 1
    try:
        faults += check_markup_stays_text(browser, views, out)
        for source in sorted((root / "lessons" / "traces").glob("*.gcc.json")):
            trace = json.loads(source.read_text(encoding="utf-8"))
            page = root / "lessons" / "traces" / (trace["program"] + ".html")
            check = check_lesson_page if trace["program"] in BAD_READ_LINES else check_program_page
            faults += check(browser, page, trace, views, out)
    finally:
        browser.close()
    for fault in faults:
        print("FAILED:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
