#!/usr/bin/python3
"""Drives the real tessavant-computer-use on the X11 test desktop.

Usage: x11_e2e.py PROGRAM BUNDLE_ID TEST_WINDOW ALLOW_LIST CASE
Each case starts its own desktop, writes the build folder's allow-list (naming this interpreter
as the desktop application), starts the program as the desktop application does (one end of a
socketpair as its standard input and output) and checks its replies, its exit status and its
standard error. Every wait is bounded.
"""

import base64
import hashlib
import io
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import x11_desktop  # noqa: E402
from computer_use_e2e import REFUSED, TEAM, Failure, check, check_equal  # noqa: E402

from PIL import Image  # noqa: E402

PROGRAM = BUNDLE_ID = TEST_WINDOW = ALLOW_LIST = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data")
WAIT = 60
# The exit status of a skipped case (the tests' SKIP_RETURN_CODE).
SKIPPED = 77


def write_allow_list():
    """The list naming this interpreter; written whole, readable by all, writable by its owner."""
    executable = os.readlink("/proc/self/exe")
    with open(executable, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    entry = {"path": executable, "sha256": digest, "team": TEAM, "identifier": BUNDLE_ID}
    folder = os.path.dirname(ALLOW_LIST)
    fd, fresh = tempfile.mkstemp(dir=folder, prefix=".peers-")
    with os.fdopen(fd, "w") as f:
        json.dump({"self": {"team": TEAM}, "peers": [entry]}, f)
    os.chmod(fresh, 0o644)
    os.rename(fresh, ALLOW_LIST)


class Program:
    """The program with our end of a socketpair as its standard input and output."""

    def __init__(self, env=None):
        self.ours, theirs = socket.socketpair()
        self.proc = subprocess.Popen(
            [PROGRAM, "--serve"], stdin=theirs, stdout=theirs, stderr=subprocess.PIPE,
            env=dict(os.environ, OMP_THREAD_LIMIT="1") if env is None else env,
            preexec_fn=x11_desktop._die_with_parent)
        theirs.close()
        self.buffer = b""
        self.next_id = 1

    def _read(self, seconds):
        if not select.select([self.ours], [], [], seconds)[0]:
            return False
        try:
            chunk = self.ours.recv(1 << 20)
        except ConnectionResetError:
            return None
        if not chunk:
            return None
        self.buffer += chunk
        return True

    def request(self, type, wait=WAIT, **fields):
        """The reply to one request, without its "id", waited for at most `wait` seconds."""
        return self.reply(self.send(type, **fields), type, wait)

    def send(self, type, **fields):
        """Sends a request; its id."""
        n = self.next_id
        self.next_id += 1
        self.ours.sendall(json.dumps(dict(id=n, type=type, **fields)).encode() + b"\n")
        return n

    def reply(self, n, type, wait=WAIT):
        """The reply to request `n`, the next one to come, without its "id"."""
        deadline = time.monotonic() + wait
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            check(left > 0, f"no reply to {type}")
            check(self._read(left) is not None, f"the output ended before the reply to {type}")
        line, self.buffer = self.buffer.split(b"\n", 1)
        reply = json.loads(line)
        check_equal(reply.pop("id"), n, "reply id")
        return reply

    def finish(self, status, stderr=""):
        self.ours.shutdown(socket.SHUT_WR)
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not exit")
        check_equal(self.proc.returncode, status, "exit status")
        check_equal(self.proc.stderr.read().decode(), stderr, "standard error")
        self.ours.close()


def frame(window):
    """The client area of a window on the root: x, y, width, height (from xwininfo)."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    field = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        field[key] = value.strip()
    return (int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"]),
            int(field["Width"]), int(field["Height"]))


def picture_of(reply):
    check(reply.get("ok"), f"capture: {reply}")
    picture = Image.open(io.BytesIO(base64.b64decode(reply["jpeg"], validate=True)))
    check_equal(picture.format, "JPEG", "picture format")
    check_equal((reply["width"], reply["height"]), picture.size, "reply size")
    return picture.convert("RGB")


def check_area(picture, box, colour, what, inset=8):
    """Every fourth pixel `inset` inside the box within 8 a channel: JPEG's colour, kept at half
    resolution, spreads across an edge between two colours further than 4 pixels."""
    x0, y0, width, height = box
    for y in range(y0 + inset, y0 + height - inset, 4):
        for x in range(x0 + inset, x0 + width - inset, 4):
            got = picture.getpixel((x, y))
            check(all(abs(a - b) <= 8 for a, b in zip(got, colour)),
                  f"{what} at {(x, y)}: {got}, not {colour}")


def check_text_answers(program):
    """Text recognition answers whatever became of the display."""
    with open(os.path.join(DATA, "invoices.png"), "rb") as f:
        png = base64.b64encode(f.read()).decode()
    check(program.request("text", png=png).get("ok"), "text recognition without a display")


# Cases ------------------------------------------------------------------------------------------


def selection(desktop):
    write_allow_list()
    # A fixture wins over the display: the simulated desktop, whose journal the program writes.
    with tempfile.TemporaryDirectory() as folder:
        fixture = os.path.join(folder, "desktop.json")
        with open(fixture, "w") as f:
            json.dump({"journal": "journal", "code": {
                "self": {"team": TEAM},
                "signatures": {os.readlink("/proc/self/exe"): {"team": TEAM,
                                                                "identifier": BUNDLE_ID}}}}, f)
        program = Program(dict(os.environ, TESSAVANT_SIMULATED_DESKTOP=fixture))
        check_equal(program.request("access"), {"ok": True, "screen": False, "input": False},
                    "simulated access")
        program.finish(0)
        with open(os.path.join(folder, "journal")) as f:
            starts = [json.loads(line) for line in f if '"start"' in line]
        check_equal(len(starts), 2, "journal start entries")
    # The test desktop: capture is real.
    program = Program()
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True},
                "X11 access")
    shot = program.request("capture", display=0, width=64, height=40)
    check_equal((shot.get("ok"), shot.get("width"), shot.get("height")), (True, 64, 40),
                "X11 capture")
    program.finish(0)
    # No display to reach, or none named: the empty machine, which refuses every peer.
    for display in (":99", None):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        if display:
            env["DISPLAY"] = display
        program = Program(env)
        program.ours.sendall(b'{"id":1,"type":"access"}\n')
        program.finish(1, REFUSED)


def capture(desktop):
    write_allow_list()
    below = x11_desktop.TestWindow(TEST_WINDOW, "--colour", "ff0000", "--geometry",
                                   "300x200+100+100")
    above = x11_desktop.TestWindow(TEST_WINDOW, "--colour", "00ff00", "--geometry",
                                   "300x200+250+200")
    time.sleep(0.3)
    program = Program()
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True}, "access")
    red, green, black = (255, 0, 0), (0, 255, 0), (0, 0, 0)
    b, a = frame(below.id), frame(above.id)
    whole = picture_of(program.request("capture", display=0, width=1280, height=800))
    # Left of the window above and its frame's edge.
    check_area(whole, (b[0], b[1], a[0] - b[0] - 8, b[3]), red, "the window below")
    check_area(whole, a, green, "the window above")
    without = picture_of(program.request("capture", display=0, width=1280, height=800,
                                         exclude=[above.id]))
    check_area(without, (a[0], a[1], b[0] + b[2] - a[0], b[1] + b[3] - a[1]), red,
               "the window below, where the excluded one was")
    check_area(without, (b[0] + b[2] + 10, a[1], a[0] + a[2] - b[0] - b[2] - 10, a[3]), black,
               "the bare root, where the excluded one was")

    # The display gone: capture says so, text recognition still answers; back: capture works.
    with open(os.path.join(DATA, "invoices.png"), "rb") as f:
        png = base64.b64encode(f.read()).decode()
    below.process.kill()
    above.process.kill()
    desktop.kill_server()
    check_equal(program.request("capture", display=0, width=64, height=40),
                {"ok": False, "error": f"The X display {desktop.display} cannot be reached."},
                "capture of a display gone")
    lines = program.request("text", png=png)
    check(lines.get("ok"), f"text: {lines}")
    check_equal([line["text"] for line in lines["lines"]], ["Invoices 2024"], "lines")
    desktop.start_server(same_display=True)
    check_equal(picture_of(program.request("capture", display=0, width=64, height=40)).size,
                (64, 40), "capture after the display came back")
    program.finish(0)


def keyboard_map():
    return subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, check=True).stdout


class Probe:
    """The GTK probe, its output read on a thread of its own (a blocked probe reads keys late)."""

    def __init__(self):
        import queue
        import threading
        self.lines = queue.Queue()
        self.process = x11_desktop.start(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "gtk_probe.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def read():
            for line in self.process.stdout:
                self.lines.put(json.loads(line))
        threading.Thread(target=read, daemon=True).start()
        ready = self.until("ready")
        self.at, self.window = ready["at"], ready["ready"]

    def until(self, key, value=None, seconds=20):
        """The next line with `key` (and `value`, when given)."""
        import queue
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure(f"the probe gave no {key} {value!r}")
            if key in line and (value is None or line[key] == value):
                return line

    def middle(self, part):
        x, y, width, height = self.at[part]
        return x + width / 2, y + height / 2

    def close(self):
        self.process.stdin.close()
        self.process.wait(20)


def input(desktop):
    write_allow_list()
    probe = Probe()
    before = keyboard_map()
    program = Program()
    x, y = probe.middle("entry")
    lx, ly = probe.middle("list")
    steps = [{"type": "move", "x": x, "y": y},
             {"type": "button", "button": "left", "down": True, "clicks": 1},
             {"type": "button", "button": "left", "down": False, "clicks": 1},
             {"type": "text", "text": "Tessavant \u2713"},
             {"type": "key", "key": "enter", "down": True},
             {"type": "key", "key": "enter", "down": False},
             {"type": "move", "x": lx, "y": ly},
             {"type": "scroll", "lines": -3}]
    check_equal(program.request("input", steps=steps), {"ok": True}, "input")
    check_equal(probe.until("activate")["activate"], "Tessavant \u2713", "the text activated")
    # The list's view moves down (GTK names the wheel's steps variously: up, down, smooth).
    while probe.until("scroll")["top"] <= 0:
        pass
    check_equal(keyboard_map(), before, "the keyboard map")
    probe.close()

    # The display killed during a long text: the request ends; capture says the display is gone,
    # text recognition answers, and the next input fails with the display's message.
    typing = program.send("input", steps=[{"type": "text", "text": "Tessavant ✓ " * 100}])
    time.sleep(0.5)
    desktop.kill_server()
    check_equal(program.reply(typing, "input"), {"ok": True}, "the text cut short")
    gone = {"ok": False, "error": f"The X display {desktop.display} cannot be reached."}
    check_equal(program.request("capture", display=0, width=64, height=40), gone,
                "capture of a display gone")
    check_text_answers(program)
    check_equal(program.request("input", steps=[{"type": "move", "x": 1, "y": 1}]), gone,
                "input on a display gone")
    check_equal(program.request("paste", text="x"), gone, "paste on a display gone")
    program.finish(0)


def clipboard_text():
    """What `xclip -o` gives of CLIPBOARD; none when it fails (no owner)."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                          timeout=20)
    return done.stdout.decode() if done.returncode == 0 else None


def xclip_owning(text):
    """xclip owning CLIPBOARD with `text`, once it does."""
    owner = x11_desktop.start(["xclip", "-selection", "clipboard", "-i", "-quiet"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    deadline = time.monotonic() + 20
    while clipboard_text() != text:
        check(time.monotonic() < deadline, "xclip did not take the clipboard")
        time.sleep(0.05)
    return owner


def paste(desktop):
    write_allow_list()
    probe = Probe()
    program = Program()
    x, y = probe.middle("entry")
    focus = [{"type": "move", "x": x, "y": y},
             {"type": "button", "button": "left", "down": True, "clicks": 1},
             {"type": "button", "button": "left", "down": False, "clicks": 1}]
    check_equal(program.request("input", steps=focus), {"ok": True}, "focus the entry")
    # Nothing on the clipboard: nothing after.
    check_equal(program.request("paste", text="pasted"), {"ok": True}, "paste")
    probe.until("entry", "pasted")
    check_equal(clipboard_text(), None, "the clipboard after a paste onto none")
    # xclip's text comes back.
    owner = xclip_owning("keep me")
    check_equal(program.request("paste", text=" Tessavant \u2713"), {"ok": True}, "paste")
    probe.until("entry", "pasted Tessavant \u2713")
    targets = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                             capture_output=True, timeout=20).stdout.decode().split()
    check("UTF8_STRING" in targets, f"the targets put back: {targets}")
    check_equal(clipboard_text(), "keep me", "the clipboard put back")
    probe.close()

    # The display killed during the paste's pause: the clipboard cannot be put back.
    pasting = program.send("paste", text="lost")
    time.sleep(0.2)
    desktop.kill_server()
    check_equal(program.reply(pasting, "paste"),
                {"ok": False, "error": "The text went in, but the clipboard could not be put back."},
                "a paste whose display went")
    check_text_answers(program)
    program.finish(0)
    x11_desktop.stop(owner)


def set_up_viewer(desktop):
    """The test desktop entry "Probe Viewer", the default for text/plain, which records the
    arguments of each launch; a text file; a function giving the launches once `count` came."""
    data_home, config_home = os.environ["XDG_DATA_HOME"], os.environ["XDG_CONFIG_HOME"]
    record = os.path.join(desktop.scratch, "opened")
    script = os.path.join(desktop.scratch, "viewer.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> {record}\n")
    os.chmod(script, 0o755)
    os.makedirs(os.path.join(data_home, "applications"), exist_ok=True)
    with open(os.path.join(data_home, "applications", "probe-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Probe Viewer\n"
                f"Exec={script} %f\nMimeType=text/plain;\n")
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=probe-viewer.desktop\n")
    notes = os.path.join(desktop.scratch, "notes.txt")
    with open(notes, "w") as f:
        f.write("notes\n")

    def opened(count):
        deadline = time.monotonic() + 20
        while True:
            try:
                with open(record) as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                lines = []
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)
    return notes, opened


def window_of(title, seconds=20):
    """(window, pid) of the client whose title ends with `title`, once the window manager lists
    it."""
    deadline = time.monotonic() + seconds
    while True:
        listed = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True,
                                timeout=20).stdout
        for line in listed.splitlines():
            window, _, pid, _, name = (line.split(None, 4) + [""])[:5]
            if name.endswith(title):
                return int(window, 16), int(pid)
        check(time.monotonic() < deadline, f"no window {title!r} among {listed!r}")
        time.sleep(0.05)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def open_case(desktop):
    write_allow_list()
    notes, opened = set_up_viewer(desktop)
    program = Program()
    launched = 0
    for name in ("Probe Viewer", "probe viewer", "probe-viewer"):
        check_equal(program.request("open", target=name), {"ok": True}, f"open {name}")
        launched += 1
        check_equal(len(opened(launched)), launched, f"launches after {name}")
    for name in ("Nothing Here", "Documents/notes.txt"):
        check_equal(program.request("open", target=name),
                    {"ok": False, "error": f"Could not open {name}: No application named {name} "
                                           "was found."}, f"open {name}")
    check_equal(program.request("open", target=notes), {"ok": True}, "open a text file")
    check_equal(opened(launched + 1)[-1], notes, "the file opened by the entry")
    missing = os.path.join(desktop.scratch, "missing.txt")
    check_equal(program.request("open", target=missing),
                {"ok": False, "error": f"Could not open {missing}: No file or folder is there."},
                "open a missing file")
    check_equal(program.request("open", target="nosuch://x"),
                {"ok": False,
                 "error": "Could not open nosuch://x: No application opens nosuch: addresses."},
                "open of an unknown scheme")

    # Debian's applications: "open" answers once each has started, while it runs on, and the
    # program ends with its input all the same.
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=org.xfce.mousepad.desktop\n")
    letter = os.path.join(desktop.scratch, "letter.txt")
    with open(letter, "w") as f:
        f.write("Dear reader\n")
    running = []
    for target, title in (("Galculator", "galculator"), (letter, "letter.txt - Mousepad")):
        started = time.monotonic()
        check_equal(program.request("open", wait=3, target=target), {"ok": True}, f"open {target}")
        check(time.monotonic() - started < 3, f"open {target} answered late")
        running.append(window_of(title)[1])
    program.ours.shutdown(socket.SHUT_WR)
    try:
        program.proc.wait(2)
    except subprocess.TimeoutExpired:
        program.proc.kill()
        raise Failure("the program did not exit within 2 s of its input's end")
    check_equal(program.proc.returncode, 0, "exit status")
    check_equal(program.proc.stderr.read().decode(), "", "standard error")
    for pid in running:
        check(alive(pid), f"the opened application {pid} ended")
        os.kill(pid, 15)


def xprop(*args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True, timeout=20).stdout


def guide_window(seconds=20):
    """The guide window's id, once the window manager lists it; none after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        listed = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True,
                                timeout=20).stdout
        for line in listed.splitlines():
            if line.endswith(" Tessavant Computer Use"):
                return int(line.split()[0], 16)
        time.sleep(0.05)
    return None


def map_state(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          timeout=20).stdout
    return next((line.split(":")[1].strip() for line in info.splitlines()
                 if "Map State" in line), None)


def guide(desktop):
    write_allow_list()
    program = Program()
    check_equal(program.request("guide"), {"ok": True}, "guide")
    window = guide_window()
    check(window is not None, "the guide window was not listed")
    deadline = time.monotonic() + 20
    while f"# 0x{window:x}" not in xprop("-root", "_NET_ACTIVE_WINDOW"):
        check(time.monotonic() < deadline, "the guide window did not become active")
        time.sleep(0.05)
    # Centred in the visible frame, the window manager's frame and all.
    x, y, width, height = frame(window)
    left, right, top, bottom = [int(v) for v in xprop("-id", str(window), "_NET_FRAME_EXTENTS")
                                .split("=")[1].split(",")]
    check(top > 0, f"no title bar in the frame extents {(left, right, top, bottom)}")
    area = [int(v) for v in xprop("-root", "_NET_WORKAREA").split("=")[1].split(",")[:4]]
    outer = (x - left, y - top, width + left + right, height + top + bottom)
    for got, low, size, length in ((outer[0], area[0], area[2], outer[2]),
                                   (outer[1], area[1], area[3], outer[3])):
        check(abs(got + length / 2 - (low + size / 2)) <= 1,
              f"the guide's frame at {outer} in the work area {area}")
    # Drawn: its text reads back from a capture, the icon shows blue above the heading and each
    # "Allowed" mark has its green check.
    time.sleep(0.6)
    whole = picture_of(program.request("capture", display=0, width=1280, height=800))
    window_shot = whole.crop((x, y, x + width, y + height))
    red, green, blue = window_shot.getpixel((width // 2 - 36 + 8, 16 + 36))[:3]
    check(blue > 150 and blue > red + 60, f"the icon's edge: {(red, green, blue)}")
    for row in range(2):
        red, green, blue = window_shot.getpixel((width - 24 - 14 - 96 + 6, 196 + 64 * row + 32))[:3]
        check(green > 120 and green > red + 50 and green > blue + 30,
              f"row {row}'s check mark: {(red, green, blue)}")
    shot = io.BytesIO()
    window_shot.save(shot, "PNG")
    lines = program.request("text", png=base64.b64encode(shot.getvalue()).decode())
    check(lines.get("ok"), f"text: {lines}")
    texts = [line["text"] for line in lines["lines"]]
    check("Agents can use this Mac" in texts, f"the heading among {texts}")
    check_equal(sum(text.endswith("Allowed") for text in texts), 2, f"Allowed marks in {texts}")
    # While the guide shows, "apps" lists the program itself, in front.
    apps = program.request("apps")
    check(apps.get("ok"), f"apps: {apps}")
    served = int(xprop("-id", str(window), "_NET_WM_PID").split("=")[1])
    ours = [a for a in apps["apps"] if a["pid"] == served]
    check_equal(len(ours), 1, f"the program among {apps}")
    check(ours[0].get("frontmost"), f"the program not in front: {ours[0]}")
    # Closed by the window manager: kept withdrawn, out of the taskbar; the program serves on,
    # and an offer shows nothing, everything being granted.
    subprocess.run(["wmctrl", "-i", "-c", str(window)], check=True, timeout=20)
    deadline = time.monotonic() + 20
    while map_state(window) != "IsUnMapped":
        check(time.monotonic() < deadline, "the guide window did not close")
        time.sleep(0.05)
    deadline = time.monotonic() + 20
    while "_NET_WM_STATE_SKIP_TASKBAR" not in xprop("-id", str(window), "_NET_WM_STATE"):
        check(time.monotonic() < deadline,
              f"no skip-taskbar: {xprop('-id', str(window), '_NET_WM_STATE')}")
        time.sleep(0.05)
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True}, "access")
    check_equal(program.request("offer"), {"ok": True}, "offer")
    time.sleep(0.3)
    check_equal(map_state(window), "IsUnMapped", "the guide after an offer")
    check(guide_window(0.2) is None, "an offer showed a window")
    program.finish(0)


def tree_case(desktop):
    """"apps" lists the probe; "tree" of "Probe" is the independent reader's walk of its window,
    role by role (through the role table's short roles) and frame by frame; both answer once the
    display is gone."""
    write_allow_list()
    probe = Probe()
    program = Program()
    apps = program.request("apps")
    check(apps.get("ok"), f"apps: {apps}")
    listed = [a for a in apps["apps"] if a["pid"] == probe.process.pid]
    check_equal(len(listed), 1, f"the probe among {apps}")
    check_equal([w["title"] for w in listed[0]["windows"]], ["Probe"], "the probe's windows")
    tree = program.request("tree", app="Probe")
    check(tree.get("ok"), f"tree: {tree}")
    reader = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "atspi_reader.py"), str(probe.process.pid)],
        capture_output=True, text=True, timeout=60, check=True).stdout
    independent = [json.loads(line) for line in reader.splitlines()]
    # Elements with a frame, in walk order; the tree walks only the rows shown of long lists,
    # which the reader leaves out.
    ours = [(e["x"], e["y"], e["width"], e["height"]) for e in tree["elements"]
            if not e.get("name", "").startswith("Row ")]
    # GTK's frame of what is not on screen (x and y the least integer) is no frame.
    theirs = [(0, 0, 0, 0) if -2**31 in e["extents"][:2] else tuple(e["extents"])
              for e in independent if e["extents"] is not None]
    check_equal(ours, theirs, "frames of the tree and the reader")
    by_role = {e["role"] for e in tree["elements"]}
    for role in ("window", "button", "textfield", "checkbox", "text"):
        check(role in by_role, f"{role} among {sorted(by_role)}")
    probe.close()

    # The display killed: "apps" and "tree" answer with their messages, text recognition still
    # answers.
    desktop.kill_server()
    check_equal(program.request("apps"), {"ok": True, "apps": []}, "apps without a display")
    check_equal(program.request("tree", app="Probe"),
                {"ok": False, "error": "No application named Probe is running. Running: ."},
                "tree without a display")
    check_text_answers(program)
    program.finish(0)


INPUT_MISSING = ("Tessavant Computer Use is not allowed to use the mouse, keyboard and apps' "
                 "controls yet. The user has been asked to allow Accessibility for it in System "
                 "Settings; try again once they have.")


def bus_call(*args):
    """dbus-send on the user bus: its printed reply."""
    return subprocess.run(["dbus-send", "--session", "--print-reply", *args], capture_output=True,
                          text=True, timeout=20).stdout


def accessibility_bus_case(desktop):
    """The accessibility bus killed: every request but "access", "capture", "guide" and "offer" is
    refused with the input permission's message; once the desktop starts the bus again, the
    requests work."""
    write_allow_list()
    probe = Probe()
    program = Program()
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True}, "access")
    check(program.request("tree", app="Probe").get("ok"), "tree before")
    said = bus_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.a11y.Bus")
    daemons = x11_desktop.children(int(said.split()[-1]))
    check_equal(len(daemons), 1, "the accessibility bus's daemon")
    os.kill(daemons[0], 9)
    # The trust is asked at most once a second.
    time.sleep(1.2)
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": False},
                "access without the bus")
    refused = {"ok": False, "error": INPUT_MISSING}
    for kind, fields in (("tree", {"app": "Probe"}), ("apps", {}),
                         ("input", {"steps": [{"type": "move", "x": 1, "y": 1}]}),
                         ("act", {"ref": f"{probe.process.pid}/w1", "action": "press"})):
        check_equal(program.request(kind, **fields), refused, f"{kind} without the bus")
    shot = program.request("capture", display=0, width=64, height=40)
    check_equal((shot.get("ok"), shot.get("width")), (True, 64), "capture without the bus")
    probe.close()
    # Started again on demand, as the next accessible application would: the requests work.
    check("string" in bus_call("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"),
          "the bus did not start again")
    time.sleep(1.2)
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True},
                "access once the bus is back")
    check(program.request("apps").get("ok"), "apps once the bus is back")
    program.finish(0)


def element_of(tree, role, name):
    found = [e for e in tree["elements"] if e["role"] == role and e.get("name") == name]
    check(found, f"no {role} {name!r} in the tree")
    return found[0]


def full_run(desktop):
    """Every request kind, in order, against the probe, the clipboard, a desktop entry and the
    guide, by one program."""
    write_allow_list()
    notes, opened = set_up_viewer(desktop)
    probe = Probe()
    before = keyboard_map()
    subprocess.run(["wmctrl", "-i", "-a", str(probe.window)], check=True, timeout=20)
    program = Program()
    check_equal(program.request("access"), {"ok": True, "screen": True, "input": True}, "access")
    apps = program.request("apps")
    check(apps.get("ok"), f"apps: {apps}")
    listed = [a for a in apps["apps"] if a["pid"] == probe.process.pid]
    check(listed and listed[0]["frontmost"], f"the probe in front among {apps}")
    check_equal([w["title"] for w in listed[0]["windows"]], ["Probe"], "the probe's window")
    tree = program.request("tree", app="Probe")
    check(tree.get("ok"), f"tree: {tree}")

    button = element_of(tree, "button", "Press me")
    check_equal(program.request("act", ref=button["ref"], action="press", role="button",
                                name="Press me"), {"ok": True}, "press")
    probe.until("pressed", 1)
    element_of(program.request("tree", app="Probe"), "text", "pressed")

    x, y = probe.middle("entry")
    steps = [{"type": "move", "x": x, "y": y},
             {"type": "button", "button": "left", "down": True, "clicks": 1},
             {"type": "button", "button": "left", "down": False, "clicks": 1},
             {"type": "text", "text": "Tessavant \u2713"}]
    check_equal(program.request("input", steps=steps), {"ok": True}, "input")
    probe.until("entry", "Tessavant \u2713")
    entry = element_of(program.request("tree", app="Probe"), "textfield", "Type here")
    check_equal(entry.get("value"), "Tessavant \u2713", "the entry's value in the tree")
    check_equal(program.request("act", ref=entry["ref"], action="setValue", value="set by act"),
                {"ok": True}, "setValue")
    probe.until("entry", "set by act")
    check_equal(program.request("act", ref=entry["ref"], action="select",
                                selection={"text": "by"}), {"ok": True}, "select")
    probe.until("selection", [4, 6])

    owner = xclip_owning("keep me")
    check_equal(program.request("paste", text="pasted"), {"ok": True}, "paste")
    probe.until("entry", "set pasted act")
    check_equal(clipboard_text(), "keep me", "the clipboard put back")

    check_equal(program.request("open", target="Probe Viewer"), {"ok": True}, "open")
    check_equal(len(opened(1)), 1, "the entry launched")
    # An application opened by the name of its entry: listed by that name, its tree read by it,
    # its keys inside its window.
    check_equal(program.request("open", wait=3, target="Calculator"), {"ok": True},
                "open Calculator")
    deadline = time.monotonic() + 20
    while True:
        calculators = [a for a in program.request("apps")["apps"]
                       if a["name"] == "Calculator" and a["windows"]]
        if calculators:
            break
        check(time.monotonic() < deadline, "Calculator was not listed")
        time.sleep(0.1)
    calculator = program.request("tree", app="Calculator")
    check(calculator.get("ok"), f"tree of Calculator: {calculator}")
    check_equal(calculator["app"], {"name": "Calculator", "pid": calculators[0]["pid"]},
                "the tree's application")
    window = calculators[0]["windows"][0]
    labels = [e["name"] for e in calculator["elements"] if e["role"] == "text"]
    check(all(digit in labels for digit in "0123456789"), f"the keypad's labels among {labels}")
    for e in calculator["elements"]:
        if e["role"] == "button" and e["width"] > 0:
            check(window["x"] - 2 <= e["x"] and e["x"] + e["width"] <= window["x"] +
                  window["width"] + 2 and window["y"] - 2 <= e["y"] and
                  e["y"] + e["height"] <= window["y"] + window["height"] + 2,
                  f"the button {e} outside the window {window}")
    os.kill(calculators[0]["pid"], 15)

    # The probe's window captured; the button and the label read where the tree has them.
    wx, wy, ww, wh = frame(probe.window)
    shot = picture_of(program.request("capture", display=0, width=ww, height=wh,
                                      region={"x": wx, "y": wy, "width": ww, "height": wh}))
    png = io.BytesIO()
    shot.save(png, "PNG")
    lines = program.request("text", png=base64.b64encode(png.getvalue()).decode())
    check(lines.get("ok"), f"text: {lines}")
    tree = program.request("tree", app="Probe")
    for role, name in (("text", "pressed"), ("button", "Press me")):
        e = element_of(tree, role, name)
        read = [line for line in lines["lines"] if line["text"] == name]
        check(read, f"{name!r} among {[line['text'] for line in lines['lines']]}")
        box = read[0]
        check(box["x"] + wx >= e["x"] - 4 and box["y"] + wy >= e["y"] - 4 and
              box["x"] + wx + box["width"] <= e["x"] + e["width"] + 4 and
              box["y"] + wy + box["height"] <= e["y"] + e["height"] + 4,
              f"{name!r} read at {box} outside {e}")

    check_equal(program.request("guide"), {"ok": True}, "guide")
    window = guide_window()
    check(window is not None, "the guide window was not listed")
    subprocess.run(["wmctrl", "-i", "-c", str(window)], check=True, timeout=20)
    deadline = time.monotonic() + 20
    while map_state(window) != "IsUnMapped":
        check(time.monotonic() < deadline, "the guide window did not close")
        time.sleep(0.05)
    program.finish(0)
    check_equal(keyboard_map(), before, "the keyboard map")
    x11_desktop.stop(owner)
    probe.close()


# Run by a copy of the interpreter: the program's peer is whoever made the socketpair.
PEER = """
import json, socket, subprocess, sys
ours, theirs = socket.socketpair()
proc = subprocess.Popen([sys.argv[1], "--serve"], stdin=theirs, stdout=theirs,
                        stderr=subprocess.PIPE)
theirs.close()
ours.sendall(b'{"id":1,"type":"access"}\\n')
ours.shutdown(socket.SHUT_WR)
errors = proc.stderr.read().decode()
proc.wait(60)
try:
    heard = ours.recv(4096).decode()
except ConnectionResetError:
    heard = ""
print(json.dumps({"status": proc.returncode, "stderr": errors, "reply": heard}))
"""


def refused_peer(desktop):
    """A peer whose executable the allow-list does not name is refused: standard error says which
    and why, the peer hears nothing."""
    write_allow_list()
    copy = os.path.join(desktop.scratch, "python3")
    shutil.copy2(os.readlink("/proc/self/exe"), copy)
    done = subprocess.run([copy, "-c", PEER, PROGRAM], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    check_equal(done.returncode, 0, f"the peer: {done.stderr}")
    check_equal(json.loads(done.stdout),
                {"status": 1, "reply": "",
                 "stderr": f"The peer's executable {copy} is not on the allow-list "
                           f"{ALLOW_LIST}.\n" + REFUSED}, "the refusal")


CASES = {"full_run": full_run, "refused_peer": refused_peer, "tree": tree_case, "selection": selection, "capture": capture,
         "input": input, "paste": paste, "open": open_case, "guide": guide,
         "accessibility_bus": accessibility_bus_case}


def main():
    global PROGRAM, BUNDLE_ID, TEST_WINDOW, ALLOW_LIST
    PROGRAM, BUNDLE_ID, TEST_WINDOW, ALLOW_LIST, case = sys.argv[1:]
    if shutil.which("Xvfb") is None:
        if os.environ.get("TESSAVANT_REQUIRE_X11") == "1":
            print(f"{case}: the X11 tests cannot run: Xvfb is not installed", file=sys.stderr)
            return 1
        print(f"{case}: skipped: Xvfb is not installed")
        return SKIPPED
    with x11_desktop.Desktop(TEST_WINDOW) as desktop:
        try:
            CASES[case](desktop)
        except Failure as e:
            print(f"{case}: {e}", file=sys.stderr)
            return 1
        except Exception:
            import traceback
            print(f"{case}: {traceback.format_exc()}", file=sys.stderr)
            return 1
    print(f"{case}: ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
