#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Drives the program as a screen reader does, through AT-SPI (pyatspi), inside the session
# bus and on the X display it is given:
#   atspi_probe.py PROGRAM SETTINGS
# It starts PROGRAM with --settings SETTINGS, waits for it on the accessibility bus, prints
# its tree (one JSON object a line, "kind": "node"), then presses connect through its action,
# sends "hello" to the bot echo, and waits for the bot's answer as text inserted into the
# display; it then asks admin for an echo line a few seconds later, goes to another window
# (xlogo) and reads the unread count, the title and the "new since" line that greet the
# return, sends echo a line with an address and presses the link its answer holds, and presses
# disconnect; each step is a line of "kind": "step". It ends the program
# with SIGTERM. Exit status 0 when every step was taken, 1 otherwise, 2 when pyatspi is
# missing.
import json
import os
import signal
import subprocess
import sys
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
    import pyatspi
except (ImportError, ValueError) as e:
    print(json.dumps({"kind": "missing", "what": str(e)}), flush=True)
    sys.exit(2)

WAIT_S = 30  # generous: CI machines are small and loaded
APP_NAME = "qnlClientU"


def emit(**fields):
    print(json.dumps(fields), flush=True)


def pump(seconds):
    """Runs the main context so that events reach their listeners."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(condition, seconds=WAIT_S):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = condition()
        except Exception:  # the tree changes under us while the program starts
            value = None
        if value:
            return value
        pump(0.1)
    return None


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP_NAME:
            return app
    return None


def walk(node, parent_name, out):
    out.append((node, parent_name))
    for child in node:
        if child is not None:
            walk(child, node.name, out)


def describe(node, parent):
    states = node.getState()
    actions = []
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    text = None
    caret = None
    try:
        t = node.queryText()
        caret = t.caretOffset
        text = t.getText(0, -1) if node.getRoleName() != "password text" else None
    except NotImplementedError:
        pass
    return {
        "kind": "node",
        "role": node.getRoleName(),
        "name": node.name,
        "parent": parent,
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
        "actions": actions,
        "caret": caret,
        "text": text,
    }


def by(app, role, name):
    nodes = []
    walk(app, None, nodes)
    for node, _ in nodes:
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def text_of(node):
    t = node.queryText()
    return t.getText(0, -1)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "press":
            return action.doAction(i)
    return False


def frame_of(app):
    for child in app:
        if child is not None and child.getRoleName() == "frame":
            return child
    return None


def away(app, display, line, xid, step):
    """The user asks admin for a line from echo in a few seconds and goes to another window;
    back, the bot list and the display tell what came while they were away."""
    frame = frame_of(app)
    bot_list = by(app, "list", "Bots")
    # admin, picked by its first letter, is told to send an echo line later.
    subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"])
    wait_for(lambda: text_of(line) == "", 5)
    subprocess.run(["xdotool", "key", "shift+Tab"])
    focused = wait_for(lambda: bot_list.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "key", "Home"])
    admin = wait_for(lambda: by(app, "list item", "admin").getState().contains(pyatspi.STATE_SELECTED), 5)
    if not admin:
        step("admin selected", False, "list focused: %s, message line %r" % (bool(focused), text_of(line)))
    subprocess.run(["xdotool", "key", "Tab"])
    wait_for(lambda: line.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "type", "later 4 BCR_echo:while you were away"])
    subprocess.run(["xdotool", "key", "Return"])
    asked = wait_for(lambda: "admin: later: in 4 s" in text_of(display), 10)
    step("admin asked for a later line", admin and asked, text_of(display)[-200:])
    # Another program's window takes the keyboard.
    other = subprocess.Popen(["xlogo", "-geometry", "100x100+500+400"])
    try:
        other_id = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"],
                                                   capture_output=True, text=True).stdout.split(), 10)
        if other_id:
            subprocess.run(["xdotool", "windowfocus", "--sync", other_id[0]])
        left = wait_for(lambda: not frame.getState().contains(pyatspi.STATE_ACTIVE), 10)
        step("the window left for another", left, "other window %s" % other_id)
        # The line comes while the user is away: echo's item and the title count it.
        counted = wait_for(lambda: by(app, "list item", "echo, 1 unread"))
        names = [n.name for n, _ in walk_list(app) if n.getRoleName() == "list item"]
        step("unread count in the bot's accessible name", counted, json.dumps(names))
        titled = wait_for(lambda: frame.name.startswith("(1) "), 5)
        step("the window's title counts the unread line", titled, frame.name)
        lines = text_of(display).split("\n")
        at = [i for i, l in enumerate(lines) if l.endswith("echo: while you were away")]
        marked = at and at[-1] > 0 and lines[at[-1] - 1].startswith("\u2014\u2014 new since ")
        step("the new-since line before the first line that came", marked, json.dumps(lines[-4:]))
    finally:
        other.terminate()
        other.wait(10)
    # Back in the window: admin is still selected, so echo's line stays unread until the user
    # picks echo.
    if xid:
        subprocess.run(["xdotool", "windowfocus", "--sync", xid[0]])
    back = wait_for(lambda: frame.getState().contains(pyatspi.STATE_ACTIVE), 10)
    kept = by(app, "list item", "echo, 1 unread")
    step("back in the window, echo still unread", back and kept, "active: %s" % bool(back))
    subprocess.run(["xdotool", "key", "shift+Tab"])
    wait_for(lambda: bot_list.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "key", "e"])
    read = wait_for(lambda: by(app, "list item", "echo") and not frame.name.startswith("("), 10)
    step("reading echo clears its count", read, frame.name)
    subprocess.run(["xdotool", "key", "Tab"])
    wait_for(lambda: line.getState().contains(pyatspi.STATE_FOCUSED), 5)
    return True


def links(app, display, line, step):
    """The user sends echo a line with an address; its answer holds a link, which the tree
    gives inside the display with its text and a Press action that opens it (with the opener
    the test put first in PATH, which writes what it is given to $QNL_TEST_OPENED)."""
    address = "https://example.org/page"
    subprocess.run(["xdotool", "type", "see " + address + "."])
    subprocess.run(["xdotool", "key", "Return"])
    answered = wait_for(lambda: "echo: see " + address in text_of(display), 10)
    link = wait_for(lambda: by(app, "link", address), 10)
    detail = "answered: %s" % bool(answered)
    ancestors = []
    if link:
        node = link.parent
        while node is not None and len(ancestors) < 4:
            ancestors.append(node.name or node.getRoleName())
            node = node.parent
        detail = json.dumps({"ancestors": ancestors, **describe(link, None)})
    inside = link and "Messages" in ancestors
    step("a link in the display with its text and Press", inside and "Press" in describe(link, None)["actions"],
         detail)
    opened_file = os.environ.get("QNL_TEST_OPENED", "")
    if opened_file and os.path.exists(opened_file):
        os.remove(opened_file)
    pressed = link and press(link)
    opened = wait_for(lambda: os.path.exists(opened_file) and open(opened_file).read().split(), 10) if opened_file else None
    step("pressing the link opens its address", pressed and opened == [address], json.dumps(opened))
    return True


def walk_list(app):
    nodes = []
    walk(app, None, nodes)
    return nodes


def main():
    program, settings = sys.argv[1], sys.argv[2]
    # The X server answers before the program needs it.
    answered = wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True).returncode == 0)
    if not answered:
        emit(kind="step", name="X server answers", ok=False, detail=os.environ.get("DISPLAY", ""))
        return 1
    proc = subprocess.Popen([program, "--settings", settings])
    wait_for(lambda: find_app() or proc.poll() is not None)
    if proc.poll() is not None:
        emit(kind="step", name="program starts", ok=False, detail="status %s" % proc.poll())
        return 1
    try:
        return run(proc)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(WAIT_S)
            except subprocess.TimeoutExpired:
                proc.kill()


def run(proc):
    ok = True

    def step(name, result, detail=""):
        nonlocal ok
        ok = ok and bool(result)
        emit(kind="step", name=name, ok=bool(result), detail=detail)

    app = wait_for(lambda: find_app() or proc.poll() is not None)
    if app is True:
        app = None
    step("program on the accessibility bus", app,
         "" if app else "not found; the program's exit status: %s" % proc.poll())
    if not app:
        return 1
    # The window's controls are there once it is shown.
    wait_for(lambda: by(app, "push button", "disconnect"))
    nodes = []
    walk(app, None, nodes)
    for node, parent in nodes:
        emit(**describe(node, parent))

    display = by(app, "text", "Messages")
    step("display found", display)
    if not display:
        return 1

    inserted = []

    def on_insert(event):
        if event.source is not None and event.source.name == "Messages":
            inserted.append(event.any_data)

    listener = Atspi.EventListener.new(on_insert)
    listener.register("object:text-changed:insert")

    connect = by(app, "push button", "connect")
    step("connect pressed", connect and press(connect))
    online = wait_for(lambda: "You are online" in text_of(display))
    step("online after the press", online, text_of(display)[:200])
    bots = wait_for(lambda: by(app, "list item", "echo"))
    step("bot echo listed", bots)
    if not (online and bots):
        return 1

    # The user picks echo in the bot list by its first letter, types "hello" and Return in
    # the message line, and goes on typing while the answer comes in.
    xid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quenlar User Client"],
                         capture_output=True, text=True).stdout.split()
    if xid:
        subprocess.run(["xdotool", "windowfocus", "--sync", xid[0]])
    # Online the focus is in the message line; the bot list comes before it.
    line = by(app, "text", "Message to the bot")
    wait_for(lambda: line.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "key", "shift+Tab"])
    bot_list = by(app, "list", "Bots")
    focused = wait_for(lambda: bot_list.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "key", "e"])
    echo = wait_for(lambda: by(app, "list item", "echo").getState().contains(pyatspi.STATE_SELECTED), 5)
    step("echo selected", focused and echo, "list focused: %s, window %s" % (bool(focused), xid))
    subprocess.run(["xdotool", "key", "Tab"])
    wait_for(lambda: line.getState().contains(pyatspi.STATE_FOCUSED), 5)
    subprocess.run(["xdotool", "type", "hello"])
    wait_for(lambda: text_of(line) == "hello", 5)
    subprocess.run(["xdotool", "key", "Return", "type", "more"])
    answer = wait_for(lambda: "echo: hello" in text_of(display))
    step("the bot's line in the display's text", answer, text_of(display)[-200:])
    # While the user is in the message line, the arriving line was told as inserted text.
    got = wait_for(lambda: [t for t in inserted if "echo: hello" in t])
    step("the bot's line announced as inserted text", got, json.dumps(inserted[-5:]))
    step("the focus stayed in the message line", line.getState().contains(pyatspi.STATE_FOCUSED))
    listener.deregister("object:text-changed:insert")

    ok = away(app, display, line, xid, step) and ok
    ok = links(app, display, line, step) and ok

    disconnect = by(app, "push button", "disconnect")
    step("disconnect pressed", disconnect and press(disconnect))
    offline = wait_for(lambda: "Disconnected" in text_of(display))
    step("offline after the press", offline, text_of(display)[-200:])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
