"""The model of places, kept while the program runs: what each address falls in (a frame,
with its local or the unnamed part of the frame, a heap block, a static, or a returned frame or
freed block), and what each pointer was first seen pointing into, which it keeps. Then, outside
gdb, every address named by its place, so that two runs compare equal."""
import re
from pathlib import Path

try:
    import gdb  # only inside gdb
except ImportError:
    gdb = None

HEX = re.compile(r"0x[0-9a-f]+")
# A decimal number this long may be an address read as a number (what a
# dangling reference reads); it is named as one where memory is mapped there.
DECIMAL = re.compile(r"(?<![\w.])\d{12,20}(?![\w.])")


class Places:
    """The part of the recorder that says where an address falls. It reads the recorder's
    frames (live, gone, this step's), blocks, and the names it remembered."""

    def where_remembered(self, key, address, holder):
        """A pointer keeps the place it was first seen pointing into: once that frame
        returns, or that block is freed, it points into what is gone, even where a
        newer frame or block now sits. holder: the frame the pointer sits in."""
        place = self.remembered.get((key, address))
        if place is None:
            place = self.where(address, holder)
            self.placed.setdefault(address, place)
            if place.get("local") or place.get("block"):
                self.remembered[(key, address)] = place
            return place
        if "frame" in place:
            place = dict(place, where="frame" if place["frame"] in self.live else "gone")
        else:
            freed = any(b["id"] == place["block"] and b["state"] == "freed"
                        for b in self.blocks.values())
            place = dict(place, where="freed" if freed else "heap")
        self.placed.setdefault(address, place)
        return place

    def called_from(self, holder, fid):
        """Whether frame holder is frame fid or one that fid called, on its thread."""
        order = {f["id"]: (f["thread"], i) for i, f in enumerate(self.frames)}
        return holder in order and order[holder][0] == order[fid][0] and \
            order[holder][1] <= order[fid][1]

    def where(self, address, holder=None):
        """What address falls in. A returned frame's memory is used again by newer
        calls, so an address in a live frame may also be in a gone frame's local.
        It is the live frame's when the pointer's holder is that frame or one it
        called (a reference parameter into the caller's temporary); the gone
        local's when the holder is older, since what outlives a call cannot
        rightly point into it. With no holder, a live local comes first."""
        def in_locals(where, frames):
            for frame in frames:
                for local in frame["locals"]:
                    offset = address - int(local["address"] or "-1", 16)
                    if local["address"] and 0 <= offset < max(local["size"], 1):
                        return {"where": where, "frame": frame["id"], "local": local["name"],
                                "offset": offset}
            return None
        live = in_locals("frame", self.live.values())
        gone = in_locals("gone", reversed(self.gone.values()))
        if live is None:
            live = next(({"where": "frame", "frame": f["id"], "local": None,
                          "offset": address - int(f["low"], 16)} for f in self.frames
                         if int(f["low"], 16) <= address < int(f["high"], 16)), None)
        elif holder is None:
            return live
        if gone is not None and (live is None or not self.called_from(holder, live["frame"])):
            return gone
        if live is not None:
            return live
        for state in ("live", "freed"):
            for block in self.blocks.values():
                start = int(block["address"], 16)
                if block["state"] == state and start <= address < start + block["size"]:
                    return {"where": "heap" if state == "live" else "freed", "block": block["id"],
                            "offset": address - start}
        for frame in reversed(self.gone.values()):
            if int(frame["low"], 16) <= address < int(frame["high"], 16):
                return {"where": "gone", "frame": frame["id"], "local": None,
                        "offset": address - int(frame["low"], 16)}
        found = self.symbol_at(address) and self.symbols[address]
        if found and found[2] in (".data", ".bss", ".rodata", ".text", ".tbss", ".tdata"):
            return {"where": "static", "symbol": found[0], "offset": found[1]}
        if self.in_heap(address):
            return {"where": "heap", "block": None, "offset": None}
        return {"where": "unknown"}

    def mapping(self, address):
        """The line of /proc/PID/maps that address falls in, split, or None."""
        for line in Path(f"/proc/{gdb.selected_inferior().pid}/maps").read_text().splitlines():
            fields = line.split()
            low, high = (int(x, 16) for x in fields[0].split("-"))
            if low <= address < high:
                return fields
        return None

    def in_heap(self, address):
        """In the heap: malloc's, or an anonymous mapping that is no thread's stack."""
        fields = self.mapping(address) or [""]
        if fields[-1] == "[heap]":
            return True
        if len(fields) != 5 or "rw" not in fields[1]:
            return False
        low, high = (int(x, 16) for x in fields[0].split("-"))
        return not any(low <= int(f["low"], 16) < high for f in self.frames)

    def label(self, address):
        place = self.placed.get(address) or self.where(address)
        kind = place["where"]
        if kind in ("frame", "gone"):
            inside = f".{place['local']}" if place.get("local") else ""
            return f"{place['frame']}{inside}+{place['offset']}"
        if kind in ("heap", "freed"):
            return f"{place['block']}+{place['offset']}" if place["block"] else "heap"
        if kind == "static":
            return f"static:{place['symbol']}+{place['offset']}"
        return "?"

    def wanted_gone(self, frames, closures):
        """The returned frames a step lists: those something points into or a closure lives
        in, and those that returned since the step before. The rest are only counted, so
        that a step's record does not grow with every call the run has made."""
        wanted = set(self.previous)
        for item in [*(v for f in frames for v in f.get("locals", [])),
                     *(m for c in closures.values() for m in c["members"]),
                     *({"points_to": c["at"]} for c in closures.values())]:
            place = item.get("points_to") or {}
            if place.get("where") == "gone":
                wanted.add(place["frame"])
        return wanted

    def returned_counts(self):
        counts = {}
        for frame in self.gone.values():
            counts[str(frame["thread"])] = counts.get(str(frame["thread"]), 0) + 1
        return counts

    def gone_entry(self, frame):
        occupied = [f["id"] for f in self.frames if f["thread"] == frame["thread"] and
                    int(f["low"], 16) < int(frame["high"], 16) and
                    int(frame["low"], 16) < int(f["high"], 16)]
        return {"id": frame["id"], "thread": frame["thread"], "function": frame["function"],
                "low": frame["low"], "high": frame["high"], "occupied_by": occupied}


def strip_names(trace_):
    steps = [{k: v for k, v in s.items() if k != "_names"} for s in trace_["steps"]]
    return dict(trace_, steps=steps)


def normalize(trace_):
    """Every address replaced by the name of what it falls in, so two runs compare equal."""
    def rename(item, names, output=False):
        if isinstance(item, dict):
            # A frame's own ends are named by the frame.
            return {k: item["id"] if k in ("low", "high") and "id" in item
                    else rename(v, names, k == "output") for k, v in item.items()}
        if isinstance(item, list):
            return [rename(v, names) for v in item]
        if isinstance(item, str):
            if not output:   # the program's output is its own, but for addresses it printed
                item = HEX.sub(lambda m: names.get(m.group(0), "?"), item)
            return DECIMAL.sub(lambda m: f"<address {names[m.group(0)]}>" if m.group(0) in names
                               else m.group(0), item)
        return item
    steps = [rename({k: v for k, v in s.items() if k != "_names"}, s.get("_names", {}))
             for s in trace_["steps"]]
    last = trace_["steps"][-1].get("_names", {}) if trace_["steps"] else {}
    end = trace_.get("end")
    if end is not None:
        end = dict(end, **{k: rename(end[k], last, output=True) for k in ("stdout", "stderr")})
    return dict(trace_, steps=steps, end=end, normalized=True)
