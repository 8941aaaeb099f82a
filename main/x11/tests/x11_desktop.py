"""The X11 test desktop for Python cases: a private user bus, Xvfb and openbox.

    with Desktop(test_window_program) as desktop:
        ...  # os.environ has DISPLAY, DBUS_SESSION_BUS_ADDRESS and the XDG folders

Every process it starts is stopped by its pid when the block ends, and dies with this process.
The applications its cases launch through others (an open command, the session bus), orphaned
when those end, come to this process, which stops them by their pids too.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)
XDG_FOLDERS = ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
               "XDG_STATE_HOME")


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def start(argv, **kwargs):
    """A child that ends with this process."""
    return subprocess.Popen(argv, preexec_fn=_die_with_parent, **kwargs)


def stop(process, grace=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _line(pipe, seconds=20):
    """One line of a child's output, waited for at most `seconds`."""
    import select
    data = b""
    deadline = time.monotonic() + seconds
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            raise RuntimeError("no line came")
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            raise RuntimeError("the output ended")
        data += chunk
    return data.decode().strip()


class Desktop:
    def __init__(self, test_window):
        self.test_window = test_window
        self.bus = self.server = self.window_manager = None
        self.display = None

    def __enter__(self):
        if shutil.which("Xvfb") is None:
            raise RuntimeError("Xvfb is not installed")
        _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)
        self.scratch = tempfile.mkdtemp(prefix="tessavant-x11-",
                                        dir=os.environ.get("TMPDIR") or "/tmp")
        for name in XDG_FOLDERS:
            folder = os.path.join(self.scratch, name)
            os.makedirs(folder, mode=0o700)
            os.environ[name] = folder
        self.bus = start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = _line(self.bus.stdout)
        self.start_server()
        return self

    def start_server(self, same_display=False):
        """Xvfb on a display of a high random number, so that other tests' servers, which take
        the lowest free ones, do not take it while it is restarted; on the same one again when
        `same_display`."""
        import random
        if same_display:
            try:
                os.unlink(self.lock_file())
            except FileNotFoundError:
                pass
        log = os.path.join(self.scratch, "xvfb.log")
        for attempt in range(20):
            display = self.display if same_display else f":{random.randrange(1000, 30000)}"
            argv = ["Xvfb", display, "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-br",
                    "-screen", "0", "1280x800x24"]
            with open(log, "ab") as errors:
                self.server = start(argv, stdout=subprocess.PIPE, stderr=errors)
            try:
                self.display = ":" + _line(self.server.stdout)
                break
            except RuntimeError:
                stop(self.server)
                if same_display or attempt == 19:
                    with open(log, errors="replace") as f:
                        raise RuntimeError("Xvfb did not start: " + f.read()[-2000:])
        os.environ["DISPLAY"] = self.display
        # What the session bus starts sees the display and the folders, as in a desktop session.
        subprocess.run(["dbus-update-activation-environment", "DISPLAY", *XDG_FOLDERS],
                       check=True, timeout=20, stdout=subprocess.DEVNULL)
        self.window_manager = start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        # Ready once it frames a window: it announces itself before it takes windows mapped
        # meanwhile.
        deadline = time.monotonic() + 30
        while True:
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not take the display")
            probe = start([self.test_window, "--geometry", "1x1+0+0"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)
            try:
                _line(probe.stdout, 0.5)
                return
            except RuntimeError:
                pass
            finally:
                probe.stdin.close()
                stop(probe)

    def lock_file(self):
        return f"/tmp/.X{self.display[1:]}-lock"

    def kill_server(self):
        stop(self.server)
        stop(self.window_manager)
        # Held in this process's name meanwhile, so that a server another test starts does not
        # take the display number.
        try:
            fd = os.open(self.lock_file(), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
        except FileExistsError:
            pass

    def __exit__(self, *exc):
        stop(self.window_manager)
        stop(self.server)
        stop(self.bus)
        stop_orphans()
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False


def children(parent=None):
    """The pids of the children of `parent`; by default of this process: those it started and the
    orphans it took in."""
    parent = os.getpid() if parent is None else parent
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == parent:
            found.append(int(entry))
    return found


def stop_orphans(grace=5):
    """Stops every child left, SIGKILL after `grace`, and reaps it."""
    left = children()
    for pid in left:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    def running(pid, flags=os.WNOHANG):
        try:
            return os.waitpid(pid, flags) == (0, 0)
        except ChildProcessError:
            return False
    deadline = time.monotonic() + grace
    while left:
        left = [pid for pid in left if running(pid)]
        if left and time.monotonic() > deadline:
            for pid in left:
                os.kill(pid, signal.SIGKILL)
                running(pid, 0)
            break
        time.sleep(0.02)


class TestWindow:
    """x11_test_window with `args`; `id` is its window once framed and mapped."""

    def __init__(self, program, *args):
        self.process = start([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.id = int(_line(self.process.stdout))

    def close(self):
        self.process.stdin.close()
        self.process.wait(20)
