"""A module loaded from its file, as the trace checks and their tests load them.

The lessons' tracer and views are files a learner runs, not a package, and a refusal test loads
the planted copy of one; so they are loaded by path.
"""
import importlib.util


def load(name, path):
    """The Python file at path, run as a module called name."""
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
