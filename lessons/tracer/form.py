"""A trace's form on disk: one line for each step and for each other field, so that a diff shows
the steps that changed. Compact (what --json writes), a frame, closure or heap block that is as it
was in the step before is written as its id alone, "f3", so that a step's
record holds what changed; expand() gives back each step whole, as the views read it. The
committed traces are written whole, for the checks that read them as they are."""
import json

PARTS = ("frames", "closures", "heap")


def compact(trace):
    """The trace with each part that did not change since the step before written by its id."""
    steps, before = [], {}
    for step in trace.get("steps", []):
        out = dict(step)
        for part in PARTS:
            was = before.get(part, {})
            out[part] = [item["id"] if item.get("id") is not None and was.get(item["id"]) == item
                         else item
                         for item in step.get(part, [])]
            before[part] = {item["id"]: item for item in step.get(part, [])
                            if item.get("id") is not None}
        steps.append(out)
    return dict(trace, steps=steps) if "steps" in trace else trace


def expand(trace):
    """The trace with each step whole again; a trace already whole is given back as it is."""
    steps, before = [], {}
    for step in trace.get("steps", []):
        out = dict(step)
        for part in PARTS:
            was = before.get(part, {})
            out[part] = [was[item] if isinstance(item, str) else item for item in step.get(part, [])]
            before[part] = {item["id"]: item for item in out[part] if item.get("id") is not None}
        steps.append(out)
    return dict(trace, steps=steps) if "steps" in trace else trace


def dumps(trace, whole=False):
    def line(value):
        return json.dumps(value, ensure_ascii=False)
    fields = []
    for key, value in (trace if whole else compact(trace)).items():
        if key == "steps":
            inner = ",\n".join("  " + line(step) for step in value)
            fields.append(f" {line(key)}: [\n{inner}\n ]" if value else f" {line(key)}: []")
        else:
            fields.append(f" {line(key)}: {line(value)}")
    return "{\n" + ",\n".join(fields) + "\n}\n"


def loads(text):
    return expand(json.loads(text))
