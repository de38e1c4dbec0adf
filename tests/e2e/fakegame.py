"""Drives qelt-fakegame.exe, the stand-in game window, from end-to-end tests, and a private X display
to watch it on.

    from fakegame import Display, FakeGame

    display = Display()                                   # private Xvfb, 1920 x 1080
    env = dict(display.env, QELT_WINEPREFIX=prefix)       # one prefix per display
    with FakeGame(exe, env, image="/tmp/shot.png", pos=(40, 40)) as game:
        game.client                       # Where(x, y, w, h, state): client rectangle on the screen
        game.move(200, 100)               # every window command returns the new Where
        game.show("/tmp/other.png")       # (width, height) of the picture; FakeGameError if undecodable
        display.click(game.client.x + 812, game.client.y + 640)
        game.wait_click()                 # Click("left", 812, 640)
        game.back(); game.front(); game.minimize(); game.restore(); game.title("魔兽争霸 III")
        assert game.close() == 0
    display.close()

Paths may be Unix paths; they are handed to the game as Wine's Z: paths. Each command answers with one
line; `send` waits for the answer of its own command and raises FakeGameError on an error line. An answer
means the window has done it and painted; X may show the pixels a moment later, so probe the screen with
`display.wait_for(predicate)`. `game.lines` keeps everything the game printed, `game.clicks` every click,
`game.startup_error` the error line of an undecodable --image. Several games (a second one titled, say,
"记事本" to take the foreground) can share one display and prefix.
"""
import collections
import os
import queue
import re
import signal
import subprocess
import threading
import time

from panel_support import WINE_RUN, windows_path

Where = collections.namedtuple("Where", "x y w h state")  # state: foreground, background or minimized
Click = collections.namedtuple("Click", "button x y")


class FakeGameError(Exception):
    pass


def _game_path(path):
    return windows_path(path) if str(path).startswith("/") else str(path)


class FakeGame:
    def __init__(self, exe, env=None, title=None, size=None, pos=None, image=None, commands=None, ready_timeout=180,
                 options=()):
        """size = (w, h) of the client area, pos = (x, y) of its origin on the screen; commands = a file of
        command lines run before standard input (their answers are taken with `expect`); options = further
        command-line options ("--class", NAME, "--no-activate", "--topmost")."""
        args = [WINE_RUN, exe]
        if title is not None:
            args += ["--title", title]
        if size is not None:
            args += ["--size", f"{size[0]}x{size[1]}"]
        if pos is not None:
            args += ["--pos", f"{pos[0]},{pos[1]}"]
        if image is not None:
            args += ["--image", _game_path(image)]
        if commands is not None:
            args += ["--commands", _game_path(commands)]
        args += list(options)
        self.lines = []  # every line the game printed, in order
        self.clicks = []  # every Click so far
        self._pending = []  # answer lines not yet taken by expect
        self._ended = False
        self._changed = threading.Condition()
        self._click_queue = queue.Queue()
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()
        try:
            ready = self._take(lambda line: line.startswith("ready "), ready_timeout, "the ready line")
            m = re.fullmatch(r"ready (0x[0-9a-f]+) (-?\d+) (-?\d+) (\d+) (\d+)", ready)
            self.hwnd = int(m.group(1), 16)
            self.client = Where(*map(int, m.groups()[1:]), "foreground")
            # A round trip, so that an undecodable --image has been reported.
            self.where()
        except BaseException:
            self.stop()
            raise
        errors = [line for line in self._pending if line.startswith("error image:")]
        self.startup_error = errors[0] if errors else None

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            m = re.fullmatch(r"click (\w+) (-?\d+) (-?\d+)", line)
            with self._changed:
                self.lines.append(line)
                if m:
                    click = Click(m.group(1), int(m.group(2)), int(m.group(3)))
                    self.clicks.append(click)
                    self._click_queue.put(click)
                else:
                    self._pending.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def _take(self, wanted, timeout, what):
        end = time.time() + timeout
        with self._changed:
            while True:
                for i, line in enumerate(self._pending):
                    if wanted(line):
                        return self._pending.pop(i)
                if self._ended:
                    raise FakeGameError(f"the fake game ended while waiting for {what} (exit {self.proc.poll()})")
                left = end - time.time()
                if left <= 0:
                    raise FakeGameError(f"no answer within {timeout} s while waiting for {what}")
                self._changed.wait(left)

    def expect(self, name, timeout=30):
        """The fields after "ok NAME" of the oldest answer to NAME not taken yet (answers to the command
        file's lines wait here too); FakeGameError for "error NAME: ..."."""
        line = self._take(lambda l: l == f"ok {name}" or l.startswith((f"ok {name} ", f"error {name}:")), timeout,
                          f"the answer to {name}")
        if line.startswith("error "):
            raise FakeGameError(line)
        return line.split()[2:]

    def send(self, line, timeout=30):
        """Sends one command line and returns the fields of its ok answer."""
        try:
            self.proc.stdin.write((line + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise FakeGameError(f"the fake game has ended (exit {self.proc.poll()})") from None
        return self.expect(line.split()[0], timeout)

    def _window(self, line):
        f = self.send(line)
        where = Where(int(f[0]), int(f[1]), int(f[2]), int(f[3]), f[4])
        if where.state != "minimized":
            self.client = where
        return where

    def show(self, path):
        w, h = self.send(f"show {_game_path(path)}")
        return int(w), int(h)

    def move(self, x, y):
        """Moves the client origin to (x, y) on the screen."""
        return self._window(f"move {x} {y}")

    def resize(self, w, h):
        """Sets the client size, keeping the client origin."""
        return self._window(f"resize {w} {h}")

    def minimize(self):
        return self._window("minimize")

    def restore(self):
        return self._window("restore")

    def front(self):
        """Restores if minimised, raises over the other normal windows and takes the foreground."""
        return self._window("front")

    def back(self):
        """Goes behind every window and gives up the foreground (to the next normal window, or the desktop)."""
        return self._window("back")

    def where(self):
        return self._window("where")

    def title(self, text):
        self.send(f"title {text}")

    def wait_click(self, timeout=10):
        try:
            return self._click_queue.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self, timeout=60):
        """Closes the window; returns the exit code."""
        self.send("close")
        return self.wait(timeout)

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_xvfb(width, height):
    """An Xvfb server on a display number it picks and locks itself (-displayfd), so that tests started
    together never race for one and a number left locked by a killed server is never waited on. Returns the
    process and the display name once the server accepts clients."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as answer:
        while not number.endswith(b"\n"):
            chunk = answer.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        stop_xvfb(proc)
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.strip().decode()


def stop_xvfb(proc):
    """Ends the server so that it removes its lock and socket (a killed one leaves them, and its number
    stays taken)."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Screenshot:
    def __init__(self, raw, width, height):
        self.raw, self.width, self.height = raw, width, height

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.raw[i:i + 3])

    def row(self, x, y, count):
        """count pixels from (x, y) as RGB bytes."""
        i = 3 * (y * self.width + x)
        return self.raw[i:i + 3 * count]


class Display:
    """A private Xvfb display; `env` carries DISPLAY for wine-run, xdotool and import."""

    def __init__(self, width=1920, height=1080):
        self.width, self.height = width, height
        self.proc, self.name = start_xvfb(width, height)
        self.env = dict(os.environ, DISPLAY=self.name)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True,
                              text=True).stdout

    def find_window(self, title_regex, timeout=30):
        """The X window id of the first window whose name matches, or None."""
        end = time.time() + timeout
        while time.time() < end:
            found = self.xdotool("search", "--name", title_regex).split()
            if found:
                return found[0]
            time.sleep(0.3)
        return None

    def geometry(self, window):
        """(x, y, w, h) of an X window, None once it is gone; under Wine without a window manager it is the
        client area."""
        geo = self.xdotool("getwindowgeometry", window)
        position = re.search(r"Position: (-?\d+),(-?\d+)", geo)
        size = re.search(r"Geometry: (\d+)x(\d+)", geo)
        if not position or not size:
            return None
        return tuple(map(int, position.groups() + size.groups()))

    def click(self, x, y, button=1):
        # Wine needs the pointer to arrive before the press, or the press goes to the old position.
        self.xdotool("mousemove", x, y)
        time.sleep(0.2)
        self.xdotool("click", button)

    def grab(self):
        raw = subprocess.run(["import", "-display", self.name, "-window", "root", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        return Screenshot(raw, self.width, self.height)

    def wait_for(self, predicate, timeout=10):
        """Grabs until predicate(screenshot) holds; the last screenshot, or None on time-out."""
        end = time.time() + timeout
        while True:
            shot = self.grab()
            if predicate(shot):
                return shot
            if time.time() > end:
                return None
            time.sleep(0.2)

    def close(self):
        if self.proc:
            stop_xvfb(self.proc)
            self.proc = None
