#!/usr/bin/env python3
"""The panel at 144 DPI (a Wine prefix with LogPixels 144, dpiScale 1.5): it docks to a qelt-fakegame.exe
window at the client origin + (30, 90), and the cue frame round a selected cell is the cell + 11 on each
side, drawn with a 5-pixel pen. The panel is about 1680 x 1071 there, so the game and the display are large
enough that it does not cover the command card. Reuses capture_cue_test's helpers.

usage: capture_cue_dpi_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE"""
import os
import subprocess
import sys
import tempfile

from capture_cue_test import cell_colour, cell_rect, cue_geometry
from panel_support import WINE_RUN, WINESERVER, check, logsim, screenshot, windows_path
from scenario import Scenario, finish, wait

SCALE = 1.5
GAME = (2400, 1400)


def scaled(v):
    return int(v * SCALE + 0.5)


def tile_centre(panel_at, slot):
    """The local row's candidate tile (row 0) at 144 DPI."""
    x, y = panel_at
    return x + scaled(714 + 70 * (slot % 4) + 32), y + scaled(102 + 68 * (slot // 4) + 32)


def green(p):
    return p[0] == 55 and p[2] == 90  # the pulsing green pen: (55, 143..255, 90)


def run(exe, sim, prefix, fake):
    with Scenario(prefix, 2560, 1600) as sc, tempfile.TemporaryDirectory() as tmp:
        display, env = sc.display, sc.env
        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        image = os.path.join(tmp, "game.png")
        screenshot(image, *GAME, occupied=(0, 1, 2, 5))
        sc.settings_folder()  # the prefix exists before its registry is written
        for key in (r"HKCU\Control Panel\Desktop", r"HKCC\Software\Fonts"):
            subprocess.run([WINE_RUN, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"],
                           env=env, capture_output=True, timeout=300)
        subprocess.run([WINESERVER, "-w"], env=dict(env, WINEPREFIX=prefix), capture_output=True, timeout=120)
        sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n")

        game = sc.game(fake, size=GAME, pos=(40, 40), image=image)
        sc.start_panel(exe)
        window = display.find_window("^QELT-SWAP$", timeout=120)
        if not check(window, "the panel window appears"):
            return
        gx, gy = game.client.x, game.client.y
        docked = (gx + 30, gy + 90)
        check(wait(lambda: display.geometry(window)[:2] == docked, seconds=20),
              f"the panel docks at the client origin + (30, 90): {display.geometry(window)} vs {docked}")
        at = display.geometry(window)
        print("panel at 144 DPI:", at, flush=True)
        check(at[2] == scaled(1120), f"the panel is 1.5 times as wide: {at[2]}")

        shot = display.wait_for(lambda s: s.at(*tile_centre(at[:2], 1)) == cell_colour(1), timeout=20)
        if not check(shot is not None, "the local row shows the game's cell 1"):
            return
        display.click(*tile_centre(at[:2], 1))
        l, t, r, b = cell_rect(*GAME, 1)
        want = (gx + l - 11, gy + t - 11, r - l + 22, b - t + 22)
        check(wait(lambda: cue_geometry(display) == want), f"the frame is cell 1 + 11: {cue_geometry(display)} vs {want}")

        # The pen's width, counted inwards from the frame window's top and left edges where it is green.
        mid_x, mid_y = want[0] + want[2] // 2, want[1] + want[3] // 2
        shot = display.wait_for(lambda s: green(s.at(mid_x, want[1] + 1)), timeout=5)
        if check(shot is not None, "the frame is drawn in green"):
            top = [green(shot.at(mid_x, want[1] + i)) for i in range(12)]
            left = [green(shot.at(want[0] + i, mid_y)) for i in range(12)]
            print("top edge:", "".join("#" if g else "." for g in top), "left edge:",
                  "".join("#" if g else "." for g in left), flush=True)
            check(top == [True] * 5 + [False] * 7 and left == [True] * 5 + [False] * 7,
                  "the pen is 5 pixels wide from the frame's edge inwards")


def main():
    exe, sim, prefix, fake = sys.argv[1:5]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    run(exe, sim, prefix, fake)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
