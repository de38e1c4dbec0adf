#!/usr/bin/env python3
"""Which window is the game, and a game the screen copy cannot see.

A qelt-fakegame.exe with the game's own window class, kept on top, docked, showing its cells and a selected
cell framed. Raised over the frame, it does not hide it: the frame goes back on top. An Explorer folder window
titled "Warcraft III" and a browser window about the game, raised above it without taking the foreground,
neither wipe the cells nor re-dock the panel the user dragged away; the browser covering the command card
stops the capture with its own situation, and back in the game the frame returns without a new click. The game
then drawn where the screen copy does not see it: the situation says so, with what to do, and the cells stay.
(That a print of the game window is then taken instead is shown in-process by recognition_win32_test: Wine
does not print a window of another process.)

usage: game_window_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE"""
import glob
import os
import subprocess
import sys
import tempfile
import time

from calibration_test import Panel, drag
from capture_cue_test import CONNECTED, cell_rect, cue_geometry, wait
from fakegame import Display, FakeGame
from panel_support import check, failures, WINE_RUN, logsim, screenshot, stop_wine, windows_path

GAME_CLASS = ("--class", "Warcraft III")
SIZE = (1700, 960)
COVERED = ("其他窗口挡住了采样区域", "保留上次结果；移开游戏右下角的窗口后恢复。")
BLACK = ("截图全黑 · 看不到游戏画面", "请改用窗口模式，或在游戏程序属性里勾选“禁用全屏优化”。")
LIVE = ("实时截图 · 截到 4 个英雄槽", "直接显示游戏截图 · 未进行英雄图片匹配")


def frame_of(game, cell):
    l, t, r, b = cell_rect(*SIZE, cell)
    return game.client.x + l - 7, game.client.y + t - 7, r - l + 14, b - t + 14


def pen_shows(display, frame):
    """The frame's top edge shows the pulsing green pen on the screen."""
    x, y = frame[0] + frame[2] // 2, frame[1] + 1
    return display.wait_for(lambda s: s.at(x, y)[0] == 55 and s.at(x, y)[2] == 90, timeout=5) is not None


def stays(predicate, seconds=2.0):
    """The predicate holds on every look for a while."""
    end = time.time() + seconds
    while time.time() < end:
        if not predicate():
            return False
        time.sleep(0.25)
    return True


def main():
    exe, sim, prefix, fake = sys.argv[1:5]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    display = Display()
    env = dict(display.env, QELT_WINEPREFIX=prefix)
    procs, games = [], []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "log")
            logsim(sim, root, "--local-slot", "1", "--picks", "0")
            cells = os.path.join(tmp, "cells.png")
            screenshot(cells, *SIZE, occupied=(0, 1, 2, 5))
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))[0]
            os.makedirs(os.path.join(appdata, "QeltHeroSwap"), exist_ok=True)
            with open(os.path.join(appdata, "QeltHeroSwap", "prototype.ini"), "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n")

            # The game's own window, kept on top of other windows as some players set it.
            game = FakeGame(fake, env, size=SIZE, pos=(40, 40), image=cells, options=GAME_CLASS + ("--topmost",))
            games.append(game)
            procs.append(subprocess.Popen([WINE_RUN, exe], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            panel = Panel(display)
            if not check(panel.window, "the panel window appears"):
                return 1
            check(wait(lambda: panel.where()[:2] == (60, 100), 60), f"the panel docks to the game: {panel.where()}")
            shows_cells = lambda s: panel.shows(s, (0, 1, 2, 5))
            check(display.wait_for(shows_cells, timeout=20) is not None, "the local row shows the game's cells")
            panel.click(714 + 70 + 32, 102 + 32)
            want = frame_of(game, 1)
            check(wait(lambda: cue_geometry(display) == want), f"the frame shows cell 1: {cue_geometry(display)}")

            # The game raised over the frame (and the panel): the frame goes back on top at once.
            game.front()
            check(pen_shows(display, want), "the topmost game raised over the frame: the frame is on top again")
            check(display.wait_for(shows_cells, timeout=10) is not None, "and the panel, refitting, too")

            # The user drags the panel away from the dock point and clicks back into the game.
            x, y, _, _ = panel.where()
            drag(display, (x + 300, y + 20), (x + 350, y + 220))
            dragged = panel.where()[:2]
            check(dragged != (x, y), f"the panel was dragged to {dragged}")
            game.front()
            check(display.wait_for(shows_cells, timeout=10) is not None, "the dragged panel shows the cells")

            # An Explorer window of the install folder, raised above the game away from its command card.
            popup = ("--topmost", "--no-activate")
            folder = FakeGame(fake, env, title="Warcraft III", size=(600, 500), pos=(1250, 60),
                              options=("--class", "CabinetWClass") + popup)
            games.append(folder)
            check(game.where().state == "foreground", "the folder window did not take the foreground")
            check(stays(lambda: cue_geometry(display) == want),
                  f"with the folder window above the game the frame stays: {cue_geometry(display)}")
            check(shows_cells(display.grab()), "and the cells stay")

            # A browser window about the game, raised over the command card.
            browser = FakeGame(fake, env, title="Warcraft III 攻略 - Google Chrome", size=(600, 370),
                               pos=(1300, 700), options=("--class", "Chrome_WidgetWin_1") + popup)
            games.append(browser)
            check(game.where().state == "foreground", "the browser window did not take the foreground")
            shot = display.wait_for(lambda s: panel.says(s, *COVERED), timeout=10)
            check(shot is not None, "the situation line says another window covers the command card")
            check(shot is not None and shows_cells(shot), "the cells stay while it covers them")
            check(wait(lambda: cue_geometry(display) is None), "the frame goes while the command card is covered")

            # Back in the game: the frame returns without a click, the panel stays where the user put it.
            game.front()
            check(wait(lambda: cue_geometry(display) == want, 5),
                  f"back in the game the frame returns without a click: {cue_geometry(display)} vs {want}")
            check(pen_shows(display, want), "and is drawn")
            check(panel.where()[:2] == dragged, f"the dragged panel was not docked again: {panel.where()[:2]}")
            for g in (folder, browser):
                g.close()
                games.remove(g)

            # The game now drawn where the screen copy does not see it (as in exclusive fullscreen). Wine cannot
            # print a window of another process (it sends no WM_PRINT across processes), so here the print is
            # black as well: the situation says so and what to do, and the last cells stay.
            game.send("print-only on")
            at = (game.client.x + cell_rect(*SIZE, 0)[0] + 5, game.client.y + cell_rect(*SIZE, 0)[1] + 5)
            check(display.wait_for(lambda s: s.at(*at) == (0, 0, 0), timeout=5) is not None,
                  "the game shows black on the screen")
            shot = display.wait_for(lambda s: panel.says(s, *BLACK), timeout=10)
            check(shot is not None, "the situation line says the copy is black and what to do")
            check(shot is not None and shows_cells(shot), "the last cells stay")
            game.send("print-only off")
            check(display.wait_for(lambda s: panel.says(s, *LIVE, CONNECTED), timeout=10) is not None,
                  "drawn on the screen again, the game is captured live again")

            panel.click(1120 - 24, 20)
            try:
                code = procs[0].wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, f"the panel closes with exit code {code}")
    finally:
        for g in games:
            g.stop()
        for p in procs:
            if p.poll() is None:
                p.kill()
        stop_wine(env)
        display.close()
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
