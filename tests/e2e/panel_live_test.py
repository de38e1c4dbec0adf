#!/usr/bin/env python3
"""The real panel on its own X display: it follows a log folder that changes
while it runs, answers clicks at design coordinates (tiles, menu, check
boxes, close box), resizes with a drag, writes its settings, and exits 0.

usage: panel_live_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX"""
import glob
import os
import re
import sys
import tempfile
import time

import fakegame
from panel_support import check, BACKGROUND, ROW, logsim, windows_path
from scenario import Scenario, ends_normally, finish, wait

HIGHLIGHT = (0x2B, 0x3E, 0x31)
WIDTH, HEIGHT = 1600, 1000  # the display


class Display(fakegame.Display):
    def __init__(self):
        super().__init__(WIDTH, HEIGHT)


class Panel:
    def __init__(self, display, window):
        self.d = display
        self.window = window
        self.refresh()

    def refresh(self):
        self.x, self.y, self.w, self.h = self.d.geometry(self.window)

    def click(self, dx, dy):
        self.d.click(self.x + dx, self.y + dy)
        time.sleep(0.6)

    def pixel(self, dx, dy):
        return self.d.grab().at(self.x + dx, self.y + dy)

    def wait_pixel(self, dx, dy, want, seconds=10):
        """want: a colour, or a predicate on the colour."""
        ok = want if callable(want) else (lambda got: got == want)
        return bool(wait(lambda: ok(self.pixel(dx, dy)), seconds, 0.3))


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
    with Scenario(prefix, WIDTH, HEIGHT) as sc, tempfile.TemporaryDirectory() as tmp:
        display = sc.display
        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n")

        proc = sc.start_panel(exe)
        window = display.find_window("^QELT-SWAP$", timeout=60)
        if not check(window, "the panel window appears"):
            return 1
        p = Panel(display, window)
        check(wait(lambda: (p.refresh(), (p.w, p.h))[1] == (1120, 650)), f"panel size {p.w}x{p.h}")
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
        check(wait(lambda: re.search(r"\[audio\]\s*enabled=0", ini(prefix))), "voice switched off in the settings")

        # The reroll check box.
        p.click(540, 21)
        check(wait(lambda: re.search(r"showReroll=0", ini(prefix))), "reroll tile switched off in the settings")

        # A drag on the bottom-right corner zooms the panel.
        display.xdotool("mousemove", p.x + p.w - 2, p.y + p.h - 2)
        display.xdotool("mousedown", 1)
        for step in range(1, 11):
            display.xdotool("mousemove", p.x + p.w - 2 + 22 * step, p.y + p.h - 2 + 10 * step)
            time.sleep(0.05)
        display.xdotool("mouseup", 1)
        check(wait(lambda: (p.refresh(), p.w)[1] == 1120 + 220), f"the drag widened the panel by 220 pixels: {p.w}")
        check(p.wait_pixel(10, 50, BACKGROUND), "repainted after the drag")

        # The close box ends the program normally.
        p.click(p.w - 24, 20)
        ends_normally(proc)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
