"""The world of one end-to-end scenario and its end: a private display, a Wine prefix holding the panel's
settings, the panel, fake games and other processes, waits for evidence, and a teardown that stops them all
in reverse order whatever happened.

    with Scenario(prefix) as sc:                    # a private 1920 x 1080 display; sc.env runs in the prefix
        sc.write_settings(f"[platform]\\nlogRoot={windows_path(root)}\\n")
        game = sc.game(fake_exe, size=(1700, 960), pos=(60, 60), image=png)
        panel = sc.start_panel(exe)                 # a Popen, killed at the end if still running
        window = sc.display.find_window("^QELT-SWAP$", timeout=120)
        check(wait(lambda: ..., 10), "something shows up")
        check(never(lambda: ..., 3), "something else never does")
        sc.defer(service.close)                     # any other step of the teardown
        ends_normally(panel)                        # after a click on its close box
    return finish()

An exception inside the block is a failure of the scenario (printed with its traceback), not a crash.
Scenario(None) has no prefix, Scenario(display=None) no display (room scenarios whose players bring their
own)."""
import glob
import os
import subprocess
import sys
import threading
import time
import traceback

from fakegame import Display, FakeGame
from panel_support import WINE_RUN, check, failures, stop_wine


def wait(predicate, seconds=10, step=0.2):
    """Polls until predicate gives a true value and returns it; at the time-out, the last value it gave."""
    end = time.time() + seconds
    while True:
        value = predicate()
        if value or time.time() > end:
            return value
        time.sleep(step)


def never(predicate, seconds, step=0.2):
    """Watches for the whole time: True when predicate never held, False as soon as it does."""
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return False
        time.sleep(step)
    return not predicate()


class Watch:
    """Evaluates predicate in the background from now until stop(), which says whether it ever held."""

    def __init__(self, predicate, step=0.2):
        self._predicate, self._step = predicate, step
        self._done = threading.Event()
        self.held = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done.is_set():
            if self._predicate():
                self.held = True
            self._done.wait(self._step)

    def stop(self):
        self._done.set()
        self._thread.join()
        self.held = self.held or bool(self._predicate())
        return self.held


def exit_code(proc, seconds=60):
    """The process's exit code, or None when it is still running after that many seconds."""
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def ends_normally(proc, what="the panel closes", seconds=60):
    """Checks that the process ends with exit code 0 within that many seconds."""
    code = exit_code(proc, seconds)
    return check(code == 0, f"{what} with exit code {code}")


def finish():
    """The summary line of the running test; its exit status."""
    print(f"{'passed' if not failures else 'FAILED'}: {len(failures)} failure(s)", flush=True)
    return 1 if failures else 0


class Scenario:
    def __init__(self, prefix=None, width=1920, height=1080, display=True):
        self.prefix = prefix
        self._undo = []
        self._settings = None
        self.display = Display(width, height) if display else None
        self.env = dict(self.display.env if self.display else os.environ)
        if prefix:
            self.env["QELT_WINEPREFIX"] = prefix

    def defer(self, step, *args):
        """Adds a step to the teardown (run last first)."""
        self._undo.append((step, args))

    def start(self, argv, **kwargs):
        """A process in the scenario's environment, killed at the end if it still runs."""
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen([str(a) for a in argv], **kwargs)
        self.defer(kill, proc)
        return proc

    def start_panel(self, exe, *args):
        return self.start([WINE_RUN, exe, *args])

    def game(self, exe, **kwargs):
        """A FakeGame on this display and prefix, stopped at the end."""
        game = FakeGame(exe, self.env, **kwargs)
        self.defer(game.stop)
        return game

    def settings_folder(self):
        """The panel's settings folder in the prefix (AppData\\Local\\QeltHeroSwap); the first call makes the
        prefix if it is new."""
        if not self._settings:
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=self.env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local"))[0]
            self._settings = os.path.join(appdata, "QeltHeroSwap")
        os.makedirs(self._settings, exist_ok=True)
        return self._settings

    def write_settings(self, text):
        """The settings file the panel starts with (CR LF lines, as Windows writes them); its path."""
        path = os.path.join(self.settings_folder(), "prototype.ini")
        with open(path, "w", newline="\r\n") as f:
            f.write(text)
        return path

    def close(self):
        while self._undo:
            step, args = self._undo.pop()
            try:
                step(*args)
            except Exception as e:  # the rest of the teardown still runs
                print(f"teardown: {step.__qualname__}: {e!r}", file=sys.stderr)
        if self.prefix:
            stop_wine(self.env)
        if self.display:
            self.display.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, tb):
        stopped = isinstance(error, (KeyboardInterrupt, SystemExit))
        if error is not None and not stopped:
            traceback.print_exception(kind, error, tb)
            check(False, f"the scenario ran to its end: {error!r}")
        self.close()
        return not stopped


def kill(proc):
    """Ends a process that may still run."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
