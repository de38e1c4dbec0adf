#!/usr/bin/env python3
"""The real panel on its own X display: it follows a log folder that changes
while it runs, answers clicks at design coordinates (tiles, menu, check
boxes, close box), resizes with a drag, writes its settings, and exits 0.

usage: panel_live_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

from fakegame import start_xvfb, stop_xvfb
from panel_support import check, failures, BACKGROUND, ROW, WINE_RUN, logsim, stop_wine, windows_path

HIGHLIGHT = (0x2B, 0x3E, 0x31)


class Display:
    def __init__(self):
        self.proc, self.name = start_xvfb(1600, 1000)
        self.env = dict(os.environ, DISPLAY=self.name)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True).stdout

    def grab(self):
        raw = subprocess.run(["import", "-display", self.name, "-window", "root", "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        return raw

    def close(self):
        stop_xvfb(self.proc)


class Panel:
    def __init__(self, display, window):
        self.d = display
        self.window = window
        self.refresh()

    def refresh(self):
        geo = self.d.xdotool("getwindowgeometry", self.window)
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", geo).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", geo).groups())
        self.x, self.y, self.w, self.h = x, y, w, h

    def click(self, dx, dy):
        self.d.xdotool("mousemove", self.x + dx, self.y + dy)
        time.sleep(0.2)
        self.d.xdotool("click", 1)
        time.sleep(0.6)

    def pixel(self, dx, dy):
        raw = self.d.grab()
        i = 3 * ((self.y + dy) * 1600 + self.x + dx)
        return tuple(raw[i:i + 3])

    def wait_pixel(self, dx, dy, want, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            got = self.pixel(dx, dy)
            if (got == want) if not callable(want) else want(got):
                return True
            time.sleep(0.3)
        return False


def ini(prefix):
    files = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "QeltHeroSwap", "prototype.ini"))
    if not files:
        return ""
    data = open(files[0], "rb").read()
    return data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", "replace")


def main():
    exe, sim, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    display = Display()
    env = dict(display.env, QELT_WINEPREFIX=prefix)
    proc = None
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
            logsim(sim, root, "--local-slot", "1", "--picks", "0")
            # Prepare the prefix once, then the settings the panel starts with.
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))[0]
            os.makedirs(os.path.join(appdata, "QeltHeroSwap"), exist_ok=True)
            with open(os.path.join(appdata, "QeltHeroSwap", "prototype.ini"), "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n")

            proc = subprocess.Popen([WINE_RUN, exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = ""
            for _ in range(120):
                window = display.xdotool("search", "--name", "^QELT-SWAP$").split("\n")[0].strip()
                if window:
                    break
                time.sleep(0.5)
            if not check(window, "the panel window appears"):
                return 1
            time.sleep(2)
            p = Panel(display, window)
            check((p.w, p.h) == (1120, 650), f"panel size {p.w}x{p.h}")
            check(p.wait_pixel(10, 50, BACKGROUND), "background painted")

            # A pick arrives in the logs while the panel runs: the second card turns into a portrait.
            card = (95 + 57, 140)
            check(p.wait_pixel(*card, ROW), "the second card waits for a pick")
            worker = glob.glob(os.path.join(root, "*", "W3L_*", "DxWorker.dll_*"))[0]
            with open(worker, "a") as f:
                f.write("time=20:10:00 [VPN] user: 1000006351, GOT Hero id: 1215324524, team: 0\r\n")
            check(p.wait_pixel(*card, lambda c: c != ROW, seconds=15), "the tick picks up the new pick")

            # The local "?" tile: select, then deselect.
            tile = (533, 113)
            p.click(554, 134)
            check(p.wait_pixel(*tile, HIGHLIGHT), "a click selects the ? tile")
            p.click(554, 134)
            check(p.wait_pixel(*tile, ROW), "a second click clears it")

            # The menu opens, runs the voice toggle, and closes.
            p.click(998, 20)
            check(p.wait_pixel(915, 45, ROW), "the menu opens")
            p.click(1009, 42 + 31 * 5 + 14)
            check(p.wait_pixel(915, 45, BACKGROUND), "running an item closes the menu")
            check(re.search(r"\[audio\]\s*enabled=0", ini(prefix)) is not None, "voice switched off in the settings")

            # The reroll check box.
            p.click(540, 21)
            time.sleep(0.5)
            check(re.search(r"showReroll=0", ini(prefix)) is not None, "reroll tile switched off in the settings")

            # A drag on the bottom-right corner zooms the panel.
            display.xdotool("mousemove", p.x + p.w - 2, p.y + p.h - 2)
            display.xdotool("mousedown", 1)
            for step in range(1, 11):
                display.xdotool("mousemove", p.x + p.w - 2 + 22 * step, p.y + p.h - 2 + 10 * step)
                time.sleep(0.05)
            display.xdotool("mouseup", 1)
            time.sleep(1)
            p.refresh()
            check(1200 <= p.w <= 2240, f"the drag widened the panel: {p.w}")
            check(p.wait_pixel(10, 50, BACKGROUND), "repainted after the drag")

            # The close box ends the program normally.
            p.click(p.w - 24, 20)
            try:
                code = proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, f"exit code {code}")
            proc = None
    finally:
        if proc:
            proc.kill()
        stop_wine(env)
        display.close()
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
