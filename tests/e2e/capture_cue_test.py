#!/usr/bin/env python3
"""The panel sees the game: it docks to a qelt-fakegame.exe window, shows the candidate cells of the
game's command card in the local row, frames a selected cell over the game with the pulsing cue, lets
clicks through the frame reach the game, shows a cell's tooltip under a resting pointer, and says why it
captures nothing when it cannot.

usage: capture_cue_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE QELT_TEST_PROBE_EXE"""
import glob
import math
import os
import sys
import tempfile
import time

from panel_support import (check, CONNECTED, NOTICE, ROW, ROW_GREY, PanelWindow, logsim, player_colour, screenshot,
                           windows_path)
from panel_support import failures  # noqa: F401 (read as capture_cue_test.failures by scripts built on this one)
from scenario import Scenario, ends_normally, finish, wait
from window_probe import probe_once

GRID = (0.77265, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674)
PULSE = {255, 227, 199, 171, 143}
LOCAL_USER = 1000003184         # qelt-logsim's user in slot 1 (seed 1)


def half_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def cell_rect(width, height, cell):
    left, top, col, row, cw, ch = GRID
    x = half_away((cell % 4 * col + left) * width)
    y = half_away((cell // 4 * row + top) * height)
    return x, y, x + half_away(width * cw), y + half_away(height * ch)


def cell_colour(slot):
    return (200, 40 + 20 * slot, 90)  # panel_support.screenshot's cells


class Panel(PanelWindow):
    def tile(self, shot, slot):
        """The centre of the local row's candidate tile (local player in row 0, zoom 1, 96 DPI)."""
        x, y, _, _ = self.where()
        return shot.at(x + 714 + 70 * (slot % 4) + 32, y + 102 + 68 * (slot // 4) + 32)

    def situation(self, shot, colour):
        x, y, _, _ = self.where()
        return any(shot.row(x + 680, y + yy, 420)[i:i + 3] == bytes(colour) for yy in range(44, 58)
                   for i in range(0, 3 * 420, 3))


def cue_geometry(display):
    found = display.xdotool("search", "--onlyvisible", "--name", "^游戏内操作提示$").split()
    return display.geometry(found[0]) if found else None


def main():
    exe, sim, prefix, fake, probe = sys.argv[1:6]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    with Scenario(prefix) as sc, tempfile.TemporaryDirectory() as tmp:
        display, env = sc.display, sc.env
        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        small, big, rerolled = (os.path.join(tmp, n) for n in ("small.png", "big.png", "rerolled.png"))
        screenshot(small, 1280, 720, occupied=(0, 1, 2, 5))
        screenshot(big, 1700, 960, occupied=(0, 1, 2, 5))
        screenshot(rerolled, 1700, 960, occupied=(3, 4, 6))
        sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n")

        # Windows that only look like the game are not taken for it: the capture step runs and finds no game,
        # and with them still open the panel docks to the real game when it starts.
        decoys = [sc.game(fake, title="Warcraft Logs", size=(800, 600), pos=(1000, 100), image=big),
                  sc.game(fake, title="Warcraft III", size=(320, 240), pos=(1400, 760), image=small)]
        panel_proc = sc.start_panel(exe)
        panel = Panel(display)
        if not check(panel.window, "the panel window appears"):
            return 1
        no_game = ("等待 Warcraft III 窗口", "打开游戏，或使用“截图测试”查看识别效果。")
        check(display.wait_for(lambda shot: panel.says(shot, *no_game), timeout=20) is not None,
              "with a log window and a tiny 'Warcraft III' the capture step finds no game")
        start = panel.where()
        check(start[:2] == (30, 60), f"and the panel stays where it started: {start[:2]}")

        # A game so small that the docked panel covers its command card: nothing is captured, and the
        # panel says why.
        game = sc.game(fake, size=(1280, 720), pos=(60, 60), image=small)
        check(wait(lambda: panel.where()[:2] == (80, 120)),
              f"the panel docks to the game, not to the look-alikes, at the client origin + (20, 60): {panel.where()}")
        for g in decoys:
            g.close()
        shot = display.wait_for(lambda s: panel.situation(s, NOTICE), timeout=10)
        check(shot is not None, "the situation line says the panel covers the command card")
        check(shot is not None and panel.tile(shot, 0) == ROW, "nothing is captured under the panel")

        # Large enough: the occupied cells appear in their slots, an empty one stays empty.
        game.resize(1700, 960)
        game.show(big)
        shot = display.wait_for(lambda s: all(panel.tile(s, k) == cell_colour(k) for k in (0, 1, 2, 5)), timeout=10)
        check(shot is not None, "the local row shows cells 0, 1, 2 and 5 of the game")
        check(shot is not None and panel.tile(shot, 3) == ROW, "empty cell 3 stays empty")
        check(shot is not None and panel.situation(shot, CONNECTED), "the situation line reports a live capture")

        # The pointer resting on a local cell shows that cell's tooltip.
        x, y, _, _ = panel.where()
        display.xdotool("mousemove", x + 714 + 70 * 2 + 32, y + 102 + 32)
        tip = []
        check(wait(lambda: tip.append(probe_once(probe, env, "tip")[0]) or (tip[-1] or "").startswith("候选槽位 3\n")),
              f"resting on cell 2 shows its tooltip: {tip[-1:]}")

        # A click on a local cell frames that cell over the game.
        panel.click(714 + 70 + 32, 102 + 32)
        gx, gy = game.client.x, game.client.y
        l, t, r, b = cell_rect(1700, 960, 1)
        want = (gx + l - 7, gy + t - 7, r - l + 14, b - t + 14)
        check(wait(lambda: cue_geometry(display) == want), f"the cue frames cell 1: {cue_geometry(display)} vs {want}")
        edge = (want[0] + want[2] // 2, want[1] + 1)
        shot = display.wait_for(lambda s: s.at(*edge)[0] == 55 and s.at(*edge)[2] == 90, timeout=5)
        check(shot is not None and shot.at(*edge)[1] in PULSE, f"the frame is drawn in pulsing green at {edge}")
        # The pre-selection also shows in the line-up: the local player's colour bar (slot 1) grows,
        # drawn by the animation timer.
        grown = []
        for _ in range(4):
            shot, (x, y, _, _) = display.grab(), panel.where()
            bar = [shot.at(x + 18 + i, y + 191) for i in range(78)]
            if any(p not in (player_colour(1), ROW) for p in bar):
                break
            grown.append(bar.count(player_colour(1)))
            time.sleep(0.25)
        check(len(grown) == 4 and len(set(grown)) > 1, f"the local player's colour bar grows: {grown}")
        display.click(want[0] + want[2] // 2, want[1] + want[3] // 2)
        click = game.wait_click()
        check(click is not None and click.button == "left" and abs(click.x - (l + r) // 2) <= 1
              and abs(click.y - (t + b) // 2) <= 1, f"a click through the frame reaches the game: {click}")

        # The game behind another window, or minimised: the frame goes; back in front: it returns.
        game.back()
        check(wait(lambda: cue_geometry(display) is None), "the frame goes when the game is not in front")
        check(display.wait_for(lambda s: panel.situation(s, NOTICE), timeout=10) is not None,
              "the situation line says the game is not in front")
        game.front()
        check(wait(lambda: cue_geometry(display) == want), "the frame returns with the game, without a click")
        game.minimize()
        check(wait(lambda: cue_geometry(display) is None), "the frame goes while the game is minimised")
        game.restore()
        game.front()
        gx, gy = game.client.x, game.client.y
        want = (gx + l - 7, gy + t - 7, r - l + 14, b - t + 14)
        check(wait(lambda: cue_geometry(display) == want),
              f"the frame returns after a restore: {cue_geometry(display)} vs {want} (game {game.client}, "
              f"local cells {[panel.tile(display.grab(), k) for k in (0, 1, 2, 5)]})")

        # A reroll while the frame is up: the new cells arrive and the selection is cleared.
        game.show(rerolled)
        shot = display.wait_for(lambda s: all(panel.tile(s, k) == cell_colour(k) for k in (3, 4, 6)), timeout=10)
        check(shot is not None and panel.tile(shot, 1) == ROW, "the rerolled cells replace the old ones")
        check(wait(lambda: cue_geometry(display) is None), "the changed cells clear the selection and its frame")

        # A panel the user dragged stays where it was put, even after the capture step has provably run on
        # the moved game (docking comes before the capture in every step).
        x, y, _, _ = panel.where()
        display.xdotool("mousemove", x + 300, y + 20)
        display.xdotool("mousedown", 1)
        for step in range(1, 6):
            display.xdotool("mousemove", x + 300 + 10 * step, y + 20 + 40 * step)
            time.sleep(0.05)
        display.xdotool("mouseup", 1)
        dragged = (x + 50, y + 200)
        check(wait(lambda: panel.where()[:2] == dragged), f"the panel follows the drag to {dragged}: {panel.where()}")
        game.move(120, 50)
        game.front()  # the drag may have activated the panel; the player clicks back into the game
        game.show(big)
        shot = display.wait_for(lambda s: all(panel.tile(s, k) == cell_colour(k) for k in (0, 1, 2, 5)), timeout=10)
        check(shot is not None, "the moved game's new cells are captured")
        check(panel.where()[:2] == dragged, f"a dragged panel stops docking: {dragged} then {panel.where()[:2]}")

        # The local pick confirmed in the logs: capture stops, the frame goes and the local row shows no cell
        # any more, greyed like every confirmed row.
        panel.click(714 + 70 + 32, 102 + 68 + 32)
        gx, gy = game.client.x, game.client.y
        l, t, r, b = cell_rect(1700, 960, 5)
        want = (gx + l - 7, gy + t - 7, r - l + 14, b - t + 14)
        check(wait(lambda: cue_geometry(display) == want),
              f"the frame follows the moved game to cell 5: {cue_geometry(display)} vs {want}")
        worker = glob.glob(os.path.join(root, "*", "W3L_*", "DxWorker.dll_*"))[0]
        with open(worker, "a") as f:
            f.write(f"time=20:10:00 [VPN] user: {LOCAL_USER}, GOT Hero id: 1215324524, team: 0\r\n")
        check(wait(lambda: cue_geometry(display) is None, seconds=15), "a confirmed local pick takes the frame away")
        # Emptied, the row closes to one line (the panel 650 high again) and, confirmed, is greyed: tiles 1-3
        # show its greyed background (tile 0's centre lies under its "已确认选择").
        emptied = lambda s: panel.where()[3] == 650 and all(panel.tile(s, k) == ROW_GREY for k in (1, 2, 3))
        check(display.wait_for(emptied, timeout=10) is not None, "and empties the local row: "
              f"{panel.where()}, {[panel.tile(display.grab(), k) for k in (1, 2, 3)]}")

        panel.click(1120 - 24, 20)
        ends_normally(panel_proc)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
