#!/usr/bin/python3
"""What a screen reader hears while users come and go, over AT-SPI.

Usage (under an X server and a D-Bus session of its own, as CTest runs it):
    screen-reader.py TARVOLO TARVOLO-SERVER ADDRESS

Starts the server on ADDRESS and the real window with the accessibility bridge
on, connects as ANN through AT-SPI itself (the fields' text, the Connect
button's action), lets BOB join and leave through four plain sockets, and
listens as a screen reader does. It then checks that the roster's entries are
announced as children added and removed, that BOB's leave moves no focus and
raises no focus event, and that no hidden or unnamed text box is exposed.
Prints what was heard. Exits 77 (skipped) where AT-SPI cannot be had.
"""
import os
import socket
import subprocess
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as e:
    print("SKIPPED: no AT-SPI for Python (python3-pyatspi): %s" % e)
    sys.exit(77)

CLIENT, SERVER, ADDRESS = sys.argv[1:4]
heard = []


def spin(seconds, until=lambda: False):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        if until():
            return True
        context.iteration(False)
        time.sleep(0.01)
    return until()


def describe(obj):
    try:
        return "%s %r" % (obj.getRoleName(), obj.name or "")
    except Exception:
        return "(gone)"


def on_event(event):
    try:
        if event.source.get_application().name != "tarvolo":
            return
    except Exception:
        return
    child = event.any_data if isinstance(event.any_data, pyatspi.Accessible) else None
    heard.append((event.type, event.detail1, describe(event.source), describe(child) if child else ""))


def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "tarvolo":
            return a
    return None


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(role, name):
    for obj in walk(app()):
        if obj.getRoleName() == role and (obj.name or "") == name:
            return obj
    return None


def fail(message):
    print("FAIL: " + message)
    for h in heard:
        print("  heard: %s %s on %s %s" % h)
    sys.exit(1)


env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
server = subprocess.Popen([SERVER, "--bind", ADDRESS, "--grace", "200"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.STDOUT)
# The listener first: an application asks the registry once at start which
# events anyone listens to, and a loaded machine may let it ask before a
# listener that registered later is known, so it would never send those.
pyatspi.Registry.registerEventListener(
    on_event, "focus:", "object:state-changed:focused", "object:state-changed:selected",
    "object:selection-changed", "object:children-changed", "object:text-changed")
window = subprocess.Popen([CLIENT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
bob = {}
try:
    if not spin(20, lambda: app() is not None and find("list", "Users Online") is not None):
        print("SKIPPED: the window never appeared on the accessibility bus")
        sys.exit(77)

    for obj in walk(app()):
        states = obj.getState()
        if obj.getRoleName() == "text" and not obj.name:
            fail("an unnamed text box is exposed (%s)" % describe(obj.parent))
        if states.contains(pyatspi.STATE_EDITABLE) and not states.contains(pyatspi.STATE_SHOWING):
            fail("a hidden editable box is exposed: %s" % describe(obj))

    find("text", "Nick Name").queryEditableText().setTextContents("ANN")
    find("text", "Server To Connect").queryEditableText().setTextContents(ADDRESS)
    connect = find("push button", "Connect")
    connect.queryComponent().grabFocus()
    connect.queryAction().doAction(0)
    roster = find("list", "Users Online")
    if not spin(15, lambda: roster.childCount == 1):
        fail("ANN never appeared in the roster")

    for name, port in (("chat", 10420), ("roster", 4201), ("leave", 10081), ("join", 10082)):
        bob[name] = socket.create_connection((ADDRESS, port))
    bob["roster"].sendall(b"BOB")
    bob["join"].sendall(b"BOB")
    if not spin(15, lambda: roster.childCount == 2):
        fail("BOB never appeared in the roster")
    spin(0.5)
    joined = len(heard)
    bob["leave"].sendall(b"BOB")
    if not spin(15, lambda: roster.childCount == 1):
        fail("BOB's entry never left the roster")
    spin(0.5)
finally:
    for s in bob.values():
        s.close()
    window.terminate()
    server.terminate()
    window.wait(10)
    server.wait(10)

print("What a screen reader heard:")
for i, h in enumerate(heard):
    print("  %s%s %s on %s %s" % ("(leave) " if i >= joined else "", *h))
added = [h for h in heard if h[0] == "object:children-changed:add" and h[2] == "list 'Users Online'"]
removed = [h for h in heard[joined:] if h[0] == "object:children-changed:remove" and h[2] == "list 'Users Online'"]
if [h[3] for h in added] != ["list item 'ANN'", "list item 'BOB'"]:
    fail("the roster's additions were not told as children added: %s" % added)
if len(removed) != 1:
    fail("BOB's removal was not told as a child removed")
focus = [h for h in heard[joined:] if h[0].startswith("focus") or h[0] == "object:state-changed:focused"]
if focus:
    fail("the leave moved the focus: %s" % focus)
others = [h for h in heard[joined:] if h[0] == "object:state-changed:selected" and h[1] == 1 and "BOB" not in h[2]]
if others:
    fail("the leave selected another entry on the way: %s" % others)
print("screen reader: all checks passed")
