#!/usr/bin/python3
"""A screen reader's view of Murovia Downloader, through at-spi: the tree
of the window, then a whole run started from the tree as a user of a
screen reader would, with every name change heard on the way. One JSON
object a line on standard output."""
import json
import sys

import pyatspi
from gi.repository import GLib

APP = "murovia-downloader"


def say(**what):
    print(json.dumps(what), flush=True)


def find_app(tries=100):
    for _ in range(tries):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP:
                return app
        GLib.usleep(100000)
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def by(app, role, name=None):
    for node, _ in walk(app):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            return action.doAction(i)
    return action.doAction(0)


def main():
    number = sys.argv[1] if len(sys.argv) > 1 else "2"
    app = find_app()
    if app is None:
        say(error="the program is not on the accessibility bus")
        return 1
    for node, depth in walk(app):
        states = node.getState()
        say(node=node.name, role=node.getRoleName(), description=node.description, depth=depth,
            showing=states.contains(pyatspi.STATE_SHOWING), focusable=states.contains(pyatspi.STATE_FOCUSABLE),
            actions=[node.queryAction().getName(i) for i in range(node.queryAction().nActions)]
            if "Action" in pyatspi.utils.listInterfaces(node) else [])

    switch = by(app, "push button", "At least")
    if switch is None:
        say(error="no operator switch")
        return 1
    press(switch)
    GLib.usleep(300000)
    say(switch=by(app, "push button", "Exactly") is not None)
    press(by(app, "push button", "Exactly"))

    heard = []
    loop = GLib.MainLoop()

    def on_name(event):
        # As a screen reader does: the event says the name changed, the
        # name is asked for.
        if event.source.description != "Status":
            return
        name = event.source.name
        if not heard or heard[-1] != name:
            heard.append(name)
        if name.startswith("Complited") or name == "Stopped":
            GLib.timeout_add(200, loop.quit)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    edit = [n for n, _ in walk(app) if n.getRoleName() == "text" and n.name == "Number of pictures"][0]
    edit.queryEditableText().setTextContents(number)
    press(by(app, "push button", "Start Download"))
    GLib.timeout_add(20000, loop.quit)
    loop.run()
    say(heard=heard)
    return 0


if __name__ == "__main__":
    sys.exit(main())
