#!/usr/bin/python3
"""The X11 tests' independent reader of the accessibility bus (pyatspi).

Usage: atspi_reader.py PID
Prints one JSON line per element of the application of PID, depth first from its windows:
{"depth", "role" (the bus's role number), "name", "editable", "multi_line", "extents" [x, y,
width, height] on the screen}. Lists of more than 50 children are left out below their parent.
"""

import json
import sys

import pyatspi

EDITABLE, MULTI_LINE = pyatspi.STATE_EDITABLE, pyatspi.STATE_MULTI_LINE


def walk(node, depth):
    states = node.getState()
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = [e.x, e.y, e.width, e.height]
    except NotImplementedError:
        extents = None
    print(json.dumps({"depth": depth, "role": int(node.getRole()), "name": node.name,
                      "editable": states.contains(EDITABLE),
                      "multi_line": states.contains(MULTI_LINE), "extents": extents}))
    if node.childCount <= 50:
        for child in node:
            walk(child, depth + 1)


def main():
    pid = int(sys.argv[1])
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            for window in app:
                walk(window, 0)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
