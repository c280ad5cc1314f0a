#!/usr/bin/python3
"""The tracer's benchmark: how long lessons/trace.py takes, and how big its JSON is, for the
project's five programs and three made to stress it (fib(12) one statement a line, recursion
150 deep, 8 threads started and joined). It reports, beside each goal; it never fails on a
figure, only when a program cannot be traced.

    /usr/bin/python3 bench/trace_bench.py [--compiler CXX] [--cores N]

The run is pinned to N cores (default 2), as CI's runners have.
"""
import argparse
import json
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
from tools.harness import load  # noqa: E402

FIB = """\
int fib(int n) {
    if (n < 2)
        return n;
    int a = fib(n - 1);
    int b = fib(n - 2);
    int sum = a + b;
    return sum;
}

int main() {
    int result = fib(12);
    return result == 144 ? 0 : 1;
}
"""
DEEP = """\
int down(int n) {
    if (n == 0)
        return 0;
    int below = down(n - 1);
    return below + 1;
}

int main() {
    return down(150) == 150 ? 0 : 1;
}
"""
THREADS = """\
#include <thread>
#include <vector>

int main() {
    std::vector<std::thread> threads;
    int done[8] = {};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&done, i] { done[i] = 1; });
    for (auto& t : threads)
        t.join();
    return 0;
}
"""
PROGRAM = ["escape/closure_escape.cpp", "escape/main.cpp", "escape/platform.cpp"]
# name: (sources or text, goal in seconds)
CASES = {
    "closure_escape": (PROGRAM, 4), "escape_by_reference": (["lessons/escape_by_reference.cpp"], 4),
    "escape_by_auto": (["lessons/escape_by_auto.cpp"], 4),
    "task_by_reference": (["lessons/task_by_reference.cpp"], 4),
    "this_capture": (["lessons/this_capture.cpp"], 4),
    "fib12": (FIB, 6), "depth150": (DEEP, 5), "threads8": (THREADS, 5),
}
KB_PER_STEP = 2


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", default="g++")
    parser.add_argument("--cores", type=int, default=2)
    args = parser.parse_args(argv)
    cores = sorted(os.sched_getaffinity(0))[:args.cores]
    os.sched_setaffinity(0, cores)   # gdb and the program inherit it
    tracer = load("lessons_trace", ROOT / "lessons" / "trace.py")
    print(f"tracer benchmark: {args.compiler}, {len(cores)} cores")
    print(f"{'program':22} {'steps':>6} {'seconds':>8} {'goal':>5} {'KB/step':>8} {'goal':>5}  ending")
    failed = 0
    with tempfile.TemporaryDirectory(prefix="trace-bench-") as scratch:
        for name, (sources, goal) in CASES.items():
            if isinstance(sources, str):
                path = Path(scratch) / f"{name}.cpp"
                path.write_text(sources, encoding="utf-8")
                sources = [path]
            else:
                sources = [ROOT / s for s in sources]
            began = time.monotonic()
            try:
                trace = tracer.trace(sources, args.compiler)
            except tracer.TraceError as error:
                print(f"{name:22} not traced: {error}")
                failed += 1
                continue
            seconds = time.monotonic() - began
            size = len(tracer.dumps(trace).encode()) / 1024   # as --json writes it
            steps = len(trace["steps"])
            per_step = size / max(steps, 1)
            print(f"{name:22} {steps:6} {seconds:8.1f} {goal:5} {per_step:8.1f} {KB_PER_STEP:5}"
                  f"  {tracer.ending(trace['end'])}"
                  f"{'' if seconds <= goal else '  (time over its goal)'}"
                  f"{'' if per_step <= KB_PER_STEP else '  (size over its goal)'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
