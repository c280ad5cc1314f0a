#!/usr/bin/python3
"""What the trace checks and their tests share: a module loaded from its file, and a test
module's cases run quietly inside a check, which counts what failed.

The lessons' tracer and views are files a learner runs, not a package, and a refusal test loads
the planted copy of one; so they are loaded by path.

    /usr/bin/python3 tools/harness.py TEST_FILE...   runs each quietly, as the checks do
"""
import importlib.util
import io
import sys
import unittest
from pathlib import Path


def load(name, path):
    """The Python file at path, run as a module called name."""
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_quietly(module):
    """Runs every test case of a test module, printing the report only when one fails; returns how
    many failed. A module with no test in it counts as one failure: it would prove nothing."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    if suite.countTestCases() == 0:
        print(f"{module.__name__}: no tests found")
        return 1
    report = io.StringIO()
    result = unittest.TextTestRunner(verbosity=0, stream=report).run(suite)
    if not result.wasSuccessful():
        print(report.getvalue())
    return len(result.failures) + len(result.errors)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    failed = sum(run_quietly(load(Path(path).stem, path)) for path in sys.argv[1:])
    print(f"harness: {failed} failed")
    sys.exit(1 if failed else 0)
