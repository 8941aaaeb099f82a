#!/usr/bin/python3
"""Drives the real tessavant-computer-use over a socketpair, on a simulated desktop.

Usage: computer_use_e2e.py PROGRAM BUNDLE_ID CASE
Each case writes its fixture into a temporary folder, starts the program with one end of a
socketpair as standard input and output and standard error on a pipe, sends request lines, reads
reply lines, ends the input and checks the exit status, standard error and the journal. Every wait
is bounded; the bounds are generous because sanitizer builds on busy machines are slow.
"""

import base64
import contextlib
import io
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = None
BUNDLE_ID = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
TEAM = "ABCDE12345"
SCREEN_MISSING = ("Tessavant Computer Use is not allowed to see the screen yet. The user has been "
                  "asked to allow Screen Recording for it in System Settings; try again once they "
                  "have.")
INPUT_MISSING = ("Tessavant Computer Use is not allowed to use the mouse, keyboard and apps' "
                 "controls yet. The user has been asked to allow Accessibility for it in System "
                 "Settings; try again once they have.")
CANNOT_RUN_ALONE = "This version of macOS cannot run Tessavant Computer Use on its own.\n"
REFUSED = "Tessavant Computer Use serves only Tessavant.\n"
WAIT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    check(actual == expected, f"{what}:\n  got      {actual!r}\n  expected {expected!r}")


def wait_until(condition, what, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, f"gave up waiting: {what}")
        time.sleep(0.02)


class Machine:
    """A temporary folder holding a fixture, its journal and its permissions file."""

    def __init__(self, folder, signed_as=None, **sections):
        """`signed_as`: the identifier this script's executable is signed with (the configured
        bundle identifier by default); `sections`: further fixture sections."""
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.path = os.path.join(folder, "desktop.json")
        self.journal_path = os.path.join(folder, "journal")
        fixture = {
            "journal": "journal",
            "permissions": "permissions.json",
            "code": {
                "self": {"team": TEAM},
                # This script made the socketpair, so it is the peer the program checks.
                "signatures": {os.readlink("/proc/self/exe"): {
                    "team": TEAM, "identifier": signed_as or BUNDLE_ID}},
            },
        }
        fixture.update(sections)
        with open(self.path, "w") as f:
            json.dump(fixture, f)

    def grant(self, screen, post_event, accessibility):
        """Replaces the permissions file at once, as a user would in System Settings."""
        fresh = os.path.join(self.folder, "permissions.new")
        with open(fresh, "w") as f:
            json.dump({"screen": screen, "postEvent": post_event,
                       "accessibility": accessibility}, f)
        os.rename(fresh, os.path.join(self.folder, "permissions.json"))

    def journal(self):
        try:
            with open(self.journal_path) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def entries(self, what):
        return [entry for entry in self.journal() if entry["what"] == what]

    def guide_entries(self):
        return [entry for entry in self.journal() if entry["what"] in ("window", "policy")]

    def served_start(self):
        """The "start" entry of the served copy, once it has one."""
        def served():
            return [e for e in self.entries("start") if "--disclaimed" in e["argv"]]
        wait_until(served, "the served copy's start")
        return served()[0]


# One display of 1440 × 900 points with a menu bar of 25; the guide window is 480 × 360 and starts
# centred in the visible part.
DISPLAYS = [{"id": 1, "frame": {"x": 0, "y": 0, "width": 1440, "height": 900},
             "visible": {"x": 0, "y": 25, "width": 1440, "height": 875}}]


def window_entry(**entry):
    return {"what": "window", "window": 1, **entry}


def window_created(x=480, y=257.5):
    """The guide window made at (x, y), in screen coordinates (origin at the bottom left)."""
    return window_entry(title="Tessavant Computer Use",
                        create={"x": x, "y": y, "width": 480, "height": 360})


class Program:
    """One running program; its standard input and output are our end of a socketpair unless
    `stdin` is given."""

    def __init__(self, machine, args, stdin=None):
        self.ours, theirs = socket.socketpair()
        self.proc = subprocess.Popen(
            [PROGRAM] + args, stdin=theirs if stdin is None else stdin, stdout=theirs,
            stderr=subprocess.PIPE,
            # The text recognizer's OpenMP threads make it very slow on a busy machine.
            env=dict(os.environ, TESSAVANT_SIMULATED_DESKTOP=machine.path, OMP_THREAD_LIMIT="1"))
        theirs.close()
        self.buffer = b""

    def send(self, line):
        self.ours.sendall(line.encode() + b"\n")

    def _read(self, seconds):
        ready, _, _ = select.select([self.ours], [], [], seconds)
        if not ready:
            return False
        try:
            chunk = self.ours.recv(65536)
        except ConnectionResetError:  # it exited without reading what we sent
            return None
        if not chunk:
            return None
        self.buffer += chunk
        return True

    def reply_line(self, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            check(left > 0, "no reply came")
            check(self._read(left) is not None, "the output ended before a reply")
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def reply(self, seconds=WAIT):
        return json.loads(self.reply_line(seconds))


    def ask(self, request, expected):
        self.send(json.dumps(request))
        check_equal(self.reply(), expected, f"reply to {request}")

    def end_input(self):
        self.ours.shutdown(socket.SHUT_WR)

    def running(self):
        return self.proc.poll() is None

    def finish(self, status, stderr=""):
        """Waits for the exit; checks its status, standard error, and that nothing more was
        written to the output."""
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not exit")
        check_equal(self.proc.returncode, status, "exit status")
        check_equal(self.proc.stderr.read().decode(), stderr, "standard error")
        while self._read(0):
            pass
        check_equal(self.buffer, b"", "output after the last reply")
        self.ours.close()


# Cases ------------------------------------------------------------------------------------------


def serves(folder):
    machine = Machine(folder, displays=DISPLAYS)
    program = Program(machine, ["--serve"])
    program.ask({"id": 1, "type": "access"}, {"id": 1, "ok": True, "screen": False, "input": False})
    program.ask({"id": 2, "type": "bogus"}, {"id": 2, "ok": False, "error": INPUT_MISSING})
    program.ask({"id": 3, "type": "capture"}, {"id": 3, "ok": False, "error": SCREEN_MISSING})
    program.send("{}")
    program.end_input()
    program.finish(0, 'Could not read a request: "id" is missing.\n')
    executable = os.path.realpath(PROGRAM)
    starts = machine.entries("start")
    check_equal([e["argv"] for e in starts],
                [[PROGRAM, "--serve"], [executable, "--serve", "--disclaimed"]], "start entries")
    check(starts[0]["pid"] != starts[1]["pid"], "the served copy is a process of its own")
    check_equal(machine.entries("disclaim"), [{"what": "disclaim"}], "disclaim entries")
    # Each refusal offered the guide: the first made the window, both ordered it in.
    check_equal(machine.guide_entries(),
                [window_created(), {"what": "policy", "policy": "regular"},
                 window_entry(order="front-regardless"), window_entry(order="front-regardless")],
                "guide entries")


def argument_order(folder):
    machine = Machine(folder)
    program = Program(machine, ["a", "--serve", "b"])
    check_equal(machine.served_start()["argv"],
                [os.path.realpath(PROGRAM), "a", "--serve", "b", "--disclaimed"], "served argv")
    program.end_input()
    program.finish(0)


def grant(folder):
    machine = Machine(folder)
    program = Program(machine, ["--serve"])
    program.ask({"id": 1, "type": "access"}, {"id": 1, "ok": True, "screen": False, "input": False})
    machine.grant(True, True, True)
    program.ask({"id": 2, "type": "access"}, {"id": 2, "ok": True, "screen": True, "input": True})
    machine.grant(True, True, False)
    program.ask({"id": 3, "type": "access"}, {"id": 3, "ok": True, "screen": True, "input": False})
    program.end_input()
    program.finish(0)


def refuses(folder):
    # Standard input a pipe: no peer to check.
    machine = Machine(os.path.join(folder, "pipe"))
    read_end, write_end = os.pipe()
    program = Program(machine, ["--serve"], stdin=read_end)
    os.write(write_end, b'{"id":1,"type":"access"}\n')
    os.close(read_end)
    program.finish(1, REFUSED)
    os.close(write_end)
    # A peer of the same team with another identifier.
    machine = Machine(os.path.join(folder, "other"), signed_as="com.example.other")
    program = Program(machine, ["--serve"])
    program.send('{"id":1,"type":"access"}')
    program.finish(1, REFUSED)


def startup_failures(folder):
    cases = [
        ("no disclaim function", {"disclaim": "missing"}, CANNOT_RUN_ALONE),
        ("no executable", {"executable": None}, CANNOT_RUN_ALONE),
        ("disclaiming fails", {"disclaim": "fails"},
         "Tessavant Computer Use could not disclaim Tessavant's responsibility.\n"),
        ("missing executable", {"executable": "/nonexistent/app"},
         "Tessavant Computer Use did not start: No such file or directory\n"),
    ]
    for n, (name, process, stderr) in enumerate(cases):
        machine = Machine(os.path.join(folder, str(n)), process=process)
        program = Program(machine, ["--serve"])
        try:
            program.finish(1, stderr)
            check_equal(len(machine.entries("start")), 1, "start entries")
        except Failure as failure:
            raise Failure(f"{name}: {failure}")


def child_status(folder):
    machine = Machine(os.path.join(folder, "killed"))
    program = Program(machine, ["--serve"])
    os.kill(machine.served_start()["pid"], signal.SIGKILL)
    program.finish(137)

    machine = Machine(os.path.join(folder, "exits"),
                      process={"executable": os.path.join(DATA, "exits_3.sh")})
    program = Program(machine, ["--serve"])
    program.finish(3)


def forwards_signals(folder):
    machine = Machine(folder, process={"executable": os.path.join(DATA, "record_signals.py")})
    program = Program(machine, ["--serve"])
    record = os.path.join(folder, "signals")

    def seen():
        try:
            with open(record) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    wait_until(lambda: seen() == ["ready"], "the script to listen")
    for n, sent in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
        program.proc.send_signal(sent)
        wait_until(lambda: len(seen()) == n + 2, f"the script to see {sent.name}")
        if n < 2:
            check(program.running(), f"the launcher still runs after {sent.name}")
    program.finish(7)
    check_equal(seen(), ["ready", "SIGTERM", "SIGINT", "SIGHUP"], "signals seen")


def guide_only(folder):
    shown = [window_created(), {"what": "policy", "policy": "regular"},
             window_entry(order="key-front")]
    for args in ([], ["--disclaimed"]):
        machine = Machine(os.path.join(folder, str(len(args))), displays=DISPLAYS)
        program = Program(machine, args)
        wait_until(lambda: len(machine.guide_entries()) >= len(shown), "the guide")
        check_equal(machine.guide_entries(), shown, "guide entries")
        check_equal([e["argv"] for e in machine.entries("start")], [[PROGRAM] + args],
                    "start entries")
        check(program.running(), "the guide copy still runs")
        program.proc.send_signal(signal.SIGTERM)
        program.finish(-signal.SIGTERM)


def input_and_paste(folder):
    keep = [[{"type": "text/plain", "text": "keep me"}]]
    machine = Machine(folder, pasteboard=keep)
    machine.grant(True, True, True)
    program = Program(machine, ["--serve"])
    steps = [{"type": "key", "key": "cmd", "down": True}, {"type": "key", "key": "a", "down": True},
             {"type": "key", "key": "a", "down": False},
             {"type": "key", "key": "cmd", "down": False}]
    program.ask({"id": 1, "type": "input", "steps": steps}, {"id": 1, "ok": True})
    program.ask({"id": 2, "type": "paste", "text": "h\u00e9"}, {"id": 2, "ok": True})
    program.end_input()
    program.finish(0)

    def key(code, down, flags):
        return {"what": "event", "event": "keyboard", "code": code, "down": down, "flags": flags}
    cmd = 0x100000
    check_equal(machine.entries("event"),
                [key(55, True, cmd), key(0, True, cmd), key(0, False, cmd), key(55, False, 0),
                 key(55, True, cmd), key(9, True, cmd), key(9, False, cmd), key(55, False, 0)],
                "events")
    text = [[{"type": "text/plain;charset=utf-8", "text": "h\u00e9"}]]
    check_equal([e["items"] for e in machine.entries("pasteboard")], [[], text, [], keep],
                "pasteboard entries")
    # The text is on the clipboard while command-V goes.
    order = [e["what"] for e in machine.journal() if e["what"] in ("event", "pasteboard")]
    check_equal(order[4:], ["pasteboard"] * 2 + ["event"] * 4 + ["pasteboard"] * 2, "order")


def rect(x, y, width, height):
    return {"x": x, "y": y, "width": width, "height": height}


def check_near(actual, expected, what, within=16):
    check(all(abs(a - e) <= within for a, e in zip(actual, expected)),
          f"{what}: {actual} is not within {within} of {expected}")


def capture(folder):
    from PIL import Image

    background, red, green = (32, 48, 64), (224, 32, 32), (32, 224, 32)
    desktop = {
        "displays": [{"id": 1, "frame": rect(0, 0, 800, 600), "colour": background}],
        "windows": [{"number": 10, "pid": 100, "bounds": rect(100, 100, 400, 300), "colour": red},
                    {"number": 11, "pid": 100, "bounds": rect(500, 400, 100, 100),
                     "colour": green}],
        "pointer": {"x": 300, "y": 250},
    }
    machine = Machine(os.path.join(folder, "shows"), **desktop)
    machine.grant(True, False, False)
    program = Program(machine, ["--serve"])

    def shot(n, **fields):
        program.send(json.dumps(dict(id=n, type="capture", **fields)))
        reply = program.reply()
        check(reply.get("ok"), f"capture {fields}: {reply}")
        check_equal(sorted(reply), ["height", "id", "jpeg", "ok", "width"], "reply keys")
        picture = Image.open(io.BytesIO(base64.b64decode(reply["jpeg"], validate=True)))
        check_equal(picture.format, "JPEG", "picture format")
        check_equal((reply["width"], reply["height"]), picture.size, "reply size")
        return reply["jpeg"], picture.convert("RGB")

    _, picture = shot(1, display=0, width=80, height=60, exclude=[11])
    check_equal(picture.size, (80, 60), "picture size")
    check_near(picture.getpixel((30, 25)), red, "the red window")
    check_near(picture.getpixel((55, 45)), background, "behind the excluded window")
    absent, _ = shot(2, display=1, width=80, height=60)
    empty, _ = shot(3, display=1, width=80, height=60, exclude=[])
    check(absent == empty, "an empty exclude list gives another picture than none")
    # The region around the pointer, at its own size: red all over, no pointer.
    _, around = shot(4, display=1, region=rect(290, 240, 20, 20), width=20, height=20)
    for x in range(20):
        for y in range(20):
            check_near(around.getpixel((x, y)), red, f"around the pointer at {(x, y)}")
    program.end_input()
    program.finish(0)

    machine = Machine(os.path.join(folder, "denied"), captureError="Denied.", **desktop)
    machine.grant(True, False, False)
    program = Program(machine, ["--serve"])
    program.ask({"id": 1, "type": "capture", "display": 1, "width": 80, "height": 60},
                {"id": 1, "ok": False, "error": "Denied."})
    program.end_input()
    program.finish(0)


def text(folder):
    machine = Machine(folder)
    machine.grant(False, True, True)
    program = Program(machine, ["--serve"])
    with open(os.path.join(DATA, "invoices.png"), "rb") as f:
        png = base64.b64encode(f.read()).decode()
    program.send(json.dumps({"id": 1, "type": "text", "png": png}))
    reply = program.reply()
    check(reply.get("ok"), f"text: {reply}")
    check_equal([line["text"] for line in reply["lines"]], ["Invoices 2024"], "lines")
    program.ask({"id": 2, "type": "text", "png": "aGVsbG8="},
                {"id": 2, "ok": False, "error": "text takes an image, a base64 PNG."})
    program.end_input()
    program.finish(0)


def guide_closes(folder):
    machine = Machine(folder, displays=DISPLAYS)
    program = Program(machine, [])
    wait_until(lambda: window_entry(order="key-front") in machine.guide_entries(), "the guide")
    # Taken before the grant, which the program may see at once.
    granted = time.monotonic()
    machine.grant(True, True, True)
    closed = window_entry(close=True)
    wait_until(lambda: closed in machine.guide_entries(), "the guide to close")
    check(time.monotonic() - granted >= 1.5, "the guide closed less than 1.5 s after the grant")
    program.finish(0)
    check_equal(machine.guide_entries()[-1], closed, "the last guide entry")


def open_request(folder):
    machine = Machine(folder, open={"command": os.path.join(DATA, "open.sh")})
    machine.grant(True, True, True)
    program = Program(machine, ["--serve"])
    program.ask({"id": 1, "type": "open", "target": "Nope"},
                {"id": 1, "ok": False,
                 "error": "Could not open Nope: Unable to find application named 'Nope'"})
    program.ask({"id": 2, "type": "open", "target": "Safari"}, {"id": 2, "ok": True})
    program.end_input()
    program.finish(0)


# Accessibility ----------------------------------------------------------------------------------


NOTES_DESKTOP = {
    "apps": [{"pid": 100, "name": "Finder"}, {"pid": 412, "name": "Notes"}],
    "frontmost": 412,
    "windows": [{"number": 8131, "pid": 412, "bounds": rect(100, 100, 400, 300), "ax": {
        "title": "Notes", "children": [
            {"role": "AXTextField", "value": "abab", "frame": rect(120, 140, 200, 24),
             "settable": ["AXValue", "AXSelectedTextRange", "AXFocused"]},
            {"role": "AXButton", "title": "Save", "actions": ["AXPress"],
             "frame": rect(330, 140, 60, 24)}]}}],
}


def tree_and_apps(folder):
    machine = Machine(folder, **NOTES_DESKTOP)
    machine.grant(True, True, True)
    program = Program(machine, ["--serve"])
    program.send(json.dumps({"id": 1, "type": "apps"}))
    check_equal(program.reply_line(),
                '{"apps":[{"frontmost":false,"name":"Finder","pid":100,"windows":[]},'
                '{"frontmost":true,"name":"Notes","pid":412,"windows":[{"height":300,'
                '"title":"Notes","width":400,"x":100,"y":100}]}],"id":1,"ok":true}', "apps reply")
    program.ask({"id": 2, "type": "tree", "app": "notes"}, {
        "id": 2, "ok": True, "app": {"name": "Notes", "pid": 412}, "truncated": False,
        "elements": [
            {"role": "window", "name": "Notes", "x": 100, "y": 100, "width": 400, "height": 300,
             "ref": "412/w8131", "depth": 0, "stable": True},
            {"role": "textfield", "name": "", "value": "abab", "x": 120, "y": 140, "width": 200,
             "height": 24, "ref": "412/w8131.0", "depth": 1, "settable": True},
            {"role": "button", "name": "Save", "x": 330, "y": 140, "width": 60, "height": 24,
             "ref": "412/w8131.1", "depth": 1}]})
    program.ask({"id": 3, "type": "tree", "app": "Zed"}, {
        "id": 3, "ok": False, "error": "No application named Zed is running. Running: Finder, Notes."})
    program.end_input()
    program.finish(0)


def act(folder):
    machine = Machine(folder, **NOTES_DESKTOP)
    machine.grant(True, True, True)
    program = Program(machine, ["--serve"])
    program.ask({"id": 1, "type": "act", "ref": "412/w8131.0", "action": "select",
                 "role": "textfield", "selection": {"text": "ab", "prefix": "ab"}},
                {"id": 1, "ok": True})
    program.ask({"id": 2, "type": "act", "ref": "412/w8131.1", "action": "press", "name": "Open"},
                {"id": 2, "ok": False, "error": 'The element 412/w8131.1 is now button "Save", '
                                                'not "Open"; find it again.'})
    program.end_input()
    program.finish(0)

    def change(attribute, value):
        return {"what": "set", "pid": 412, "path": "w8131.0", "attribute": attribute,
                "value": value}
    check_equal([e for e in machine.journal() if e["what"] in ("set", "perform")],
                [change("AXFocused", True), change("AXSelectedTextRange",
                                                   {"location": 2, "length": 2})], "changes")


# The whole program ------------------------------------------------------------------------------


def shorten(text, most=300):
    return text if text is None or len(text) <= most else text[:most] + "…"


class Session:
    """One program driven request by request; a failed step names its request, the reply and the
    journal's tail."""

    def __init__(self, machine, program):
        self.machine = machine
        self.program = program
        self.request = None
        self.reply = None
        self.lines = []  # every reply line, in the order they came

    def send(self, request):
        self.request = request if isinstance(request, str) else json.dumps(request)
        self.program.send(self.request)

    def receive(self):
        self.reply = self.program.reply_line()
        self.lines.append(self.reply)
        try:
            reply = json.loads(self.reply)
        except ValueError:
            raise Failure("the reply is not JSON")
        check(isinstance(reply, dict), "the reply is not a JSON object")
        return reply

    def ask(self, request, expected=None):
        self.send(request)
        reply = self.receive()
        if expected is not None:
            check_equal(reply, expected, "reply")
        return reply

    @contextlib.contextmanager
    def step(self, n):
        self.request = self.reply = None
        try:
            yield
        except Failure as failure:
            tail = "".join(f"\n    {shorten(json.dumps(e))}" for e in self.machine.journal()[-12:])
            raise Failure(f"step {n}: {failure}\n  request  {shorten(self.request)}\n"
                          f"  reply    {shorten(self.reply)}\n  journal's tail:{tail}")


def full_run(folder):
    """One served program through requests of every kind, as a session of the desktop application
    might send them: refused, granted, then each kind at work, two at once, and input ending while
    a request still runs. Every reply is compared whole, so none can be a placeholder's."""
    from PIL import Image

    with open(os.path.join(DATA, "full_run.json")) as f:
        desktop = json.load(f)
    # The fixture names the open command beside itself; the copy written here lies elsewhere.
    desktop["open"]["command"] = os.path.join(DATA, desktop["open"]["command"])
    machine = Machine(folder, **desktop)
    program = Program(machine, ["--serve"])
    run = Session(machine, program)

    def changes():
        return [e for e in machine.journal() if e["what"] in ("set", "perform")]

    def events():
        return machine.entries("event")

    def key(code, down, flags):
        return {"what": "event", "event": "keyboard", "code": code, "down": down, "flags": flags}

    def check_typed(entries, character, count):
        """`entries` are exactly the key-down and key-up pairs of `count` times `character`."""
        check_equal(len(entries), 2 * count, "journal entries of the typing")
        for n, entry in enumerate(entries):
            check_equal(entry, {"what": "event", "event": "keyboard", "code": 0,
                                "down": n % 2 == 0, "unicode": [ord(character)]},
                        f"journal entry {n} of the typing")

    with run.step(1):
        run.ask({"id": 1, "type": "access"}, {"id": 1, "ok": True, "input": False, "screen": False})
        check_equal(machine.guide_entries(), [], "guide entries")
    with run.step(2):
        run.ask({"id": 2, "type": "capture", "display": 1, "width": 80, "height": 60},
                {"id": 2, "ok": False, "error": SCREEN_MISSING})
        # Centred in the display's visible part: 575 points tall below a menu bar of 25.
        check_equal(machine.guide_entries(),
                    [window_created(160, 107.5), {"what": "policy", "policy": "regular"},
                     window_entry(order="front-regardless")], "guide entries")
    with run.step(3):
        granted = time.monotonic()
        machine.grant(True, True, True)
        run.ask({"id": 3, "type": "access"}, {"id": 3, "ok": True, "input": True, "screen": True})
        accessory = {"what": "policy", "policy": "accessory"}
        wait_until(lambda: accessory in machine.guide_entries(), "the guide to close")
        check(time.monotonic() - granted >= 1.5, "the guide closed less than 1.5 s after the grant")
        check_equal(machine.guide_entries()[3:], [window_entry(close=True), accessory],
                    "guide entries after the grant")
    with run.step(4):
        run.ask({"id": 4, "type": "apps"}, {
            "apps": [{"frontmost": False, "name": "Finder", "pid": 100, "windows": []},
                     {"frontmost": True, "name": "Notes", "pid": 412, "windows": [
                         {"height": 300, "title": "Notes", "width": 400, "x": 100, "y": 100}]}],
            "id": 4, "ok": True})
    with run.step(5):
        run.ask({"id": 5, "type": "tree", "app": "notes"}, {
            "id": 5, "ok": True, "app": {"name": "Notes", "pid": 412}, "truncated": False,
            "elements": [
                {"role": "window", "name": "Notes", "x": 100, "y": 100, "width": 400,
                 "height": 300, "ref": "412/w8131", "depth": 0, "stable": True},
                {"role": "textfield", "name": "", "value": "abab", "x": 120, "y": 140,
                 "width": 200, "height": 24, "ref": "412/w8131.0", "depth": 1, "settable": True},
                {"role": "button", "name": "Save", "x": 330, "y": 140, "width": 60, "height": 24,
                 "ref": "412/w8131.1", "depth": 1}]})
    select = {"type": "act", "ref": "412/w8131.0", "action": "select"}
    with run.step(6):
        run.ask(dict(select, id=6, selection={"text": "ab"}),
                {"id": 6, "ok": False,
                 "error": '"ab" is in the textfield 412/w8131.0 2 times; give prefix or suffix, '
                          'the text right before or after it, to say which.'})
        check_equal(changes(), [], "changes")
    with run.step(7):
        run.ask(dict(select, id=7, role="textfield", selection={"text": "ab", "prefix": "ab"}),
                {"id": 7, "ok": True})

        def change(attribute, value):
            return {"what": "set", "pid": 412, "path": "w8131.0", "attribute": attribute,
                    "value": value}
        selected = [change("AXFocused", True),
                    change("AXSelectedTextRange", {"location": 2, "length": 2})]
        check_equal(changes(), selected, "changes")
    with run.step(8):
        run.ask({"id": 8, "type": "act", "ref": "412/w8131.1", "action": "press", "name": "Open"},
                {"id": 8, "ok": False, "error": 'The element 412/w8131.1 is now button "Save", '
                                                'not "Open"; find it again.'})
        check_equal(changes(), selected, "changes")
    cmd = 0x100000
    with run.step(9):
        steps = [{"type": "key", "key": "cmd", "down": True},
                 {"type": "key", "key": "a", "down": True},
                 {"type": "key", "key": "a", "down": False},
                 {"type": "key", "key": "cmd", "down": False}]
        run.ask({"id": 9, "type": "input", "steps": steps}, {"id": 9, "ok": True})
        check_equal(events(), [key(55, True, cmd), key(0, True, cmd), key(0, False, cmd),
                               key(55, False, 0)], "events")
    with run.step(10):
        run.ask({"id": 10, "type": "paste", "text": "hello"}, {"id": 10, "ok": True})
        check_equal(events()[4:], [key(55, True, cmd), key(9, True, cmd), key(9, False, cmd),
                                   key(55, False, 0)], "the paste's events")
        hello = [[{"type": "text/plain;charset=utf-8", "text": "hello"}]]
        check_equal([e["items"] for e in machine.entries("pasteboard")],
                    [[], hello, [], desktop["pasteboard"]], "pasteboard entries")
    with run.step(11):
        reply = run.ask({"id": 11, "type": "capture", "display": 0, "width": 80, "height": 60,
                         "exclude": [9001]})
        check_equal(sorted(reply), ["height", "id", "jpeg", "ok", "width"], "reply keys")
        check_equal((reply["id"], reply["ok"], reply["width"], reply["height"]),
                    (11, True, 80, 60), "id, ok and size")
        picture = Image.open(io.BytesIO(base64.b64decode(reply["jpeg"], validate=True)))
        check_equal((picture.format, picture.size), ("JPEG", (80, 60)), "the picture")
        picture = picture.convert("RGB")
        check_near(picture.getpixel((30, 25)), (224, 32, 32), "the red window")
        check_near(picture.getpixel((55, 45)), (32, 48, 64), "behind the excluded window")
    with run.step(12):
        with open(os.path.join(DATA, "invoices.png"), "rb") as f:
            png = base64.b64encode(f.read()).decode()
        reply = run.ask({"id": 12, "type": "text", "png": png})
        check_equal(sorted(reply), ["id", "lines", "ok"], "reply keys")
        check_equal((reply["id"], reply["ok"], len(reply["lines"])), (12, True, 1),
                    "id, ok and the number of lines")
        line = reply["lines"][0]
        check_equal(sorted(line), ["confidence", "height", "text", "width", "x", "y"], "line keys")
        check_equal(line["text"], "Invoices 2024", "the text")
        check(0 < line["confidence"] <= 1, f"confidence {line['confidence']}")
        # The text as drawn spans (40, 36) to (263, 60).
        box = (line["x"], line["y"], line["x"] + line["width"], line["y"] + line["height"])
        check_near(box, (40, 36, 263, 60), "the line's box", 4)
    with run.step(13):
        run.ask({"id": 13, "type": "open", "target": "Nope"},
                {"id": 13, "ok": False,
                 "error": "Could not open Nope: Unable to find application named 'Nope'"})
    with run.step(14):
        before = len(machine.journal())
        # 300 characters pause 1.2 s under the posting lock; "access" needs no lock and wins.
        run.send({"id": 14, "type": "input", "steps": [{"type": "text", "text": "x" * 300}]})
        run.send({"id": 15, "type": "access"})
        check_equal(run.receive(), {"id": 15, "ok": True, "input": True, "screen": True},
                    "the first reply")
        check_equal(run.receive(), {"id": 14, "ok": True}, "the second reply")
        check_typed(machine.journal()[before:], "x", 300)
    with run.step(15):
        run.ask({"id": 16}, {"id": 16, "ok": False,
                             "error": 'Unreadable request: "type" is missing.'})
        run.send("{}")
    with run.step(16):
        before = len(machine.journal())
        run.send({"id": 17, "type": "input", "steps": [{"type": "text", "text": "y" * 100}]})
        program.end_input()
        check_equal(run.receive(), {"id": 17, "ok": True}, "the reply after the input ended")
        program.finish(0, 'Could not read a request: "id" is missing.\n')
        check_typed(machine.journal()[before:], "y", 100)

    with run.step("at the end"):
        # Each line was read as one JSON object; nothing followed the last (`finish`).
        check_equal(sorted(json.loads(line)["id"] for line in run.lines), list(range(1, 18)),
                    "the ids of the reply lines")
        check_equal([e["argv"] for e in machine.entries("start")],
                    [[PROGRAM, "--serve"], [os.path.realpath(PROGRAM), "--serve", "--disclaimed"]],
                    "start entries")
        # Nobody clicked the guide's buttons, so the system was never asked.
        check_equal(machine.entries("prompt") + machine.entries("open-url"), [], "prompts")


CASES = {f.__name__: f for f in (serves, argument_order, grant, refuses, startup_failures,
                                  child_status, forwards_signals, guide_only, input_and_paste,
                                  guide_closes, capture, text, tree_and_apps, act,
                                  full_run)}
CASES["open"] = open_request


def main():
    global PROGRAM, BUNDLE_ID
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM BUNDLE_ID {{{','.join(CASES)}}}")
    PROGRAM, BUNDLE_ID, case = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="computer-use-e2e-") as folder:
        try:
            CASES[case](folder)
        except Failure as failure:
            print(f"{case}: {failure}", file=sys.stderr)
            sys.exit(1)
    print(f"{case}: passed")


if __name__ == "__main__":
    main()
