#!/usr/bin/python3
"""Checks the committed trace pages and pictures (lessons/traces/) in headless Chromium.

For each lesson's page, at the step of the bad read and in both languages: the highlighted source
line is the read's, the line that the lesson marks with `// trace:`, a member is marked bad with
a red arrow to a greyed frame or freed block, and the labels are in that language; a screenshot
of each goes to out/page-check/. A page made from a hand-made trace whose values hold markup must
show that markup as text and run none of it.
Each page's link into lessons/traces/ must name a file there. Whether the committed pages and
pictures are what the committed traces make is tools/regen.py's to say.

Chromium is driven by chromedriver, through Selenium.
"""
import argparse
import base64
import json
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402
from tools.marks import marked_line  # noqa: E402

FIXTURE = ROOT / "tools" / "testdata" / "trace_fixture.json"
HOSTILE = "<script>window.pwned=1</script>"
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
    """Headless Chromium, driven by chromedriver through Selenium; one window, a fresh profile."""

    def __init__(self, program):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.TemporaryDirectory(prefix="page-check-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which(program) or program
        for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                     "--user-data-dir=" + self.profile.name):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        # The driver is named, so that Selenium never looks for one on the network.
        service = Service(executable_path=shutil.which("chromedriver"))
        try:
            self.driver = webdriver.Chrome(options=options, service=service)
        except Exception:
            self.profile.cleanup()
            raise
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 1600, "height": 900, "deviceScaleFactor": 1, "mobile": False})

    def open(self, url, screenshot=None, actions=()):
        """The page's state as READ_PAGE reads it, once the page has loaded and a reader has done
        actions to it: ("key", NAME) presses a key, ("click", ID) clicks a button."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        # A page that differs only in its #fragment would not load again.
        self.driver.get("about:blank")
        self.driver.get(url)
        for kind, what in actions:
            if kind == "key":
                ActionChains(self.driver).send_keys({"ArrowLeft": Keys.ARROW_LEFT, "ArrowRight": Keys.ARROW_RIGHT}[what]).perform()
            else:
                self.driver.find_element(By.ID, what).click()
        state = self.driver.execute_script("return " + READ_PAGE)
        if screenshot:
            picture = self.driver.execute_cdp_cmd("Page.captureScreenshot",
                                                  {"format": "png", "captureBeyondViewport": True})
            Path(screenshot).write_bytes(base64.b64decode(picture["data"]))
        return json.loads(state)

    def close(self):
        self.driver.quit()
        self.profile.cleanup()


def address(name, step, lang):
    """The viewer's address of a trace's step: #trace=NAME&step=N&lang=L."""
    return "#trace=%s&step=%d&lang=%s" % (name, step + 1, lang)


def url(path, name, step, lang):
    return Path(path).resolve().as_uri() + address(name, step, lang)


def check_lesson_page(browser, page, trace, views, out, lesson):
    """The read step's view, in both languages: a list of what is wrong."""
    name, faults = trace["program"], []
    keys = dict(views.key_steps(trace))
    if "read" not in keys:
        return ["%s: the trace has no step that reads a gone frame or freed block" % name]
    read = trace["steps"][keys["read"]]
    try:
        line = marked_line(lesson)
    except ValueError as error:
        return ["%s: %s" % (name, error)]
    if (read["file"], read["line"]) != ("lessons/%s.cpp" % name, line):
        faults.append("%s: the read step is at %s:%s, not line %s of the lesson, which its // trace: marks"
                      % (name, read["file"], read["line"], line))
    for lang, (prev, words) in LANGS.items():
        shot = out / ("%s.%s.png" % (name, lang))
        state = browser.open(url(page, name, keys["read"], lang), screenshot=shot)
        where = "%s, %s (%s, step %d)" % (page.name, name, lang, keys["read"] + 1)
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
    """The right program's key steps: drawn, and nothing in them marked bad. (Its end, where no
    line runs, is the viewer's tests'.)"""
    faults = []
    keys = [(key, index) for key, index in views.key_steps(trace) if key != "end"]
    for key, index in keys:
        for lang in LANGS:
            shot = out / ("%s.%s.%s.png" % (trace["program"], key, lang))
            state = browser.open(url(page, trace["program"], index, lang), screenshot=shot)
            if state["lines"] != [str(trace["steps"][index]["line"])] or not state["rects"]:
                faults.append("%s (%s, %s): not drawn, or the wrong line highlighted" % (page.name, lang, key))
            if state["bad"] or state["marked"]:
                faults.append("%s (%s, %s): a member is marked bad in the right program" % (page.name, lang, key))
            print("page %s (%s, %s): line %s, screenshot %s" % (page.name, lang, key, state["lines"], shot))
    if [key for key, _ in keys] != ["share", "task"]:
        faults.append("%s: the share and the task's value are not both found" % page.name)
    return faults


def check_markup_stays_text(browser, views, out):
    trace = json.loads(FIXTURE.read_text(encoding="utf-8"))
    page = out / "markup_fixture.html"
    views.write_html(trace, page)
    faults = []
    for index, field in ((1, "drawing"), (len(trace["steps"]) - 1, "output")):
        state = browser.open(url(page, trace["program"], index, "en"))
        if not state["rects"]:
            faults.append("%s: nothing drawn, so the page's script did not run" % page.name)
        if state["pwned"] != "undefined" or state["scripts"] != 2 or state["bold"]:
            faults.append("%s, step %d: markup from a value ran or was parsed (%s)" % (page.name, index + 1, state))
        if HOSTILE not in state[field]:
            faults.append("%s, step %d: the value's text is not shown in the %s" % (page.name, index + 1, field))
    print("fixture %s: markup in values shown as text, window.pwned %s" % (page.name, state["pwned"]))
    # A reader steps with the keys and the buttons, and the address follows.
    last, name = len(trace["steps"]), trace["program"]
    for actions, (index, lang) in (([("key", "ArrowRight")] * 2, (2, "en")),
                                   ([("key", "ArrowLeft")], (0, "en")),  # no step before the first
                                   ([("click", "next"), ("click", "lang")], (1, "zh")),
                                   ([("click", "next")] * (last + 1), (last - 1, "en")),
                                   ([("click", "prev")], (0, "en"))):
        expected = address(name, index, lang)
        state = browser.open(url(page, name, 0, "en"), actions=actions)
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
    # The committed traces give an unchanged frame, closure or block by its id; the tracer's form reads them.
    loads = load("lessons_trace", root / "lessons" / "trace.py").loads
    faults = check_links(root)
    lacking = [(tool, package) for tool, package in ((args.chromium, "chromium"), ("chromedriver", "chromium-driver"))
               if shutil.which(tool) is None]
    try:
        import selenium  # noqa: F401
    except ImportError:
        lacking.append(("selenium", "python3-selenium"))
    if lacking:
        print("FAILED: needs %s to open the pages (apt-get install %s)"
              % (", ".join(t for t, _ in lacking), " ".join(p for _, p in lacking)))
        return 1
    browser = Browser(args.chromium)
    try:
        faults += check_markup_stays_text(browser, views, out)
        for source in sorted((root / "lessons" / "traces").glob("*.gcc.json")):
            trace = loads(source.read_text(encoding="utf-8"))
            page = root / "lessons" / "traces" / "viewer.html"
            lesson = root / "lessons" / ("%s.cpp" % trace["program"])
            if lesson.is_file():
                faults += check_lesson_page(browser, page, trace, views, out, lesson)
            else:
                faults += check_program_page(browser, page, trace, views, out)
    finally:
        browser.close()
    for fault in faults:
        print("FAILED:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
