"""The part that runs inside gdb: it starts the program, stops at each of its lines, runs its
threads one at a time, and records each step (frames, locals, closures, heap, what was written)
and how the run ended. gdb runs lessons/trace.py, which calls gdb_main here."""
import codecs
import ctypes
import json
import os
import re
import shlex
import signal
import threading
import time
from pathlib import Path

try:
    import gdb  # only inside gdb
except ImportError:
    gdb = None

from .names import STARTUP, short_name, shown_path, tidy
from .places import DECIMAL, HEX, Places
from .values import Values, is_function, is_ref, object_at, text_of

# A thread asleep in the kernel (a join, a latch, a sleep) for this many looks,
# one every POLL seconds, counts as blocked, so that another thread runs instead.
POLL = 0.005
BLOCKED_LOOKS = 4
# The limits a learner's program runs under unless told otherwise: a few hundred
# lines run in a few thousand steps at most (fib(12), one statement a line: 2,094).
MAX_STEPS = 10000
TIMEOUT = 60
# The signals gdb stops at and passes on whose own action ends a process
# (SIGINT and SIGTRAP it keeps for itself).
ENDING = {"SIGHUP", "SIGQUIT", "SIGILL", "SIGABRT", "SIGBUS", "SIGFPE", "SIGSEGV", "SIGPIPE",
          "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGSYS", "SIGXCPU", "SIGXFSZ"}


def read_text(path):
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""


class Recorder(Places, Values):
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
        self.spans = {}                         # file -> {(first, last line)} of its lambdas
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
        self.ended = False                      # stopped at a signal that ends it when passed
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
        self.randomness, self.asked = None, {}
        try:
            gdb.execute("catch syscall getrandom", to_string=True)
            self.randomness = gdb.breakpoints()[-1]
            self.randomness.silent = True
        except gdb.error:
            pass   # a gdb without the system's list of calls: the run is traced all the same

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
            self.spans.setdefault(symtab.fullname(), set()).add(
                (gdb.find_pc_line(start).line, self.lambda_ends[klass]))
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
        if self.randomness is None or not (isinstance(event, gdb.BreakpointEvent) and
                                           self.randomness in event.breakpoints):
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
                # Passed on, the signal ends every thread at once; but gdb, running this
                # thread alone, stops waiting once this one has gone, and may still hold the
                # others as stopped, to be resumed in a process with no memory left to put
                # breakpoints in: each continue then fails and the run never ends. So the
                # step at the signal is the run's last, and end() kills the process.
                if self.ends_program(self.signal[0]):
                    self.ended = True
                    break
            elif outcome == "gone":
                current = None
        return self.steps

    def ends_program(self, name):
        """Whether passing signal name on ends the program: its own action ends a process,
        and the program neither catches nor ignores it."""
        if name not in ENDING:
            return False
        try:
            status = Path(f"/proc/{gdb.selected_inferior().pid}/status").read_text()
        except OSError:
            return False
        masks = dict(re.findall(r"^(SigIgn|SigCgt):\s*([0-9a-f]+)$", status, re.M))
        bit = 1 << (signal.Signals[name].value - 1)
        return len(masks) == 2 and not any(int(mask, 16) & bit for mask in masks.values())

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
        elif self.exit_code is not None and not self.ended:
            # A program that caught its signal, or ignored it, exits of itself.
            end.update(how="exited", status=self.exit_code)
        elif self.signal is not None:
            name, at, thrown = self.signal
            end.update(how="signal", signal=name, at=at)
            if thrown is not None:
                end.update(how="exception", exception=thrown)
            if self.ended:
                try:
                    gdb.execute("kill", to_string=True)
                except gdb.error:
                    pass
        else:
            end.update(how="exited", status=self.exit_code or 0)
        # The blocks as the run left them: those freed after the last step (a record
        # destroyed as main returns) show freed here.
        end["heap"] = [{"id": b["id"], "holds": b["holds"], "state": b["state"]}
                       for b in self.blocks.values()]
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
                return {"thread": thread.num, "file": shown_path(sal.symtab.fullname()),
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
        wanted = self.wanted_gone(frames, closures)
        step = {"thread": thread.num, "file": program["_file"], "line": program["line"],
                "function": program["function"],
                "frames": [{k: v for k, v in f.items() if not k.startswith("_")} for f in frames],
                "gone": [self.gone_entry(g) for g in self.gone.values() if g["id"] in wanted],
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
        high = int(frame.read_register("sp"))
        while frame is not None:
            older = frame.older()
            low = high   # a frame ends where its caller's begins
            high = int(older.read_register("sp")) if older is not None else self.top(frame, low)
            sal = frame.find_sal()
            if self.in_program(frame):
                box, name = None, self.function_name(frame)
                key = (num, high, name)
                fid = self.ids.get(key) or self.ids.setdefault(key, self.new_id("f"))
                out.append({"id": fid, "thread": num, "kind": "program", "function": name,
                            "line": sal.line, "_file": shown_path(sal.symtab.fullname()),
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
        sal = frame.find_sal()
        spans = self.spans.get(sal.symtab.fullname(), ()) if sal.symtab else ()
        block = frame.block()
        # gcc mirrors a lambda's captures as locals of line 0; the closure's members
        # show them, for every compiler alike. Its range-for's own variables are of
        # line 0 too (__for_range). clang's structured bindings are of line 0, and stay.
        in_closure = "::operator()" in self.function_name(frame, whole=True)
        while block is not None and not block.is_static and not block.is_global:
            inner, out = out, []
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument) or symbol.name in seen or \
                        (symbol.line == 0 and not symbol.is_argument and
                         (in_closure or symbol.name.startswith("__"))):
                    continue
                seen.add(symbol.name)
                try:
                    value = symbol.value(frame)
                except gdb.error:
                    continue
                # A local whose declaration has not run yet holds whatever was there
                # before: one declared above, unless the step is still on the lines of a
                # lambda that starts on its line (g++ stops at a lambda's closing line
                # before the variable is made).
                ready = symbol.is_argument or symbol.line < line and not any(
                    start == symbol.line and start <= line <= end for start, end in spans)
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
