#!/usr/bin/python3
"""The trace viewer (lessons/trace_page.template.html, drawn by lessons/trace_views.py), as a
learner sees it in headless Chromium, read through its DOM:

    /usr/bin/python3 -m pytest -q tools/viewer_test.py

For each committed trace, in both languages and at 1400, 1000 and 700 px: each key step and the
end, with the highlighted line whole, the counter and buttons in view, the end's signal or exit
status and standard error, and no word of the viewer's own in English in the Chinese view. Then
what a learner's own program makes of it, and that the program's text stays text. Screenshots go
to /tmp/viewer-shots/ (or $VIEWER_SHOTS), to be looked at.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402

webdriver = pytest.importorskip("selenium.webdriver", reason="needs python3-selenium")
views = load("trace_views", ROOT / "lessons" / "trace_views.py")
# trace.py --json writes an unchanged frame, closure or block by its id; the tracer's form reads it.
loads = load("lessons_trace", ROOT / "lessons" / "trace.py").loads
TRACES = ROOT / "lessons" / "traces"
VIEWER = TRACES / "viewer.html"
COMMITTED = {t["program"]: t for t in (loads(p.read_text(encoding="utf-8"))
                                       for p in sorted(TRACES.glob("*.gcc.json")))}
WIDTHS = (1400, 1000, 700)
SHOTS = Path(os.environ.get("VIEWER_SHOTS", "/tmp/viewer-shots"))
HOSTILE = "<script>window.pwned=1</script>"
# Words of C++ a Chinese label may quote: they are the program's, not the viewer's.
CPP_WORDS = {"this", "lambda", "std", "function", "shared_ptr", "what"}

# What the page shows, read in the page itself.
READ = """
const rect = e => { const r = e.getBoundingClientRect();
                    return {top: r.top, bottom: r.bottom, left: r.left, right: r.right}; };
const current = document.querySelector('#source li.current');
const list = document.getElementById('source');
const own = [...document.querySelectorAll('.label')].map(label => {
  const copy = label.cloneNode(true);
  copy.querySelectorAll('.arg').forEach(a => a.remove());
  return copy.textContent; });
const svg = document.getElementById('drawing');
return {
  hash: location.hash, lang: document.documentElement.lang,
  line: current && {number: current.dataset.line, text: current.textContent, rect: rect(current),
                    scroll: current.scrollWidth, client: current.clientWidth},
  list: rect(list), view: {width: innerWidth, height: innerHeight},
  page: {scroll: document.documentElement.scrollWidth},
  controls: ['stepinfo', 'prev', 'next', 'lang'].map(id => rect(document.getElementById(id))),
  stepinfo: document.getElementById('stepinfo').textContent,
  ending: document.getElementById('ending').hidden ? null : document.getElementById('ending').textContent,
  stderr: document.getElementById('stderr-block').hidden ? null : document.getElementById('stderr').textContent,
  output: document.getElementById('output').textContent,
  notes: document.getElementById('hidden').textContent,
  own: own,
  drawing: {attr: Number(svg.getAttribute('width')), shown: svg.getBoundingClientRect().width,
            text: [...svg.querySelectorAll('text')].map(t => t.textContent).join('\\n')},
  pwned: typeof window.pwned, scripts: document.scripts.length, bold: document.querySelectorAll('b, i').length,
};
"""


@pytest.fixture(scope="session")
def browser():
    if shutil.which("chromedriver") is None or shutil.which("chromium") is None:
        pytest.skip("needs chromium and chromium-driver")
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    profile = tempfile.TemporaryDirectory(prefix="viewer-test-")
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                "--user-data-dir=" + profile.name):
        options.add_argument(arg)
    if os.geteuid() == 0:  # Chromium's sandbox refuses root
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    yield driver
    driver.quit()
    profile.cleanup()


def open_page(browser, page, hash_, width=1400, shot=None):
    browser.set_window_size(width, 1000)
    browser.get("about:blank")  # a new document, not a hash change on the old one
    browser.get(Path(page).resolve().as_uri() + "#" + hash_)
    state = browser.execute_script(READ)
    if shot:
        SHOTS.mkdir(parents=True, exist_ok=True)
        browser.save_screenshot(str(SHOTS / shot))
    return state


def end_words(end, lang):
    """What the end step must say, in the words of the trace's end record."""
    if end["how"] == "exited":
        return [views.LABELS[lang]["end_exited"].format(end["status"])]
    if end["how"] == "cut short":
        return [str(end["steps"]), "--max-steps" if end["limit"] == "max-steps" else "--timeout"]
    return [end["signal"]] + ([end["exception"]["what"]] if end.get("exception", {}).get("what") else [])


def check_step(state, trace, index, lang):
    """What is wrong with the view of step index (len(steps) for the end): a list."""
    faults, steps = [], views.page_steps(trace)
    shown = steps[index]
    if state["stepinfo"] != views.LABELS[lang]["step"].format(index + 1, len(steps)):
        faults.append("the counter says %r" % state["stepinfo"])
    view = state["view"]
    for box in state["controls"]:
        if box["top"] < 0 or box["bottom"] > view["height"] or box["left"] < 0 or box["right"] > view["width"]:
            faults.append("a control is out of view: %s" % box)
    if state["page"]["scroll"] > view["width"]:
        faults.append("the page is wider than the window (%s px)" % state["page"]["scroll"])
    if state["drawing"]["shown"] < 0.85 * state["drawing"]["attr"] - 1:  # 12 px type stays 10 px or more
        faults.append("the drawing is shrunk to %d px from %d" % (state["drawing"]["shown"], state["drawing"]["attr"]))
    if shown["line"]:
        line = state["line"]
        source = views.source_lines(shown["file"])[shown["line"] - 1]
        if not line or line["number"] != str(shown["line"]) or line["text"] != source:
            faults.append("the highlighted line is %s, not %d %r" % (line, shown["line"], source))
        elif line["scroll"] > line["client"] or line["rect"]["top"] < state["list"]["top"] \
                or line["rect"]["bottom"] > state["list"]["bottom"] or line["rect"]["right"] > view["width"] \
                or line["rect"]["right"] > state["list"]["right"] + 1 or line["rect"]["left"] < state["list"]["left"] - 1 \
                or line["rect"]["bottom"] > view["height"]:
            faults.append("the highlighted line is clipped: %s in %s" % (line, state["list"]))
    elif state["line"]:
        faults.append("a line is highlighted where the program has exited: %s" % state["line"])
    if shown.get("end"):
        end = trace["end"]
        if state["ending"] is None or not all(w in state["ending"] for w in end_words(end, lang)):
            faults.append("the end says %r, not %s" % (state["ending"], end_words(end, lang)))
        expected = end["stderr"] or views.LABELS[lang]["nothing"]
        if state["stderr"] != expected:
            faults.append("standard error shows %r, not %r" % (state["stderr"], expected))
    elif state["ending"] is not None or state["stderr"] is not None:
        faults.append("a step before the end shows the end or standard error")
    if "<address " in state["output"]:
        faults.append("the output pane shows the tracer's label: %r" % state["output"])
    if lang == "zh":
        english = sorted({w for text in state["own"] for w in re.findall(r"[A-Za-z]{2,}", text)} - CPP_WORDS)
        if english:
            faults.append("English words of the viewer's own in the Chinese view: %s" % english)
    return faults


def texts(drawing, lang):
    """Each text of a drawing as the reader reads it, with its whole form where it is cut."""
    return [(views.resolve(i["p"], lang), views.resolve(i.get("tip", []), lang))
            for i in drawing["items"] if "t" in i]


def test_names_are_cut_where_closures_still_differ_and_whole_on_hover():
    trace = json.loads(json.dumps(COMMITTED["escape_by_reference"]))
    step = trace["steps"][6]
    twin = json.loads(json.dumps(step["closures"][0]))
    for n, closure in enumerate((step["closures"][0], twin), 1):
        closure["class"] = "wire(Button&, std::vector<std::function<void()>>&)::{lambda()#%d}" % n
    twin["id"], twin["at"], twin["held_by"] = "c2", {"where": "heap", "block": None, "offset": 0}, None
    step["closures"].append(twin)
    shown = [(text, tip) for text, tip in texts(views.layout(trace, 6), "en") if tip.startswith("wire(")]
    assert [tip for _, tip in shown] == [c["class"] for c in step["closures"]]
    assert shown[0][0] != shown[1][0] and all(text.endswith("{lambda()#%d}" % n) for n, (text, _) in
                                              enumerate(shown, 1))
    assert all("…" in text and views.width(text) <= views.CHARS for text, _ in shown)


# Where a word of the drawing tells one thing from another: (trace, step, language, words).
WORDS = [
    ("this_capture", 9, "en", ["this of the call → main.closureFunc", "captured this → h1 (freed)"]),
    ("this_capture", 9, "zh", ["本次调用的 this → main.closureFunc", "捕获的 this → h1（已释放）"]),
    # The closure is built in main's variable before the variable counts as set.
    ("escape_by_reference", 5, "en", ["closureFunc: not yet set", "but c1 is built in it"]),
    ("escape_by_reference", 5, "zh", ["closureFunc：尚未赋值", "但 c1 已在其中构造"]),
    ("escape_by_reference", 6, "zh", ["closureFunc = std::function，存放着"]),
    ("closure_escape", 12, "en", ["use count 2"]),
    ("escape_by_reference", 7, "en", ["now occupied by std::function::operator()"]),
]


@pytest.mark.parametrize("case", WORDS, ids=["%s-%d-%s" % c[:3] for c in WORDS])
def test_the_drawing_says_which_is_which(case):
    name, index, lang, words = case
    shown = [text for text, _ in texts(views.layout(COMMITTED[name], index), lang)]
    for word in words:
        assert any(word in text for text in shown), (word, shown)


def test_a_freed_block_shows_its_memory_now_and_what_reuses_it():
    trace = json.loads(json.dumps(COMMITTED["this_capture"]))
    block = trace["steps"][9]["heap"][0]
    block.update(now='{Name = <garbage>, Age = 0}', reused_by=["h2"])
    for lang, words in (("en", ["while it lived:", "its memory now", "its memory is now h2's"]),
                        ("zh", ["存活时：", "它的内存现在按同样的方式读出：", "它的内存现在属于 h2"])):
        shown = [text for text, _ in texts(views.layout(trace, 9), lang)]
        assert all(any(w in t for t in shown) for w in words), shown
        assert shown.index(block["value"]) < shown.index(block["now"])  # the last live value, then now


def test_the_programs_end_draws_its_blocks_as_the_run_left_them():
    """At the end no frame is left, and the record main shared is freed, as the end record says."""
    trace = COMMITTED["closure_escape"]
    assert [(b["holds"], b["state"]) for b in trace["end"]["heap"] if b["holds"] == "Person4"] == \
        [("Person4", "freed")]
    for lang, words in (("en", ["Person4", "freed"]), ("zh", ["Person4", "已释放"])):
        shown = [text for text, _ in texts(views.layout(trace, len(trace["steps"])), lang)]
        assert any(all(w in text for w in words) for text in shown), shown
        assert not any("main, line" in text or "main，第" in text for text in shown), shown


def test_a_step_that_records_only_what_it_wrote_is_shown_with_all_before_it(browser, tmp_path):
    """The tracer records each step's own output: the pane adds up all that came before."""
    trace = COMMITTED["closure_escape"]
    own = [s["output"] for s in trace["steps"]]
    whole = views.outputs(trace)
    assert sum(1 for text in own if text) > 1  # more than one step's output to add up
    assert whole == ["".join(own[:n + 1]) for n in range(len(own))]
    page = tmp_path / "incremental.html"
    views.write_html(trace, page)
    middle = next(n for n, text in enumerate(own) if text) + 1
    for step in (middle, len(own)):
        assert open_page(browser, page, "step=%d&lang=en" % step)["output"] == whole[step - 1]


def test_the_committed_viewer_is_what_the_committed_traces_make(tmp_path):
    views.write_viewer(list(COMMITTED.values()), tmp_path / "viewer.html")
    assert (tmp_path / "viewer.html").read_bytes() == VIEWER.read_bytes(), \
        "regenerate: lessons/trace_views.py --from-json lessons/traces/*.gcc.json --html lessons/traces/viewer.html"


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("lang", ("en", "zh"))
@pytest.mark.parametrize("name", sorted(COMMITTED))
def test_each_key_step_and_the_end(browser, name, lang, width):
    trace = COMMITTED[name]
    indexes = dict.fromkeys([i for _, i in views.key_steps(trace)] + [len(trace["steps"])])
    assert len(trace["steps"]) in [i for _, i in views.key_steps(trace)], "the end is not a key step"
    faults = []
    for index in indexes:
        hash_ = "trace=%s&step=%d&lang=%s" % (name, index + 1, lang)
        state = open_page(browser, VIEWER, hash_, width)
        if state["hash"] != "#" + hash_ or state["lang"] != ("zh-CN" if lang == "zh" else "en"):
            faults.append("%s: the page went to %s in %s" % (hash_, state["hash"], state["lang"]))
        faults += ["%s at %d px: %s" % (hash_, width, f) for f in check_step(state, trace, index, lang)]
    assert not faults, "\n".join(faults)


def test_a_crowded_step_keeps_its_columns_and_line_whole(browser, tmp_path):
    """Four threads, long names and a long line: the drawing scrolls rather than shrinks."""
    trace = json.loads(json.dumps(COMMITTED["closure_escape"]))
    index = max(range(len(trace["steps"])),
                key=lambda i: len({f["thread"] for f in trace["steps"][i]["frames"]}))
    crowded = trace["steps"][index]
    for thread in (7, 8, 9):
        crowded["frames"] += [dict(f, id=f["id"] + "t%d" % thread, thread=thread)
                              for f in crowded["frames"] if f["thread"] == crowded["thread"]]
    page = tmp_path / "crowded.html"
    views.write_html(trace, page)
    for width in WIDTHS:
        state = open_page(browser, page, "step=%d&lang=en" % (index + 1), width)
        assert check_step(state, trace, index, "en") == []
        assert state["drawing"]["attr"] > width  # so it is the scrolling that keeps it whole


def test_the_address_opens_that_trace_at_that_step_in_that_language(browser):
    state = open_page(browser, VIEWER, "trace=escape_by_reference&step=9&lang=zh")
    step = COMMITTED["escape_by_reference"]["steps"][8]
    assert (state["hash"], state["lang"], state["line"]["number"]) == \
        ("#trace=escape_by_reference&step=9&lang=zh", "zh-CN", str(step["line"]))
    browser.find_element("id", "next").click()
    browser.find_element("id", "lang").click()
    assert browser.execute_script("return location.hash") == "#trace=escape_by_reference&step=10&lang=en"
    browser.find_element("link text", "this_capture").click()
    assert browser.execute_script("return location.hash") == "#trace=this_capture&step=1&lang=en"


def test_program_text_stays_text(browser, tmp_path):
    trace = json.loads((ROOT / "tools" / "testdata" / "trace_fixture.json").read_text(encoding="utf-8"))
    trace["end"] = {"how": "exited", "status": 0, "steps": len(trace["steps"]),
                    "stdout": trace["steps"][-1]["output"], "stderr": HOSTILE + "\n"}
    page = tmp_path / "hostile.html"
    views.write_html(trace, page)
    assert HOSTILE in json.dumps(trace)  # the fixture holds markup in its values and output
    for index in range(len(trace["steps"]) + 1):
        state = open_page(browser, page, "step=%d&lang=en" % (index + 1))
        assert (state["pwned"], state["scripts"], state["bold"]) == ("undefined", 2, 0)
    assert HOSTILE in state["output"] and state["stderr"] == HOSTILE + "\n"


# The tracer names a printed number by what it points to when it is an address; the page must
# show the number, from the end's standard output, wherever that has it.
NUMBER_CASES = [
    ("the end's output has the number", "size <address static:x+0>\n", "size 93824992240895\n",
     "size 93824992240895\n", ""),
    ("the end's output is named too: a mark, told", "size <address static:x+0>\n",
     "size <address static:x+0>\n", "size ⟨?⟩\n", "static:x+0"),
    ("plain output stays as it is", "size 12\n", "size 12\n", "size 12\n", ""),
]


@pytest.mark.parametrize("case", NUMBER_CASES, ids=[c[0] for c in NUMBER_CASES])
def test_the_output_pane_shows_what_the_program_printed(browser, tmp_path, case):
    _, step_output, end_output, shown, note = case
    trace = json.loads((ROOT / "tools" / "testdata" / "trace_fixture.json").read_text(encoding="utf-8"))
    trace["steps"][-1]["output"] = step_output
    trace["end"] = {"how": "exited", "status": 0, "steps": len(trace["steps"]), "stdout": end_output, "stderr": ""}
    page = tmp_path / "numbers.html"
    views.write_html(trace, page)
    for index in (len(trace["steps"]) - 1, len(trace["steps"])):
        state = open_page(browser, page, "step=%d&lang=zh" % (index + 1))
        assert state["output"] == shown
        assert (note in state["notes"]) and bool(note) == bool(state["notes"])


DANGLING = """\
#include <functional>
#include <iostream>

std::function<long()> make() {
    long n = 41;
    return [&n]() { return n; };
}

int main() {
    auto f = make();
    long r = f();
    std::cout << "read " << r << "\\n";
}
"""


@pytest.fixture(scope="module")
def learner(tmp_path_factory):
    """A learner's program, traced with trace.py to a page and pictures, and its raw trace."""
    if shutil.which("gdb") is None or shutil.which("g++") is None:
        pytest.skip("needs gdb and g++")
    folder = tmp_path_factory.mktemp("learner")
    source = folder / "dangling.cpp"
    source.write_text(DANGLING, encoding="utf-8")
    ran = subprocess.run([sys.executable, str(ROOT / "lessons" / "trace.py"), str(source), "--json",
                          str(folder / "raw.json"), "--html", str(folder / "page.html"), "--svg",
                          str(folder / "pictures")], capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    return folder


def test_a_learners_program_has_its_key_steps_page_and_pictures(browser, learner):
    raw = loads((learner / "raw.json").read_text(encoding="utf-8"))
    keys = dict(views.key_steps(raw))
    assert {"read", "end"} <= set(keys) and keys["end"] == len(raw["steps"])
    read = raw["steps"][keys["read"]]
    # The line that prints what the closure read, while its member still refers to the gone frame.
    assert read["line"] == 12 and views.bad_references(read)
    pictures = sorted(p.name for p in (learner / "pictures").iterdir())
    assert pictures == sorted("dangling.%s.%s.svg" % (k, lang) for k in keys for lang in ("en", "zh-CN"))
    for lang in ("en", "zh"):
        state = open_page(browser, learner / "page.html", "step=%d&lang=%s" % (keys["read"] + 1, lang),
                          700, shot="learner.read.%s.700.png" % lang)
        assert check_step(state, raw, keys["read"], lang) == []
        assert any(m in state["drawing"]["text"] for m in ("已返回", "returned"))
    for key in ("read", "end"):  # the pictures, to be looked at too
        browser.get((learner / "pictures" / ("dangling.%s.zh-CN.svg" % key)).as_uri())
        browser.save_screenshot(str(SHOTS / ("learner.%s.zh-CN.svg.png" % key)))


def test_the_output_pane_shows_an_integer_read_through_a_dangling_reference(browser, learner, tmp_path):
    raw = loads((learner / "raw.json").read_text(encoding="utf-8"))
    printed = re.fullmatch(r"read (-?\d+)\n", raw["end"]["stdout"])
    assert printed, raw["end"]["stdout"]
    page = tmp_path / "raw.html"
    views.write_html(raw, page)
    state = open_page(browser, page, "step=%d&lang=en" % (len(raw["steps"]) + 1))
    assert state["output"] == "read %s\n" % printed.group(1)


# Programs from the tracer's corpus that end each way: (file, options, the tracer's exit status).
ENDINGS = [("exit_status.cpp", [], 3), ("uncaught.cpp", [], 134), ("crash_null.cpp", [], 139),
           ("loop_forever.cpp", ["--max-steps", "40"], 124)]


@pytest.mark.parametrize("case", ENDINGS, ids=[c[0] for c in ENDINGS])
def test_each_way_a_program_ends_is_its_last_step(browser, tmp_path, case):
    if shutil.which("gdb") is None or shutil.which("g++") is None:
        pytest.skip("needs gdb and g++")
    name, options, status = case
    ran = subprocess.run([sys.executable, str(ROOT / "lessons" / "trace.py"),
                          str(ROOT / "tools" / "testdata" / "corpus" / name), *options, "--json",
                          str(tmp_path / "t.json"), "--normalized", "--html", str(tmp_path / "t.html")],
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == status, ran.stderr
    trace = loads((tmp_path / "t.json").read_text(encoding="utf-8"))
    for lang in ("en", "zh"):
        state = open_page(browser, tmp_path / "t.html", "step=%d&lang=%s" % (len(trace["steps"]) + 1, lang), 700)
        assert check_step(state, trace, len(trace["steps"]), lang) == []
        # All the program wrote, the lines after the last traced one too.
        assert state["output"] == (trace["end"]["stdout"] or views.LABELS[lang]["nothing"])


def test_screenshots(browser):
    """Pictures to look at: this_capture's end, the task lesson's bad read, the program's end."""
    task = dict(views.key_steps(COMMITTED["task_by_reference"]))["read"]
    shots = [("this_capture", len(COMMITTED["this_capture"]["steps"]), "this_capture.end"),
             ("task_by_reference", task, "task_by_reference.read")]
    for name, index, what in shots:
        for lang in ("en", "zh"):
            for width in (700, 1400):
                open_page(browser, VIEWER, "trace=%s&step=%d&lang=%s" % (name, index + 1, lang), width,
                          shot="%s.%s.%d.png" % (what, lang, width))
    last = len(COMMITTED["closure_escape"]["steps"])
    for lang in ("en", "zh"):
        open_page(browser, VIEWER, "trace=closure_escape&step=%d&lang=%s" % (last + 1, lang), 1400,
                  shot="closure_escape.end.%s.1400.png" % lang)
    assert len(list(SHOTS.glob("*.png"))) >= 10
