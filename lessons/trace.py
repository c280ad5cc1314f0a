#!/usr/bin/python3
"""Runs a program under gdb, one source line at a time, and records what a
learner needs to see a closure outlive what it captured: each thread's frames
with their locals, the frames that have returned and who sits in their memory
now, the closures and what their members point into, the heap blocks that
hold the program's values, and what it wrote.

    python3 lessons/trace.py SOURCE.cpp... [--compiler CXX] [--stdin FILE]
        [--max-steps N] [--timeout SECONDS] [--json FILE [--normalized]]
        [--html FILE] [--svg DIR]

With no output option it prints each step as a small text picture, and then
how the run ended, with all the program wrote. The
format is described in CONTRIBUTING.md ("Traces"). The same file is the
script that gdb runs: inside gdb it records, outside it builds and shows.
"""
import codecs
import ctypes
import functools
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    import gdb  # only inside gdb
except ImportError:
    gdb = None

ROOT = Path(__file__).resolve().parent.parent
HEX = re.compile(r"0x[0-9a-f]+")
# A decimal number this long may be an address read as a number (what a
# dangling reference reads); it is named as one where memory is mapped there.
DECIMAL = re.compile(r"(?<![\w.])\d{12,20}(?![\w.])")
# A thread asleep in the kernel (a join, a latch, a sleep) for this many looks,
# one every POLL seconds, counts as blocked, so that another thread runs instead.
POLL = 0.005
BLOCKED_LOOKS = 4
VALUE_CHARS = 160
# The limits a learner's program runs under unless told otherwise: a few hundred
# lines run in a few thousand steps at most (fib(12), one statement a line: 2,094).
MAX_STEPS = 10000
TIMEOUT = 60
# The compiler's own functions for a file's static objects: run before main,
# they are shown as library code, except where a signal strikes in one.
STARTUP = ("__static_initialization", "_GLOBAL__", "__cxx_global_var_init")
SIGNALS = {"SIGHUP": 1, "SIGINT": 2, "SIGQUIT": 3, "SIGILL": 4, "SIGTRAP": 5, "SIGABRT": 6,
           "SIGBUS": 7, "SIGFPE": 8, "SIGKILL": 9, "SIGSEGV": 11, "SIGPIPE": 13, "SIGALRM": 14,
           "SIGTERM": 15}


def short_name(name):
    """A library function's name without its template arguments and parameters."""
    if not name:
        return "??"
    out, depth = [], 0
    for i, ch in enumerate(name):
        if ch == "<" and not name[:i].endswith("operator"):
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(ch)
    text = "".join(out)
    cut = text.find("(", text.find("operator()") + 10 if "operator()" in text else 0)
    text = text[:cut] if cut > 0 else text
    return re.sub(r"^\w[\w:]*[&*]?\s+(?=[\w(])", "", text)   # no return type


# The linker's spelling of a few library types, and the names they are written with.
SPELLINGS = [("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
              "std::string"),
             ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
             ("std::__1::basic_string<char, std::__1::char_traits<char>, std::__1::allocator<char> >",
              "std::string"),
             ("std::__1::basic_string_view<char, std::__1::char_traits<char> >", "std::string_view"),
             ("[abi:cxx11]", ""), ("[abi:ne190100]", "")]


def tidy(name):
    for long, short in SPELLINGS:
        name = name.replace(long, short)
    return name


def template_args(text):
    """The top-level template arguments of the first <...> in text."""
    start = text.index("<") + 1
    args, depth, begin = [], 0, start
    for i in range(start, len(text)):
        if text[i] in "<(":
            depth += 1
        elif text[i] in ">)":
            if depth == 0:
                args.append(text[begin:i].strip())
                return args
            depth -= 1
        elif text[i] == "," and depth == 0:
            args.append(text[begin:i].strip())
            begin = i + 1
    return args


# ----------------------------------------------------------------- in gdb

class Recorder:
    def __init__(self, config):
        self.sources = [Path(s) for s in config["sources"]]
        self.dirs = {s.parent for s in self.sources}
        self.output_path = config["output"]
        self.steps, self.ids, self.next_id = [], {}, {"f": 0, "c": 0, "h": 0}
        self.live, self.gone = {}, {}           # frame id -> frame record
        self.closure_ids, self.remembered = {}, {}
        self.frames, self.placed = [], {}      # this step's frames; address -> its place here
        self.blocks = {}                        # address (of a live block) -> block record
        self.lambdas = {}                       # class name -> gdb.Type
        self.lambda_lines = {}                  # class -> the line its call operator starts on
        self.lambda_ends = {}                   # class -> the last line of its body
        self.symbols, self.text, self.tops = {}, {}, {}
        self.seen = {}                          # frame id -> every local seen in it, by name
        self.previous = set()                   # the frame ids of the step before
        self.programs = {}                      # (file, function, line) -> whether in_program
        self.output_at, self.decoder = 0, codecs.getincrementaldecoder("utf-8")("replace")
        self.last_stop, self.exited, self.exit_code = None, False, None
        self.stdin = config.get("stdin") or "/dev/null"
        self.error_path = config.get("stderr", "/dev/null")
        self.max_steps = config.get("max_steps", MAX_STEPS)
        self.timeout = config.get("timeout", TIMEOUT)
        self.deadline = None
        self.cut = None                         # (limit, value) once a limit stops the run
        self.signal = None                      # the last signal the program got, and where
        self.thrown = {}                        # thread -> (object address, its type) last thrown

    # -- set-up
    def start(self):
        # Debug packages of the libraries (libc6-dbg) are left out, so that a
        # trace is the same whichever of them a machine has.
        for command in ["set pagination off", "set confirm off", "set width 0", "set language c++",
                        "set breakpoint pending on", "set print thread-events off",
                        "set print inferior-events off", "set print elements 40",
                        "set print repeats 8", "set debuginfod enabled off",
                        "set debug-file-directory /nonexistent",
                        "handle SIGURG stop print nopass"]:
            gdb.execute(command, to_string=True)
        # The same environment on every machine, so the stack starts at the same place.
        gdb.execute("unset environment")
        gdb.execute("set environment PATH /usr/local/bin:/usr/bin:/bin")
        gdb.execute("set environment LANG C.UTF-8")
        stdbuf = Path("/usr/libexec/coreutils/libstdbuf.so")
        if stdbuf.exists():  # line by line, so the output shows as it is written
            gdb.execute(f"set environment LD_PRELOAD {stdbuf}")
            gdb.execute("set environment _STDBUF_O L")
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        redirect = " ".join(f"{arrow} {shlex.quote(str(path))}" for arrow, path in
                            (("<", self.stdin), (">", self.output_path), ("2>", self.error_path)))
        gdb.execute(f"starti {redirect}", to_string=True)
        gdb.execute("set scheduler-locking on")
        for source in self.sources:
            self.break_on_lines(source)
        FreeBreakpoint(self)
        ThrowBreakpoint(self)
        # The kernel's random bytes are the same in every run: malloc keys its freed
        # blocks with them, and a freed block's memory, read through a dangling
        # pointer, is what a learner sees.
        gdb.execute("catch syscall getrandom", to_string=True)
        self.randomness, self.asked = gdb.breakpoints()[-1], {}
        self.randomness.silent = True

    def break_on_lines(self, source):
        symtab = None
        # Any line with code names the file's symbol table; gdb 13 moves on to
        # the next such line by itself, gdb 16 does not.
        for line in range(1, len(source.read_text(encoding="utf-8").splitlines()) + 1):
            try:
                symtab = gdb.decode_line(f"{source}:{line}")[1][0].symtab
                break
            except gdb.error:
                continue
        if symtab is None:
            raise RuntimeError(f"{source} has no code that gdb can find")
        lines, entries, ends = set(), set(), {}
        for entry in symtab.linetable():
            block = gdb.block_for_pc(entry.pc)
            while block is not None and block.function is None:
                block = block.superblock
            if block is None or entry.line < 1:
                continue
            # Static initialisers run before main; a class's implicit members
            # are declared on its first line and have no lines of their own.
            name = block.function.name
            if name.startswith(STARTUP) or self.implicit(block.function):
                continue
            lines.add(entry.line)
            entries.add(block.start)
            if name.startswith("operator()") or "::operator()" in name:
                self.learn_lambda(block)
                ends[block.start] = max(ends.get(block.start, 0), entry.line)
        for start, end in ends.items():
            klass = (self.symbol_at(start) or "").rsplit("::operator()", 1)[0]
            self.lambda_ends[klass] = max(self.lambda_ends.get(klass, 0), end)
        for line in sorted(lines):
            gdb.Breakpoint(f"{source}:{line}", internal=True).silent = True
        for address in entries:
            EntryBreakpoint(self, address)

    def learn_lambda(self, block):
        """Records a lambda's closure type under the name the linker gives its class."""
        for symbol in block:
            if symbol.is_argument and symbol.name in ("this", "__closure"):
                name = self.symbol_at(block.start)
                if name and "::operator()" in name:
                    klass = name[: name.rindex("::operator()")]
                    self.lambdas[klass] = symbol.type.target().unqualified()
                    # g++ gives the call operator no line of its own; its code has one.
                    self.lambda_lines[klass] = gdb.find_pc_line(block.start).line

    def symbol_at(self, address):
        """The linker's (demangled) name of what holds address, with its offset."""
        if address not in self.symbols:
            text = gdb.execute(f"info symbol {address:#x}", to_string=True).strip()
            match = re.match(r"(.*?)(?: \+ (\d+))? in section (\S+)", text)
            self.symbols[address] = (tidy(match.group(1)), int(match.group(2) or 0),
                                     match.group(3)) if match else None
        found = self.symbols[address]
        return found[0] if found else None

    # -- events
    def on_stop(self, event):
        self.last_stop = event

    def on_exit(self, event):
        self.exited = True
        if hasattr(event, "exit_code"):
            self.exit_code = event.exit_code

    def new_id(self, kind):
        self.next_id[kind] += 1
        return f"{kind}{self.next_id[kind]}"

    # -- running, one thread at a time, so that two runs give one trace
    def resume(self, thread):
        """Runs thread alone to its next stop: (what stopped it, the thread stopped)."""
        thread.switch()
        self.last_stop = None
        several = len(gdb.selected_inferior().threads()) > 1
        done = threading.Event()
        threading.Thread(target=self.watchdog, args=(thread.ptid, several, done),
                         daemon=True).start()
        try:
            while True:
                gdb.execute("continue", to_string=True)
                if not self.fill_random():
                    break
        except gdb.error:
            pass
        finally:
            done.set()
        if self.exited or gdb.selected_inferior().pid == 0:
            return ("exit", None)
        try:
            stopped = gdb.selected_thread()
            stopped.num
        except (SystemError, AttributeError):
            return ("gone", None)
        event = self.last_stop
        if isinstance(event, gdb.SignalEvent):
            return ("blocked" if event.stop_signal == "SIGURG" else "signal", stopped)
        if isinstance(event, gdb.BreakpointEvent):
            return ("line", stopped)
        return ("gone", None) if not thread.is_valid() else ("other", stopped)

    def fill_random(self):
        """At getrandom's catchpoint: notes the buffer as the call enters, fills it with
        fixed bytes as it returns. Whether the stop was there."""
        event = self.last_stop
        if not (isinstance(event, gdb.BreakpointEvent) and self.randomness in event.breakpoints):
            return False
        num = gdb.selected_thread().num
        if num not in self.asked:
            for buffer, length in (("$rdi", "$rsi"), ("$x0", "$x1")):
                try:
                    self.asked[num] = (int(gdb.parse_and_eval(buffer)),
                                       int(gdb.parse_and_eval(length)))
                    break
                except gdb.error:
                    continue
        else:
            buffer, length = self.asked.pop(num)
            if 0 < length <= 1 << 16:
                gdb.selected_inferior().write_memory(buffer, (bytes(range(256)) * 256)[:length])
        self.last_stop = None
        return True

    def watchdog(self, ptid, several, done):
        """Stops the running thread, with SIGURG, once it has slept in the kernel a while
        and another thread could run instead, or once the run is out of time."""
        pid, lwp, _ = ptid
        asleep = 0
        while not done.wait(POLL):
            if time.monotonic() >= self.deadline:
                break
            if several:
                try:
                    stat = Path(f"/proc/{pid}/task/{lwp}/stat").read_text()
                except OSError:
                    return
                # The state follows the command's closing parenthesis.
                asleep = asleep + 1 if stat[stat.rindex(")") + 2] in "SD" else 0
                if asleep >= BLOCKED_LOOKS:
                    break
        tgkill = {"x86_64": 234, "aarch64": 131}.get(os.uname().machine)
        if tgkill and not done.is_set():
            ctypes.CDLL(None).syscall(tgkill, pid, lwp, 23)  # SIGURG

    def run(self):
        """Runs the threads one at a time: the current one until it blocks or ends,
        a new one first up to its first line. A thread stopped at a line while
        another ran is recorded when its turn comes."""
        current = gdb.selected_thread()
        known, waiting, blocked = {current.num}, set(), set()
        self.deadline = time.monotonic() + self.timeout
        while self.cut is None:
            if time.monotonic() >= self.deadline:
                self.cut = ("timeout", self.timeout)
                break
            threads = {t.num: t for t in gdb.selected_inferior().threads()}
            if not threads:
                break
            new = [n for n in sorted(threads) if n not in known]
            if new:
                known.add(new[0])
                if new[0] not in waiting:
                    outcome, where = self.resume(threads[new[0]])
                    if outcome == "exit":
                        break
                    if outcome == "line":
                        waiting.add(where.num)
                    elif outcome == "blocked":
                        blocked.add(new[0])
                continue
            if current is None or not current.is_valid() or current.num in blocked:
                ready = [n for n in sorted(threads) if n not in blocked]
                if not ready:           # all waiting on each other, or on time
                    blocked.clear()
                    ready = sorted(threads)
                current = threads[ready[0]]
            if current.num in waiting:
                waiting.discard(current.num)
                current.switch()
                self.record()
                blocked.clear()
            outcome, where = self.resume(current)
            if outcome == "exit":
                break
            created = {t.num for t in gdb.selected_inferior().threads()} - known
            if outcome == "line" and where.num == current.num and not created:
                self.record()
                blocked.clear()
            elif outcome == "line":
                waiting.add(where.num)
            elif outcome == "blocked":
                blocked.add(current.num)
            elif outcome == "signal":
                self.record(signal=True)
            elif outcome == "gone":
                current = None
        return self.steps

    def end(self):
        """How the run ended, as its own record: the program is over, or stopped here."""
        end = {"how": None, "steps": len(self.steps)}
        if self.cut is not None:
            where = self.where_now()
            limit, value = self.cut
            end.update(how="cut short", limit=limit, value=value, at=where)
            try:
                gdb.execute("kill", to_string=True)
            except gdb.error:
                pass
        elif self.exit_code is not None and self.signal is None:
            end.update(how="exited", status=self.exit_code)
        elif self.signal is not None:
            name, at, thrown = self.signal
            end.update(how="signal", signal=name, at=at)
            if thrown is not None:
                end.update(how="exception", exception=thrown)
        else:
            end.update(how="exited", status=self.exit_code or 0)
        end["stdout"] = read_text(self.output_path)
        end["stderr"] = read_text(self.error_path)
        return end

    def where_now(self):
        """The innermost program frame of the thread stopped now, as file, line and function,
        and the library function it called ("in"), as a library box is named."""
        try:
            thread = gdb.selected_thread()
            frame = gdb.newest_frame()
        except gdb.error:
            return None
        innermost = None
        while frame is not None:
            sal = frame.find_sal()
            if sal.symtab and Path(sal.symtab.fullname()).parent in self.dirs:
                name = self.function_name(frame, whole=True)
                if name.startswith(STARTUP):
                    name = "static initializer"
                elif self.in_program(frame):
                    name = self.function_name(frame)
                else:
                    innermost = frame.name() or innermost
                    frame = frame.older()
                    continue
                return {"thread": thread.num, "file": shown_path(Path(sal.symtab.fullname())),
                        "line": sal.line, "function": name,
                        "in": short_name(innermost) if innermost else None}
            innermost = frame.name() or innermost
            frame = frame.older()
        return {"thread": thread.num, "file": None, "line": None, "function": None,
                "in": short_name(innermost)}

    def uncaught(self, num):
        """The exception that std::terminate was called for on thread num: its type and what()."""
        names = []
        frame = gdb.newest_frame()
        while frame is not None:
            names.append(frame.name() or "")
            frame = frame.older()
        # libc++abi's own frames have no names, but __cxa_throw's.
        if num not in self.thrown or not any("terminate" in n or n.startswith("__cxa_")
                                             for n in names):
            return None
        address, type_name = self.thrown[num]
        what = None
        # The library has no debug types, so what() is called through the object's
        # vtable, and only where that slot is named what(): a std::exception.
        try:
            vtable = int(object_at(address, gdb.lookup_type("long")))
            slot = int(object_at(vtable + 2 * 8, gdb.lookup_type("long")))
            if (self.symbol_at(slot) or "").endswith("::what() const"):
                what = gdb.parse_and_eval(
                    f"((const char *(*)(void *)) {slot:#x})((void *) {address:#x})").string()
        except (gdb.error, gdb.MemoryError, RuntimeError, UnicodeDecodeError):
            pass
        return {"type": type_name, "what": what}

    # -- one step
    def record(self, signal=False):
        """Records the state as the selected thread, stopped at a line, sees it."""
        thread = gdb.selected_thread()
        if not signal and not self.in_program(gdb.newest_frame()):
            return
        if not signal and len(self.steps) >= self.max_steps:
            self.cut = ("max-steps", self.max_steps)
            return
        frames, closures = [], {}
        stop = self.last_stop
        for other in sorted(gdb.selected_inferior().threads(), key=lambda t: t.num):
            other.switch()
            frames += self.thread_frames(other.num)
        thread.switch()
        live = {f["id"]: f for f in frames if f["kind"] == "program"}
        for frame in live.values():
            seen = self.seen.setdefault(frame["id"], {})
            for local in frame["locals"]:
                if local["address"]:
                    seen[(local["name"], local["address"])] = {
                        "name": local["name"], "address": local["address"], "size": local["size"]}
        for fid in list(self.live):
            if fid not in live:
                # A returned frame keeps every local it had, a loop's own included,
                # whose scope had ended before the frame returned.
                self.gone[fid] = dict(self.live[fid], locals=list(self.seen.pop(fid, {}).values()))
        self.live = live
        self.frames = frames
        self.placed = {}
        for frame in frames:
            for local in frame.get("locals", []):
                local.update(self.follow(local.pop("_value"), ("local", frame["id"], local["name"]),
                                         frame, local, closures, local.pop("_line", 0)))
        self.refresh_blocks()
        program = next((f for f in frames if f["kind"] == "program" and f["thread"] == thread.num),
                       None)
        program = program or {"_file": None, "line": None, "function": None}
        step = {"thread": thread.num, "file": program["_file"], "line": program["line"],
                "function": program["function"],
                "frames": [{k: v for k, v in f.items() if not k.startswith("_")} for f in frames],
                "gone": [self.gone_entry(g) for g in self.gone.values()
                         if g["id"] in self.wanted_gone(frames, closures)],
                "returned": self.returned_counts(),
                "closures": list(closures.values()),
                "heap": [{k: v for k, v in b.items() if not k.startswith("_")}
                         for b in self.blocks.values()],
                "output": self.new_output()}
        self.previous = {f["id"] for f in frames}
        if signal:
            step["signal"] = stop.stop_signal
            at = self.where_now()
            if at["function"] == "static initializer":   # before main: no program frame
                step.update(file=at["file"], line=at["line"], function=at["function"])
            self.signal = (stop.stop_signal, at, self.uncaught(thread.num)
                           if stop.stop_signal == "SIGABRT" else None)
        text = json.dumps(step, ensure_ascii=False)
        # A local's own address is named by the local; a frame's ends are named by the
        # frame when normalized, so they are not looked up.
        for frame in step["frames"]:
            for local in frame.get("locals", []):
                if local.get("address"):
                    self.placed.setdefault(int(local["address"], 16), {
                        "where": "frame", "frame": frame["id"], "local": local["name"],
                        "offset": 0})
        inner = [{k: v for k, v in f.items() if k not in ("low", "high")} for f in step["frames"]]
        step["_names"] = {h: self.label(int(h, 16)) for h in sorted(set(HEX.findall(
            json.dumps({k: inner if k == "frames" else v for k, v in step.items()
                        if k != "output"}))))}
        step["_names"].update({d: self.label(int(d)) for d in sorted(set(DECIMAL.findall(text)))
                               if self.mapping(int(d))})
        self.steps.append(step)

    def thread_frames(self, num):
        out, box = [], None
        frame = gdb.newest_frame()
        while frame is not None:
            older = frame.older()
            low = int(frame.read_register("sp"))
            high = int(older.read_register("sp")) if older is not None else self.top(frame, low)
            sal = frame.find_sal()
            if self.in_program(frame):
                box, name = None, self.function_name(frame)
                key = (num, high, name)
                fid = self.ids.get(key) or self.ids.setdefault(key, self.new_id("f"))
                out.append({"id": fid, "thread": num, "kind": "program", "function": name,
                            "line": sal.line, "_file": shown_path(Path(sal.symtab.fullname())),
                            "low": hex(low), "high": hex(high),
                            "locals": self.frame_locals(frame, sal.line)})
            elif box is None:
                box = {"id": None, "thread": num, "kind": "library", "_inner": frame.name(),
                       "function": frame.name(), "low": hex(low), "high": hex(high)}
                out.append(box)
            else:
                box["function"], box["high"] = frame.name(), hex(high)
            frame = older
        # A box is named by the function the program called, or, below the
        # program, by the one that called the program.
        for index, box in enumerate(out):
            if box["kind"] == "library":
                below = any(f["kind"] == "program" for f in out[index + 1:])
                box["function"] = short_name(box["function"] if below else box["_inner"])
        for box in (f for f in out if f["kind"] == "library"):
            key = (num, box["high"], box["function"])
            box["id"] = self.ids.get(key) or self.ids.setdefault(key, self.new_id("f"))
        return out

    def top(self, frame, low):
        """The upper end of an outermost frame (main's, as gdb stops there): where its
        caller's stack begins, its CFA, which gdb calls "frame at"."""
        key = (gdb.selected_thread().num, low, frame.name())
        if key not in self.tops:
            match = re.search(r"frame at (0x[0-9a-f]+)", gdb.execute("info frame", to_string=True)
                              if frame == gdb.selected_frame() else "")
            if match is None:
                frame.select()
                match = re.search(r"frame at (0x[0-9a-f]+)", gdb.execute("info frame",
                                                                          to_string=True))
                gdb.newest_frame().select()
            self.tops[key] = int(match.group(1), 16) if match else low
        return self.tops[key]

    def implicit(self, function):
        path = Path(function.symtab.fullname())
        if path not in self.text:
            self.text[path] = path.read_text(encoding="utf-8", errors="replace").splitlines()
        lines = self.text[path]
        return 0 < function.line <= len(lines) and \
            re.match(r"\s*(struct|class)\b", lines[function.line - 1]) is not None

    def in_program(self, frame):
        """A frame of the program's own code, not one the compiler wrote for it:
        static initialisers, and a closure's copy and destruction."""
        sal = frame.find_sal()
        if not sal.symtab:
            return False
        function = frame.function()
        key = (sal.symtab.fullname(), function.name if function else None,
               function.line if function else None)
        if key not in self.programs:
            name = self.function_name(frame, whole=True) if Path(key[0]).parent in self.dirs \
                else None
            self.programs[key] = name is not None and \
                not name.startswith(STARTUP) and not self.implicit(function) and not any(
                    name.startswith(klass + "::") and not name.startswith(klass + "::operator()")
                    for klass in self.lambdas)
        return self.programs[key]

    def function_name(self, frame, whole=False):
        """The function's name as the linker spells it, without its parameters:
        a lambda's is its class's, closureEscape()::{lambda()#1}::operator()."""
        block = frame.block()
        while block.function is None:
            block = block.superblock
        name = self.symbol_at(block.start) or frame.name() or "??"
        name = re.sub(r"\((?:[^()]|\([^()]*\))*\)( const)?$", "", name)
        if "::operator()" not in name and not whole:
            name = short_name(name)     # a template's arguments and return type left out
        return name

    def frame_locals(self, frame, line):
        out, seen = [], set()
        block = frame.block()
        # gcc mirrors a lambda's captures as locals of line 0; the closure's members
        # show them, for every compiler alike. clang's structured bindings are of
        # line 0 too, and stay.
        in_closure = "::operator()" in self.function_name(frame, whole=True)
        while block is not None and not block.is_static and not block.is_global:
            inner, out = out, []
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument) or symbol.name in seen or \
                        (symbol.line == 0 and not symbol.is_argument and in_closure):
                    continue
                seen.add(symbol.name)
                try:
                    value = symbol.value(frame)
                except gdb.error:
                    continue
                # A local whose declaration has not run yet holds whatever was there before.
                ready = symbol.is_argument or symbol.line < line
                name = "this" if symbol.name == "__closure" else symbol.name
                address = None if is_ref(value.type) or value.address is None \
                    else hex(int(value.address))
                out.append({"name": name, "type": str(value.type), "address": address,
                            "size": value.type.sizeof, "value": text_of(value) if ready else None,
                            "_value": value if ready or is_function(value.type) else None,
                            "_line": symbol.line})
            out += inner
            if block.function is not None:
                break
            block = block.superblock
        return out

    # -- what values hold
    def follow(self, value, key, frame, local, closures, line=0):
        """Finds the closures and heap blocks a local leads to; returns the local's arrow."""
        if value is None:
            return {}
        base = value.referenced_value() if is_ref(value.type) else value
        kind = base.type.strip_typedefs()
        if is_ref(value.type) or kind.code == gdb.TYPE_CODE_PTR:
            target = self.pointer_of(value)
        else:
            target = self.smart_pointer(base)
        arrow = {"points_to": self.where_remembered(key, target, frame["id"])} if target else {}
        if target and is_ref(value.type) and arrow["points_to"].get("frame") == frame["id"]:
            # A reference into its own frame (a structured binding into the object it
            # hides) names that memory, for what points there once the frame returns.
            self.seen.setdefault(frame["id"], {})[(local["name"], hex(target))] = {
                "name": local["name"], "address": hex(target), "size": base.type.sizeof}
        if local["name"] == "this" and kind.code == gdb.TYPE_CODE_PTR:
            # The running call operator names its own class.
            own = frame["function"].rsplit("::operator()", 1)[0]
            klass = own if own in self.lambdas else self.lambda_class(kind.target())
            if klass:
                self.add_closure(closures, klass, base.dereference(), None, frame["id"],
                                 running=frame["id"])
        elif self.lambda_class(kind):     # a closure kept as its own type
            klass = self.lambda_class(kind, line)
            if line <= self.lambda_lines.get(klass, 0) <= frame["line"] <= \
                    self.lambda_ends.get(klass, 0):
                # Still on the lambda's own lines: g++ stops at its closing line
                # before the closure is made.
                local["value"] = None
            else:
                local["value"] = f"closure {klass}"
                self.add_closure(closures, klass, base, None, frame["id"])
        elif is_function(kind):
            found = self.function_target(base)
            # Its fields are the library's own; the closure is shown on its own.
            if local["value"] is not None:
                local["value"] = f"std::function holding {found[0]}" if found else "std::function"
            if found:
                self.add_closure(closures, found[0], found[1], f"{frame['id']}.{local['name']}",
                                 frame["id"])
        elif local["value"] is not None:
            for path, inner in elements(base, local["name"]):
                self.kept(inner, f"{frame['id']}.{path}", frame, closures)
        return arrow

    def kept(self, value, holder, frame, closures):
        """A closure, or a std::function's, kept inside a container or a struct."""
        kind = value.type.strip_typedefs()
        klass = self.lambda_class(kind)
        if klass:
            self.add_closure(closures, klass, value, holder, frame["id"])
        elif is_function(kind):
            found = self.function_target(value)
            if found:
                self.add_closure(closures, found[0], found[1], holder, frame["id"])

    def lambda_class(self, type_, line=0):
        """The class of a closure type. Twins of one shape compare equal as types, and gdb
        names them all struct {...}: of those, the one written on the line of the variable
        that keeps it, or the nearest after it, is taken."""
        type_ = type_.unqualified().strip_typedefs()
        if type_.code != gdb.TYPE_CODE_STRUCT:
            return None
        alike = [klass for klass, known in self.lambdas.items()
                 if known.strip_typedefs() == type_]
        if len(alike) > 1 and line:
            after = [k for k in alike if self.lambda_lines.get(k, 0) >= line]
            alike = sorted(after or alike, key=lambda k: abs(self.lambda_lines.get(k, 0) - line))
        return alike[0] if alike else None

    def pointer_of(self, value):
        try:
            if is_ref(value.type):
                return int(value.referenced_value().address)
            return int(value)
        except gdb.error:
            return None

    def function_target(self, function):
        """(class, closure value) of the lambda a std::function holds, for libstdc++ and libc++."""
        try:
            if has_field(function, "_M_manager"):
                name = self.symbol_at(int(function["_M_manager"]))
                if not name or "_Function_handler<" not in name:
                    return None
                klass = template_args(name[name.index("_Function_handler<"):])[1]
                type_ = self.lambdas.get(klass)
                if type_ is None:
                    return None
                storage = function["_M_functor"]
                if stored_inline(type_):
                    return klass, storage.address.cast(type_.pointer()).dereference()
                return klass, storage["_M_unused"]["_M_object"].cast(type_.pointer()).dereference()
            inner = function["__f_"]["__f_"]   # libc++: __value_func's __base pointer
            if int(inner) == 0:
                return None
            vtable = int(inner.cast(gdb.lookup_type("long").pointer()).dereference())
            name = self.symbol_at(vtable)
            if not name or "__func<" not in name:
                return None
            klass = template_args(name[name.index("__func<"):])[0]
            type_ = self.lambdas.get(klass)
            if type_ is None:
                return None
            try:
                held = find_subobject(inner.cast(inner.dynamic_type).dereference(), type_)
            except gdb.error:
                held = None
            if held is None:
                # __func is its vtable pointer, then the closure (with the allocator,
                # which is empty): the closure follows the pointer, at its alignment.
                align = max(getattr(type_, "alignof", 8), 1)
                offset = (8 + align - 1) // align * align
                held = object_at(int(inner) + offset, type_)
            return klass, held
        except (gdb.error, gdb.MemoryError, ValueError, IndexError):
            return None     # not set yet, or not a layout this knows

    def add_closure(self, closures, klass, value, held_by, found_in, running=None):
        """found_in: the frame whose local led to the closure."""
        address = int(value.address)
        key = (address, klass)
        cid = self.closure_ids.get(key) or self.closure_ids.setdefault(key, self.new_id("c"))
        entry = closures.get(cid)
        if entry is None:
            at = self.where(address, found_in)
            self.placed.setdefault(address, at)
            members = []
            for field in value.type.strip_typedefs().fields():
                if field.is_base_class or not field.name:
                    continue
                name = "this" if field.name == "__this" else re.sub(r"^__", "", field.name)
                member = value[field]
                record = {"name": name, "type": str(field.type)}
                target = self.pointer_of(member) if is_ref(field.type) or \
                    field.type.strip_typedefs().code == gdb.TYPE_CODE_PTR else self.smart_pointer(member)
                if target:
                    record.update(address=hex(target),
                                  points_to=self.where_remembered((cid, name), target,
                                                                  at.get("frame")))
                else:
                    record["value"] = text_of(member)
                members.append(record)
            entry = closures[cid] = {"id": cid, "class": klass, "address": hex(address),
                                     "size": value.type.sizeof, "held_by": held_by,
                                     "running_in": running, "at": at,
                                     "members": members}
        entry["held_by"] = entry["held_by"] or held_by
        entry["running_in"] = entry["running_in"] or running
        # A std::function that keeps its closure on the heap allocated it alone.
        if held_by and entry["at"]["where"] == "heap" and entry["at"]["block"] is None:
            self.add_block(address, value.type.sizeof, klass, None)
            entry["at"] = self.placed[address] = self.where(address)

    def smart_pointer(self, value):
        """The object a shared_ptr or unique_ptr points to, its block noted; else None."""
        name = str(value.type.unqualified().strip_typedefs())
        if not re.match(r"std::(__1::)?(shared_ptr|unique_ptr)<", name):
            return None
        pointers = list(pointer_fields(value))
        if not pointers or int(pointers[0]) == 0:
            return None
        target = int(pointers[0])
        object_type = pointers[0].type.strip_typedefs().target().unqualified().strip_typedefs()
        if "unique_ptr" in name or len(pointers) < 2 or int(pointers[1]) == 0:
            self.add_block(target, object_type.sizeof, str(object_type), (target, object_type))
            return target
        control = int(pointers[1])
        control_type = pointers[1].type.target()
        # The control block's class, as its vtable is named: make_shared puts
        # the object inside it, one allocation.
        vtable = self.symbol_at(int(object_at(control, gdb.lookup_type("long")))) or ""
        if re.search(r"inplace|emplace", vtable) and 0 < target - control < 256:
            self.add_block(control, target - control + object_type.sizeof, str(object_type),
                           (target, object_type), (control, control_type))
        else:
            self.add_block(target, object_type.sizeof, str(object_type), (target, object_type))
            self.add_block(control, control_type.sizeof, "shared_ptr control block", None,
                           (control, control_type))
        return target

    def add_block(self, address, size, holds, contents, control=None):
        block = self.blocks.get(address)
        if block is not None and block["state"] == "freed":
            # The memory was given out again; the freed block stays, for what still points to it.
            self.blocks[(address, block["id"])] = block
            block = None
        if block is None:
            block = self.blocks[address] = {"id": self.new_id("h"), "address": hex(address),
                                            "size": size, "holds": holds, "value": None,
                                            "state": "live"}
        block["_contents"], block["_control"] = contents, control

    def refresh_blocks(self):
        live = [b for b in self.blocks.values() if b["state"] == "live"]
        for block in self.blocks.values():
            if block["state"] != "live":
                # What its memory holds now, read as what it held, beside the last value
                # it had while live; and the live blocks that took its memory since.
                if block.get("_contents"):
                    block["now"] = text_of(object_at(*block["_contents"]))
                start = int(block["address"], 16)
                block["reused_by"] = [b["id"] for b in live if int(b["address"], 16) <
                                      start + block["size"] and start < int(b["address"], 16)
                                      + b["size"]]
                continue
            if block.get("_contents"):
                block["value"] = text_of(object_at(*block["_contents"]))
            if block.get("_control"):
                counts = object_at(*block["_control"])
                for field, extra in (("_M_use_count", 0), ("__shared_owners_", 1)):
                    if has_field(counts, field):
                        block["use_count"] = int(counts[field]) + extra

    def freed(self, address):
        block = self.blocks.get(address)
        if block is not None and block["state"] == "live":
            block["state"] = "freed"

    # -- where an address falls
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

    def new_output(self):
        """What the program wrote since the step before, a character cut in two kept for later."""
        try:
            with open(self.output_path, "rb") as out:
                out.seek(self.output_at)
                data = out.read()
        except OSError:
            return ""
        self.output_at += len(data)
        return self.decoder.decode(data)

    def gone_entry(self, frame):
        occupied = [f["id"] for f in self.frames if f["thread"] == frame["thread"] and
                    int(f["low"], 16) < int(frame["high"], 16) and
                    int(frame["low"], 16) < int(f["high"], 16)]
        return {"id": frame["id"], "thread": frame["thread"], "function": frame["function"],
                "low": frame["low"], "high": frame["high"], "occupied_by": occupied}


def read_text(path):
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""


ELEMENTS = 16      # of a container, looked into for closures


def elements(value, path, depth=0):
    """(path, value) of what a std::vector, std::array, std::optional, std::map or a struct of
    the program holds, each library's layout, as far as a closure might be kept: up to
    ELEMENTS of each, four levels deep."""
    if depth > 3:
        return
    type_ = value.type.strip_typedefs()
    if type_.code != gdb.TYPE_CODE_STRUCT:
        return
    name = str(type_.unqualified())
    try:
        if re.match(r"std::(__1::)?vector<", name):
            begin, end = (value["_M_impl"]["_M_start"], value["_M_impl"]["_M_finish"]) \
                if has_field(value, "_M_impl") else (value["__begin_"], value["__end_"])
            count = min(int(end - begin), ELEMENTS)
            inner = [(f"{path}[{i}]", (begin + i).dereference()) for i in range(count)]
        elif re.match(r"std::(__1::)?array<", name):
            items = value["_M_elems"] if has_field(value, "_M_elems") else value["__elems_"]
            low, high = items.type.strip_typedefs().range()
            inner = [(f"{path}[{i}]", items[i]) for i in range(low, min(high + 1, ELEMENTS))]
        elif re.match(r"std::(__1::)?optional<", name):
            if has_field(value, "_M_payload"):
                payload = value["_M_payload"]   # _Optional_payload_base: a union and a flag
                inner = [(f"{path}.value()", payload["_M_payload"]["_M_value"])] \
                    if bool(payload["_M_engaged"]) else []
            else:
                inner = [(f"{path}.value()", value["__val_"])] if bool(value["__engaged_"]) else []
        elif re.match(r"std::(__1::)?map<", name):
            inner = list(map_values(value, path))
        elif name.startswith("std::") or name.startswith("__gnu_cxx::"):
            return
        else:
            inner = [(f"{path}.{f.name}", value[f]) for f in type_.fields()
                     if hasattr(f, "bitpos") and f.name and not f.is_base_class]
    except (gdb.error, gdb.MemoryError, RuntimeError, ValueError):
        return
    for inner_path, item in inner:
        yield inner_path, item
        yield from elements(item, inner_path, depth + 1)


def map_values(value, path):
    """A std::map's values, walking its tree: libstdc++'s _Rb_tree, libc++'s __tree."""
    if has_field(value, "_M_t"):
        tree = value["_M_t"]
        node_type = gdb.lookup_type(str(tree.type.strip_typedefs()) + "::_Link_type")
        root = tree["_M_impl"]["_M_header"]["_M_parent"]

        def pair_of(node):
            full = node.cast(node_type).dereference()
            return full["_M_storage"].address.cast(
                full.type.strip_typedefs().template_argument(0).pointer()).dereference()
        left, right = "_M_left", "_M_right"
    else:
        tree = value["__tree_"]
        ends = tree["__pair1_"]
        node_type = ends.type.strip_typedefs().template_argument(1).template_argument(0).pointer()
        root = ends["__value_"]["__left_"]

        def pair_of(node):
            return node.cast(node_type).dereference()["__value_"]["__cc"]
        left, right = "__left_", "__right_"
    stack, seen = [root], 0
    while stack and seen < ELEMENTS:
        node = stack.pop()
        if int(node) == 0:
            continue
        pair = pair_of(node)
        seen += 1
        # A key gdb prints as a structure (libc++'s strings have no printer) is
        # named by its place in the tree's walk.
        key = text_of(pair["first"])
        yield f"{path}[{key if not key.startswith('{') else f'#{seen}'}]", pair["second"]
        stack += [node[right], node[left]]


def is_ref(type_):
    """A reference of either kind: T&, T&&, and g++'s structured bindings, which are T&&."""
    return type_.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


def object_at(address, type_):
    return gdb.Value(address).cast(type_.pointer()).dereference()


def is_function(type_):
    return bool(re.match(r"(const )?std::(__1::)?function<", str(type_.strip_typedefs())))


def has_field(value, name):
    try:
        value[name]
        return True
    except gdb.error:
        return False


def text_of(value):
    try:
        text = str(value)
    except (gdb.error, gdb.MemoryError, RuntimeError) as error:
        text = f"<{error}>"
    text = re.sub(r"\s+", " ", text)
    return text if len(text) <= VALUE_CHARS else text[:VALUE_CHARS] + "..."


def pointer_fields(value):
    """The data pointers inside value, depth first, bases first."""
    type_ = value.type.strip_typedefs()
    if type_.code == gdb.TYPE_CODE_PTR and type_.target().code != gdb.TYPE_CODE_FUNC:
        yield value
    elif type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        for field in type_.fields():
            if hasattr(field, "bitpos") and (field.is_base_class or field.name):
                yield from pointer_fields(value[field])


def find_subobject(value, type_):
    if value.type.unqualified().strip_typedefs() == type_.strip_typedefs():
        return value
    if value.type.strip_typedefs().code == gdb.TYPE_CODE_STRUCT:
        for field in value.type.strip_typedefs().fields():
            if hasattr(field, "bitpos") and (field.is_base_class or field.name):
                found = find_subobject(value[field], type_)
                if found is not None:
                    return found
    return None


def stored_inline(type_):
    """libstdc++ keeps a closure inside the std::function when it is small and trivially copyable."""
    return type_.sizeof <= 16 and trivially_copyable(type_)


def trivially_copyable(type_):
    type_ = type_.strip_typedefs()
    if type_.code in (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF,
                      gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT,
                      gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR):
        return True
    if type_.code == gdb.TYPE_CODE_ARRAY:
        return trivially_copyable(type_.target())
    if type_.code != gdb.TYPE_CODE_STRUCT:
        return False
    # The standard's classes that own something are not; the library gives no
    # flag for it, so a name from std counts as owning.
    if type_.name and type_.name.startswith("std::") and not re.match(
            r"std::(array|basic_string_view|span)<", type_.name):
        return False
    return all(trivially_copyable(f.type) for f in type_.fields() if hasattr(f, "bitpos"))


if gdb is not None:
    class ThrowBreakpoint(gdb.Breakpoint):
        """__cxa_throw(object, type_info, destructor): the exception a thread threw last,
        for std::terminate to name; the program never stops here."""

        def __init__(self, recorder):
            super().__init__("__cxa_throw", internal=True)
            self.recorder = recorder

        def stop(self):
            for first, second in (("$rdi", "$rsi"), ("$x0", "$x1")):
                try:
                    address = int(gdb.parse_and_eval(first))
                    tinfo = int(gdb.parse_and_eval(second))
                except gdb.error:
                    continue
                name = self.recorder.symbol_at(tinfo) or ""
                name = re.sub(r"@.*$", "", name)   # the symbol's version, @GLIBCXX_3.4
                type_name = name[len("typeinfo for "):] if name.startswith("typeinfo for ") \
                    else name or None
                self.recorder.thrown[gdb.selected_thread().num] = (address, type_name)
                break
            return False

    class EntryBreakpoint(gdb.Breakpoint):
        """At a program function's first instruction: a new call, so a new frame id."""

        def __init__(self, recorder, address):
            super().__init__(f"*{address:#x}", internal=True)
            self.recorder = recorder

        def stop(self):
            frame = gdb.newest_frame()
            older = frame.older()
            if older is not None:
                high = int(older.read_register("sp"))
                key = (gdb.selected_thread().num, high, self.recorder.function_name(frame))
                self.recorder.ids.pop(key, None)
            return False

    class FreeBreakpoint(gdb.Breakpoint):
        """free(): a block the trace follows is marked freed; the program never stops here."""

        def __init__(self, recorder):
            super().__init__("free", internal=True)
            self.recorder = recorder

        def stop(self):
            for register in ("$rdi", "$x0"):
                try:
                    self.recorder.freed(int(gdb.parse_and_eval(register)))
                    break
                except gdb.error:
                    continue
            return False


def gdb_main():
    config = json.loads(Path(os.environ["TRACE_CONFIG"]).read_text(encoding="utf-8"))
    gdb.execute("unset environment TRACE_CONFIG")
    recorder = Recorder(config)
    recorder.start()
    steps = recorder.run()
    result = {"steps": steps, "end": recorder.end()}
    Path(config["result"]).write_text(json.dumps(result, ensure_ascii=False), encoding="utf-8")


# ----------------------------------------------------------- outside gdb

class TraceError(Exception):
    """The program could not be traced: it does not build, or gdb could not run it."""


FLAGS = ["-std=c++20", "-g", "-O0", "-pthread"]


def compiler_info(command):
    words = shlex.split(command)
    try:
        text = subprocess.run(words + ["--version"], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, IndexError, subprocess.CalledProcessError) as error:
        raise TraceError(f"cannot run the compiler {command!r}: {error}") from None
    first = text.splitlines()[0]
    ident = "clang" if "clang" in first else "gcc"
    version = re.search(r"(\d+\.\d+\.\d+)", first)
    return {"command": command, "id": ident, "version": version.group(1) if version else "",
            "library": "libc++" if "-stdlib=libc++" in words else "libstdc++"}


@functools.lru_cache(maxsize=None)
def shown_path(path):
    try:
        return str(path.resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def program_name(sources):
    if len(sources) == 1:
        return sources[0].stem
    return "closure_escape" if sources[0].resolve().parent == ROOT / "escape" else \
        sources[0].resolve().parent.name


def trace(sources, compiler="g++", normalized=False, **limits):
    """Builds sources with compiler and records their run under gdb, raw or normalized."""
    recorded = record(sources, compiler, **limits)
    return normalize(recorded) if normalized else strip_names(recorded)


def record(sources, compiler, stdin=None, max_steps=MAX_STEPS, timeout=TIMEOUT):
    """The raw trace, each step with the names its addresses normalize to."""
    sources = [Path(s).resolve() for s in sources]
    for source in sources:
        if not source.is_file():
            raise TraceError(f"no such file: {source}")
    if stdin is not None and not Path(stdin).is_file():
        raise TraceError(f"no such file for the program's input: {stdin}")
    if shutil.which("gdb") is None:
        raise TraceError("needs gdb 13 or later (apt-get install gdb)")
    info = compiler_info(compiler)
    with tempfile.TemporaryDirectory(prefix="trace-") as scratch:
        scratch = Path(scratch)
        program = scratch / "program"
        includes = sorted({f"-I{s.parent}" for s in sources})
        build = shlex.split(compiler) + [*FLAGS, *includes, *map(str, sources), "-o", str(program)]
        built = subprocess.run(build, capture_output=True, text=True)
        if built.returncode != 0:
            raise TraceError(f"the program does not build; {shlex.join(build)} said:\n"
                             f"{built.stderr.rstrip()}")
        config = {"sources": list(map(str, sources)), "stdin": str(Path(stdin).resolve())
                  if stdin else None, "output": str(scratch / "stdout"),
                  "stderr": str(scratch / "stderr"), "result": str(scratch / "steps.json"),
                  "max_steps": max_steps, "timeout": timeout}
        (scratch / "config.json").write_text(json.dumps(config), encoding="utf-8")
        env = dict(os.environ, TRACE_CONFIG=str(scratch / "config.json"))
        try:
            # gdb itself gets time to start and to write the trace beyond the program's own.
            ran = subprocess.run(["gdb", "-batch", "-nx", "-x", __file__, str(program)],
                                 capture_output=True, text=True, env=env, timeout=timeout + 120)
        except subprocess.TimeoutExpired:
            raise TraceError(f"gdb did not finish within {timeout + 120} s") from None
        result = scratch / "steps.json"
        if not result.exists():
            raise TraceError(f"gdb recorded nothing:\n{ran.stdout[-3000:]}\n{ran.stderr[-3000:]}")
        recorded = json.loads(result.read_text(encoding="utf-8"))
    return {"program": program_name(sources), "sources": [shown_path(s) for s in sources],
            "compiler": info, "steps": recorded["steps"], "end": recorded["end"],
            "normalized": False}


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


def status_of(end):
    """The tracer's own exit status, as --help tells it."""
    if end["how"] == "exited":
        return end["status"]
    if end["how"] == "cut short":
        return CUT_SHORT
    return 128 + SIGNALS.get(end["signal"], 0)


CUT_SHORT, NOT_TRACED = 124, 125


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
        for name, stream in (("standard output", "stdout"), ("standard error", "stderr")):
            text = end[stream]
            lines.append(f"  {name}:" + ("" if text else " (nothing)"))
            lines += [f"    {line}" for line in text.rstrip("\n").split("\n")] if text else []
            if text and not text.endswith("\n"):
                lines[-1] += "  (no newline at the end)"
    return "\n".join(lines)


def views():
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    try:
        import trace_views
    except ImportError as error:
        raise SystemExit(f"trace.py: --html and --svg need lessons/trace_views.py ({error})")
    return trace_views


HELP_END = """\
The program is built with COMPILER {flags} -I (each source's folder), in a
temporary folder, and run under gdb from an empty environment but PATH and LANG.
Its standard input is empty (/dev/null) unless --stdin gives a file; its
standard output and standard error are kept, and the end of the trace shows
them whole, with how the run ended.

The run stops at --max-steps or --timeout, whichever comes first; the trace up
to there is kept, its end says "cut short", with the limit and where the
program was, and the tracer says so on standard error.

Exit status:
  N    the program exited with status N (0 when it ended well)
  124  the run was cut short by --max-steps or --timeout
  125  the program was not traced: a source or the --stdin file is missing, the
       compiler or gdb cannot be run, or the program does not build; nothing is
       written
  128+S  the program was stopped by signal S, 134 (SIGABRT) for an uncaught
       exception, 139 for SIGSEGV
A program may itself exit with 124, 125 or above 128; the end record tells.
"""


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(
        prog="trace.py", description=__doc__.split("\n\n")[0],
        epilog=HELP_END.format(flags=" ".join(FLAGS)),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sources", nargs="+", metavar="SOURCE.cpp",
                        help="the program's sources; one of them has main")
    parser.add_argument("--compiler", default="g++", metavar="COMPILER",
                        help='the compiler command, with any options of its own, as one word: '
                             '"clang++", "clang++ -stdlib=libc++", "g++-11" (default: g++)')
    parser.add_argument("--stdin", metavar="FILE",
                        help="the program's standard input (default: empty)")
    parser.add_argument("--max-steps", type=int, default=MAX_STEPS, metavar="N",
                        help=f"stop after N steps (default: {MAX_STEPS})")
    parser.add_argument("--timeout", type=float, default=TIMEOUT, metavar="SECONDS",
                        help=f"stop the program after SECONDS of running under gdb "
                             f"(default: {TIMEOUT})")
    parser.add_argument("--json", metavar="FILE", help="write the trace as JSON")
    parser.add_argument("--normalized", action="store_true",
                        help="with --json: every address named by what it falls in, so that "
                             "two runs compare equal")
    parser.add_argument("--html", metavar="FILE", help="write a page that steps through the run")
    parser.add_argument("--svg", metavar="DIR", help="write pictures of the key steps")
    args = parser.parse_args(argv)
    if args.max_steps < 1 or args.timeout <= 0:
        parser.error("--max-steps and --timeout must be above 0")
    if (args.html or args.svg) and not args.json:
        views()   # before the run: say at once that it cannot be drawn
    try:
        recorded = record(args.sources, args.compiler, stdin=args.stdin,
                          max_steps=args.max_steps, timeout=args.timeout)
    except TraceError as error:
        print(f"trace.py: {error}", file=sys.stderr)
        return NOT_TRACED
    end = recorded["end"]
    if end["how"] == "exited" and not recorded["steps"]:
        print("trace.py: the program ran no line of its own sources", file=sys.stderr)
    elif end["how"] != "exited":
        print(f"trace.py: the program was {ending(end)}", file=sys.stderr)
    normalized, raw = normalize(recorded), strip_names(recorded)
    if args.json:
        write_whole(args.json, dumps(normalized if args.normalized else raw))
    # The views draw the normalized form, the same from run to run.
    if args.html:
        views().write_html(normalized, args.html)
    if args.svg:
        for lang in ("en", "zh-CN"):
            views().write_svgs(normalized, args.svg, lang)
    if not (args.json or args.html or args.svg):
        print(text_view(raw))
    return status_of(end)


def dumps(trace_):
    """A trace as JSON with one line for each step and for each other field, so that two
    traces compare line by line, a step at a time."""
    def line(value):
        return json.dumps(value, ensure_ascii=False)
    fields = []
    for key, value in trace_.items():
        if key == "steps":
            inner = ",\n".join("  " + line(step) for step in value)
            fields.append(f" {line(key)}: [\n{inner}\n ]" if value else f" {line(key)}: []")
        else:
            fields.append(f" {line(key)}: {line(value)}")
    return "{\n" + ",\n".join(fields) + "\n}\n"


def write_whole(path, text):
    """Writes path at once, so that an interrupted run leaves no file that looks whole."""
    path = Path(path)
    part = path.with_name(path.name + ".part")
    part.write_text(text, encoding="utf-8")
    part.replace(path)


if __name__ == "__main__":
    if gdb is not None:
        gdb_main()
    else:
        sys.exit(main(sys.argv[1:]))
