"""The tracer, room by room (lessons/trace.py is its command line):

    reader.py  inside gdb: runs the program a line at a time, one thread at a time, records steps
    values.py  inside gdb: what values hold, closures and heap blocks
    places.py  the model of places: where an address falls, and what it was first seen in
    names.py   how files, functions and classes are named
    form.py    the trace on disk: a line a step, what did not change by its id
    text.py    the terminal view; lessons/trace_views.py draws the page and the pictures
"""
