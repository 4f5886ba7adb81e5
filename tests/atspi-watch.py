#!/usr/bin/python3
"""Watches one application over AT-SPI, as a screen reader does.

Usage: atspi-watch.py APPLICATION-NAME

Prints one JSON object a line: {"kind": "ready"} once it listens, then
{"kind": "event", ...} for every focus, selection and children event of the
application. A line "tree" on standard input prints {"kind": "tree", "nodes":
[...]}: every accessible object of the application with its role, name,
states and path. End of input ends it.
"""
import json
import sys

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]
EVENTS = ("object:text-changed", "focus:", "object:state-changed:focused", "object:state-changed:selected",
          "object:selection-changed", "object:children-changed")


def say(kind, **fields):
    print(json.dumps(dict(kind=kind, **fields)), flush=True)


def describe(obj):
    try:
        return {"role": obj.getRoleName(), "name": obj.name or "",
                "parent": obj.parent.getRoleName() if obj.parent else ""}
    except Exception:  # gone by now
        return {"role": "", "name": "", "parent": ""}


def of_app(obj):
    try:
        return obj.get_application().name == APP
    except Exception:
        return False


def on_event(event):
    if not of_app(event.source):
        return
    child = event.any_data if isinstance(event.any_data, pyatspi.Accessible) else None
    say("event", type=event.type, detail1=event.detail1, source=describe(event.source),
        child=describe(child) if child is not None else None)


def tree():
    nodes = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != APP:
            continue
        stack = [(app, app.name)]
        while stack:
            obj, path = stack.pop()
            states = [pyatspi.stateToString(s) for s in obj.getState().getStates()]
            nodes.append({"role": obj.getRoleName(), "name": obj.name or "", "states": states, "path": path})
            for i in range(obj.childCount):
                child = obj.getChildAtIndex(i)
                if child is not None:
                    stack.append((child, path + "/" + child.getRoleName() + ":" + (child.name or "")))
    say("tree", nodes=nodes)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    if line.strip() == "tree":
        tree()
    return True


pyatspi.Registry.registerEventListener(on_event, *EVENTS)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: say("ready") and False)
pyatspi.Registry.start()
