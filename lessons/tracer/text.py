"""The terminal view: each step as a few lines, then how the run ended, with all it wrote."""


def ending(end):
    """How the run ended, in a few words: 'exited with status 3'."""
    at = end.get("at") or {}
    where = f" at {at['file']}:{at['line']} in {at['function']}" if at.get("file") else ""
    inside = f" (in {at['in']})" if at.get("in") else ""
    if end["how"] == "exited":
        return f"exited with status {end['status']}"
    if end["how"] == "cut short":
        limit = f"--max-steps {end['value']}" if end["limit"] == "max-steps" \
            else f"--timeout {end['value']:g} s"
        return f"cut short by {limit}{where}{inside}"
    if end["how"] == "exception":
        thrown = end["exception"]
        what = f": {thrown['what']}" if thrown.get("what") is not None else ""
        return f"stopped by {end['signal']}: uncaught exception {thrown['type']}{what}{where}"
    return f"stopped by {end['signal']}{where}{inside}"


def describe(place, step):
    """A WHERE as a few words: 'gone f3 (closureEscape) now under f7 (std::function::operator())'."""
    kind = place["where"]
    frames = {f["id"]: f for f in step["frames"]}
    if kind in ("frame", "gone"):
        fid = place["frame"]
        inside = f".{place['local']}" if place.get("local") else ""
        if kind == "frame":
            return f"{fid}{inside} ({frames[fid]['function']})"
        gone = next(g for g in step["gone"] if g["id"] == fid)
        under = ", ".join(f"{o} ({frames[o]['function']})" for o in gone["occupied_by"])
        return f"gone {fid}{inside} ({gone['function']})" + (f" now under {under}" if under else "")
    if kind in ("heap", "freed"):
        return f"{kind} {place['block'] or ''}+{place['offset']}" if place["block"] else "heap"
    if kind == "static":
        return f"static {place['symbol']}+{place['offset']}"
    return "unknown"


def text_view(trace_):
    """Each step as a few lines: frames by thread with their locals, the returned frames
    something still points into, the closures and the heap."""
    lines = [f"{trace_['program']} ({trace_['compiler']['command']} "
             f"{trace_['compiler']['version']}): {len(trace_['steps'])} steps"]
    for number, step in enumerate(trace_["steps"], 1):
        lines.append(f"\n-- step {number}: thread {step['thread']}, {step['file']}:{step['line']}"
                     f" in {step['function']}" + (f", {step['signal']}" if "signal" in step else ""))
        for frame in step["frames"]:
            if frame["kind"] == "library":
                lines.append(f"  {frame['id']:>4} [{frame['thread']}] ({frame['function']})")
                continue
            lines.append(f"  {frame['id']:>4} [{frame['thread']}] {frame['function']}"
                         f" line {frame['line']}")
            for local in frame["locals"]:
                shown = f"-> {describe(local['points_to'], step)}" if "points_to" in local \
                    else f"= {local['value'] if local['value'] is not None else '(not yet)'}"
                lines.append(f"         {local['name']} {shown}")
        pointed = {m["points_to"].get("frame") for m in
                   [*(m for c in step["closures"] for m in c["members"]),
                    *(v for f in step["frames"] for v in f.get("locals", []))] if "points_to" in m}
        for gone in step["gone"]:
            if gone["id"] in pointed:
                under = ", ".join(gone["occupied_by"]) or "nothing"
                lines.append(f"  gone {gone['id']} {gone['function']}: now under {under}")
        others = sum(step.get("returned", {}).values()) - sum(g["id"] in pointed for g in step["gone"])
        if others:
            lines.append(f"  ({others} other returned frame{'s' if others > 1 else ''})")
        for closure in step["closures"]:
            holder = closure["held_by"] or describe(closure["at"], step)
            lines.append(f"  closure {closure['id']} {closure['class']} in {holder}")
            for member in closure["members"]:
                shown = f"-> {describe(member['points_to'], step)}" if "points_to" in member \
                    else f"= {member['value']}"
                lines.append(f"         {member['name']} {shown}")
        for block in step["heap"]:
            count = f", use_count {block['use_count']}" if "use_count" in block else ""
            shown = f" = {block['value']}" if block["value"] is not None else ""
            if "now" in block and block["now"] != block["value"]:
                shown += f"; now {block['now']}"
            if block.get("reused_by"):
                shown += f"; reused by {', '.join(block['reused_by'])}"
            lines.append(f"  heap {block['id']} {block['holds']} ({block['state']}{count}){shown}")
        if step["output"]:   # what the line before wrote
            lines.append("  wrote: " + step["output"].rstrip("\n").replace("\n", " | "))
    end = trace_.get("end")
    if end is not None:
        plural = "" if end["steps"] == 1 else "s"
        lines.append(f"\n== end after {end['steps']} step{plural}: {ending(end)}")
        changed = [b for b in end.get("heap", []) if trace_["steps"] and not any(
            b["id"] == h["id"] and b["state"] == h["state"] for h in trace_["steps"][-1]["heap"])]
        for block in changed:
            lines.append(f"  heap {block['id']} {block['holds']} ({block['state']} by the end)")
        for name, stream in (("standard output", "stdout"), ("standard error", "stderr")):
            text = end[stream]
            lines.append(f"  {name}:" + ("" if text else " (nothing)"))
            lines += [f"    {line}" for line in text.rstrip("\n").split("\n")] if text else []
            if text and not text.endswith("\n"):
                lines[-1] += "  (no newline at the end)"
    return "\n".join(lines)
