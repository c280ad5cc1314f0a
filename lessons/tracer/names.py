"""How the program's files and functions are named: a path as the trace shows it, a library
function without its templates, the library's own spelling of a few types, a template's
arguments (a closure's class inside the std::function that holds it)."""
import functools
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent

# The compiler's own functions for a file's static objects: run before main,
# they are shown as library code, except where a signal strikes in one.
STARTUP = ("__static_initialization", "_GLOBAL__", "__cxx_global_var_init")


@functools.lru_cache(maxsize=None)
def shown_path(path):
    """A path (or its text) from the repository's root where it is inside it."""
    path = Path(path)
    try:
        return str(path.resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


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
