#!/usr/bin/python3
"""Refusal tests of tools/trace_check.py: each story's check passes on the committed
trace and fails on a copy with one fault planted, so a check that cannot fail shows.
And the tracer's own parts that run outside gdb: reading a closure's class from the
library's names, naming library frames, normalizing. Needs no gdb: the traces are the
committed ones, or made up here.

    /usr/bin/python3 tools/trace_check_test.py
"""
import copy
import json
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))  # when run as a script
from tools.harness import load  # noqa: E402

check = load("trace_check", ROOT / "tools" / "trace_check.py")
tracer = load("lessons_trace", ROOT / "lessons" / "trace.py")


def committed(name):
    return json.loads((check.TRACES / f"{name}.gcc.json").read_text(encoding="utf-8"))


def reading(trace):
    """The first step that runs a closure, and that closure."""
    _, step, closure = next(check.reads(trace))
    return step, closure


def member(trace, name):
    return check.member(reading(trace)[1], name)


# Each plant: (what it does, the trace, how to break it, what the failure says)
def unfollowed(trace):
    for step in trace["steps"]:
        step["closures"] = []


def bad_in_program(trace):
    for step in trace["steps"]:
        for closure in step["closures"]:
            for held in closure["members"]:
                if "points_to" in held:
                    held["points_to"] = {"where": "gone", "frame": "f1", "local": None, "offset": 0}
                    return


def local_into_gone(trace):
    """startTask's reference to its caller's temporary, told as a gone frame's local."""
    for step in trace["steps"]:
        for frame in step["frames"]:
            for local in frame.get("locals", []):
                if frame["function"] == "startTask" and local["name"] == "task" and step["gone"]:
                    local["points_to"] = {"where": "gone", "frame": step["gone"][-1]["id"],
                                          "local": "text", "offset": 0}
                    return


def no_share(trace):
    for step in trace["steps"]:
        for block in step["heap"]:
            if block.get("use_count") == 2:
                block["use_count"] = 1


def task_without_copy(trace):
    for step in trace["steps"]:
        for closure in step["closures"]:
            for held in closure["members"]:
                if held.get("value") == "100":
                    held["value"] = "0"


def read_on_own_thread(trace):
    step, _ = reading(trace)
    for gone in step["gone"]:
        gone["thread"] = step["thread"]


def unoccupied(trace):
    for step in trace["steps"]:
        for gone in step["gone"]:
            gone["occupied_by"] = []


def points_to_live(trace):
    member(trace, "p")["points_to"]["where"] = "frame"


def points_to_live_block(trace):
    member(trace, "this")["points_to"]["where"] = "heap"


PLANTS = [
    ("a lesson the tracer could not follow", "escape_by_reference", unfollowed, "no step runs a closure"),
    ("a member still in a live frame", "escape_by_reference", points_to_live, "not gone"),
    ("a gone frame nothing occupies", "escape_by_auto", unoccupied, "nothing occupies"),
    ("the task read on taskClosure's thread", "task_by_reference", read_on_own_thread, "on the thread"),
    ("a this into a live block", "this_capture", points_to_live_block, "not a freed Person4"),
    ("the program's closure pointing into a gone frame", "closure_escape", bad_in_program, "points to gone"),
    ("a local of the program pointing into a gone frame", "closure_escape", local_into_gone,
     "local task of"),
    ("main never taking its share", "closure_escape", no_share, "use count does not rise"),
    ("the task's closure without its 100", "closure_escape", task_without_copy, "holding its 100"),
    ("the program not followed", "closure_escape", unfollowed, "no closure of closureEscape"),
]


def made_up(captured):
    """A one-step trace whose closure, run in f1, has the member count as given."""
    frame = {"id": "f1", "thread": 1, "kind": "program", "function": "makeCounter()::{lambda()#1}"
             "::operator()", "line": 8, "low": "f1", "high": "f1", "locals": []}
    return {"program": "made_up", "steps": [{
        "thread": 1, "file": "x.cpp", "line": 8, "function": frame["function"], "frames": [frame],
        "gone": [{"id": "f2", "thread": 1, "function": "makeCounter", "low": "f2", "high": "f2",
                  "occupied_by": ["f1"]}],
        "closures": [{"id": "c1", "class": "makeCounter()::{lambda()#1}", "address": "f1+0", "size": 8,
                      "held_by": None, "running_in": "f1", "at": {"where": "unknown"},
                      "members": [dict(name="count", type="int", **captured)]}],
        "heap": [], "output": ""}]}


class Stories(unittest.TestCase):
    def test_each_committed_trace_tells_its_story(self):
        for name in check.COMMITTED:
            with self.subTest(name):
                self.assertEqual(check.CASES[name][1](committed(name)), [])

    def test_each_planted_fault_is_refused(self):
        for what, name, plant, says in PLANTS:
            with self.subTest(what):
                trace = copy.deepcopy(committed(name))
                plant(trace)
                problems = check.CASES[name][1](trace)
                self.assertTrue(any(says in p for p in problems), problems)

    def test_the_fixtures_checks_tell_gone_from_copied(self):
        gone = {"points_to": {"where": "gone", "frame": "f2", "local": "count", "offset": 0},
                "address": "f2.count+0"}
        cases = [("trace_by_reference", gone, True), ("trace_by_reference", {"value": "7"}, False),
                 ("trace_by_copy", {"value": "7"}, True), ("trace_by_copy", gone, False),
                 ("trace_by_copy", {"value": "8"}, False)]
        for name, captured, passes in cases:
            with self.subTest(name=name, captured=captured):
                self.assertEqual(check.CASES[name][1](made_up(captured)) == [], passes)


class Tracer(unittest.TestCase):
    """The tracer's name handling and normalization, which run outside gdb."""

    def test_a_closure_class_is_read_from_the_library_names_that_hold_it(self):
        cases = [
            ("_Function_handler<Person4& (), closureEscape()::{lambda()#1}>::_M_manager(std::_Any_data&)",
             1, "closureEscape()::{lambda()#1}"),
            ("_Function_handler<void (), f(int, int)::{lambda(int, int)#2}>::_M_invoke", 1,
             "f(int, int)::{lambda(int, int)#2}"),
            ("__func<closureEscape()::$_0, std::__1::allocator<closureEscape()::$_0>, Person4& ()>",
             0, "closureEscape()::$_0"),
            ("_Function_handler<std::pair<int, int> (), g()::{lambda()#1}>::_M_manager", 1,
             "g()::{lambda()#1}")]
        for name, index, klass in cases:
            with self.subTest(name):
                self.assertEqual(tracer.template_args(name)[index], klass)

    def test_a_library_frame_is_named_without_templates_parameters_or_return_type(self):
        cases = [("std::function<Person4& ()>::operator()() const", "std::function::operator()"),
                 ("std::basic_ostream<char, std::char_traits<char> >& std::__ostream_insert<char, "
                  "std::char_traits<char> >(std::basic_ostream<char>&, char const*, long)",
                  "std::__ostream_insert"),
                 ("std::thread::join()", "std::thread::join"), (None, "??")]
        for name, short in cases:
            with self.subTest(name):
                self.assertEqual(tracer.short_name(name), short)

    def test_reused_stack_is_the_live_frame_for_its_callees_and_the_gone_local_for_the_rest(self):
        # Thread 1: main (f1) called taskClosure (f12), which called startTask (f13);
        # writeAll (f11) had returned, and its local text lay where f12 now is.
        def frame(fid, thread, low, high, *locals_):
            return {"id": fid, "thread": thread, "kind": "program", "function": fid, "low": hex(low),
                    "high": hex(high), "locals": [{"name": n, "address": hex(a), "size": size}
                                                  for n, a, size in locals_]}
        recorder = tracer.Recorder({"sources": [], "output": ""})
        recorder.frames = [frame("f13", 1, 0x700, 0x800), frame("f12", 1, 0x800, 0x900, ("value", 0x860, 8)),
                           frame("f1", 1, 0x900, 0xa00), frame("f16", 2, 0x5000, 0x5100)]
        recorder.live = {f["id"]: f for f in recorder.frames}
        recorder.gone = {"f11": frame("f11", 1, 0x840, 0x900, ("text", 0x850, 32))}
        temporary = {"where": "frame", "frame": "f12", "local": None, "offset": 0x50}
        text = {"where": "gone", "frame": "f11", "local": "text", "offset": 0}
        value = {"where": "frame", "frame": "f12", "local": "value", "offset": 0}
        cases = [("f13", 0x850, temporary),   # a reference parameter into the caller's temporary
                 ("f12", 0x850, temporary), ("f1", 0x850, text), ("f16", 0x850, text),
                 (None, 0x850, text), ("f13", 0x860, value), (None, 0x860, value),
                 ("f1", 0x860, dict(text, offset=16))]
        for holder, address, place in cases:
            with self.subTest(holder=holder, address=hex(address)):
                self.assertEqual(recorder.where(address, holder), place)

    def test_the_compact_form_reads_back_whole_and_holds_only_what_changed(self):
        for name in check.COMMITTED:
            with self.subTest(name):
                trace = committed(name)
                text = tracer.dumps(trace)
                self.assertEqual(tracer.loads(text), trace)
                self.assertEqual(len(text.splitlines()), len(tracer.dumps(trace, whole=True).splitlines()))
                self.assertLess(len(text), len(tracer.dumps(trace, whole=True)))
        # A block whose value changed is written again; one that did not, by its id.
        block = {"id": "h1", "value": "1"}
        steps = [{"frames": [], "closures": [], "heap": [block]},
                 {"frames": [], "closures": [], "heap": [block]},
                 {"frames": [], "closures": [], "heap": [dict(block, value="2")]}]
        written = tracer.compact({"steps": steps})["steps"]
        self.assertEqual([s["heap"][0] for s in written],
                         [block, "h1", dict(block, value="2")])
        self.assertEqual(tracer.expand({"steps": written})["steps"], steps)

    def test_normalizing_names_addresses_and_leaves_the_rest(self):
        names = {"0x7ffe10": "f1.p+0", "0x7ffe00": "f1", "140737354125344": "static:_rtld_global+0"}
        raw = {"program": "x", "normalized": False, "steps": [{
            "frames": [{"id": "f1", "low": "0x7ffe00", "high": "0x7ffe40",
                        "locals": [{"address": "0x7ffe10", "value": "0x7ffe10 and 0x1234"}]}],
            "output": "at 0x7ffe10, age 140737354125344, count 30\n", "_names": names}]}
        step = tracer.normalize(raw)["steps"][0]
        self.assertEqual(step["frames"][0]["low"], "f1")
        self.assertEqual(step["frames"][0]["high"], "f1")
        self.assertEqual(step["frames"][0]["locals"][0],
                         {"address": "f1.p+0", "value": "f1.p+0 and ?"})
        # The output is the program's: only a number that is an address is named.
        self.assertEqual(step["output"],
                         "at 0x7ffe10, age <address static:_rtld_global+0>, count 30\n")
        self.assertNotIn("_names", step)


if __name__ == "__main__":
    unittest.main()
