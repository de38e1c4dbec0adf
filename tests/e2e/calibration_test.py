#!/usr/bin/env python3
"""The user's own grid and screenshot test mode, driven like a user on one display and prefix.

Calibration over a fake game whose command card is drawn with a grid unlike the built-in one: the window
shows a frozen copy of the game with the drag rectangle; Esc, a right click, a drag that is too small and
one that covers the button row change nothing and say why; a drag around the eight candidate cells gives a
grid whose cells then match and is saved with six decimals. Screenshot test mode through the menu's file
dialog (typed into like a user): the local row shows the picture's cells, an unreadable file keeps them, F9
cuts them again, the cue stays hidden, a picture larger than the screen cannot be calibrated, a calibration
in test mode re-cuts at once and is not saved, and "返回实时" goes back to the game with the saved grid.

usage: calibration_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE
QELT_CALIBRATION_PICTURE=PATH also writes a PNG of the calibration window during the drag."""
import math
import os
import re
import subprocess
import sys
import tempfile
import time

from panel_support import check, CONNECTED, ROW, PanelWindow, logsim, windows_path
from scenario import Scenario, ends_normally, finish, never, wait

DEFAULT = (0.77265, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674)
# A game at another interface scale: cells further up and left, wider apart. The dragged rectangle of its
# eight cells gives this grid back (cell width 0.866 and height 0.945 of a step).
OTHER = (0.74, 0.74, 0.062, 0.075, 0.866 * 0.062, 0.945 * 0.075)
# The drag around its eight cells in the 1600 x 900 game: the outer corners of cells 0 and 7.
OTHER_DRAG = ((1184, 666), (1568, 798))
# The grid that drag saves: x0 / W, y0 / H, then a column step of 384 / 3.866 / 1600 and a row step of
# 132 / 1.945 / 900, and cells 0.866 and 0.945 of a step (worked by hand, six decimals).
OTHER_SAVED = "0.740000,0.740000,0.062080,0.075407,0.053761,0.071260"
# Under the built-in grid the game's cells are cut in the wrong places: its cells 0, 1, 2, 4 and 5 lie partly
# over the bright cells and pass the occupancy test (bright samples 45, 64, 35, 15 and 33 %), 3, 6 and 7
# lie on the dark background (worked out from the cell rectangles).
LIVE_BUILT_IN = ("实时截图 · 截到 5 个英雄槽", "直接显示游戏截图 · 未进行英雄图片匹配")
# The picture for calibration in test mode: yet another grid, whose occupied cells 1, 4 and 6 the built-in
# grid misses but for its cell 1 (1324-1400 x 704-765 at 1600 x 900), which lies wholly inside this grid's
# cell 6 (1316-1408 x 691-767); no other built-in cell touches a bright one.
THIRD = (0.69, 0.678, 0.0664, 0.0894, 0.866 * 0.0664, 0.945 * 0.0894)
THIRD_CELLS = (1, 4, 6)
OUTLINE = (155, 215, 173)
BANNER = (22, 27, 27)
GAME_POS, GAME_SIZE = (40, 40), (1600, 900)


def half_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def cell_rect(grid, width, height, cell):
    left, top, col, row, cw, ch = grid
    x = half_away((cell % 4 * col + left) * width)
    y = half_away((cell // 4 * row + top) * height)
    return x, y, x + half_away(width * cw), y + half_away(height * ch)


def cell_colour(slot):
    return (200, 40 + 20 * slot, 90)


def picture(path, width, height, grid, occupied):
    """A dark game screenshot whose listed candidate cells of `grid` hold a bright colour per slot."""
    import struct
    import zlib
    boxes = [cell_rect(grid, width, height, s) + (s,) for s in occupied]
    dark = bytes((4, 4, 6)) * width
    rows = bytearray()
    for y in range(height):
        row = bytearray(dark)
        for x0, y0, x1, y1, s in boxes:
            if y0 <= y < y1:
                row[3 * x0:3 * x1] = bytes(cell_colour(s)) * (x1 - x0)
        rows += b"\0" + row
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def eight_cell_drag(grid, width, height):
    """Corners of the outer edge of cells 0-7 in picture pixels."""
    l, t, _, _ = cell_rect(grid, width, height, 0)
    _, _, r, b = cell_rect(grid, width, height, 7)
    return (l, t), (r, b)


class Panel(PanelWindow):
    def visible(self):
        return self.window in self.d.xdotool("search", "--onlyvisible", "--name", "^QELT-SWAP$").split()

    def tiles(self, shot):
        """The centre colour of the local row's eight candidate tiles (local player in row 0, zoom 1)."""
        x, y, _, _ = self.where()
        return [shot.at(x + 714 + 70 * (k % 4) + 32, y + 102 + 68 * (k // 4) + 32) for k in range(8)]

    def shows(self, shot, occupied):
        tiles = self.tiles(shot)
        return all(tiles[k] == cell_colour(k) if k in occupied else tiles[k] == ROW for k in range(8))

    def selected(self, shot, slot):
        """The local row's tile is framed in the highlight colour (a 2-pixel pen on its top edge)."""
        x, y, _, _ = self.where()
        cx, top = x + 714 + 70 * (slot % 4) + 32, y + 102 + 68 * (slot // 4)
        return any(shot.at(cx, top + d) == OUTLINE for d in (-1, 0, 1, 2))

    def menu(self, item):
        self.click(998, 20)
        time.sleep(0.8)
        self.click(1009, 56 + 31 * item)


def calibration_window(display):
    found = display.xdotool("search", "--onlyvisible", "--name", "^头像区域校准$").split()
    return display.geometry(found[0]) if found else None


def cue_shown(display):
    return bool(display.xdotool("search", "--onlyvisible", "--name", "^游戏内操作提示$").split())


def drag(display, a, b, during=None):
    """Presses at screen point a, moves to b in a few steps, runs `during` and releases."""
    display.xdotool("mousemove", *a)
    time.sleep(0.3)
    display.xdotool("mousedown", 1)
    for step in range(1, 7):
        display.xdotool("mousemove", a[0] + (b[0] - a[0]) * step // 6, a[1] + (b[1] - a[1]) * step // 6)
        time.sleep(0.05)
    time.sleep(0.3)
    if during:
        during()
    display.xdotool("mouseup", 1)


def grid_setting(ini):
    with open(ini, "rb") as f:
        data = f.read()
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", "replace")
    m = re.search(r"^grid=(.*?)\s*$", text, re.M)
    return m.group(1) if m else None


def main():
    exe, sim, prefix, fake = sys.argv[1:5]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    with Scenario(prefix) as sc, tempfile.TemporaryDirectory() as tmp:
        display = sc.display
        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        live, shot, third, big, bad = (os.path.join(tmp, n) for n in
                                       ("live.png", "shot.png", "third.png", "big.png", "bad.png"))
        picture(live, *GAME_SIZE, OTHER, (0, 1, 2, 5))
        picture(shot, 1280, 720, DEFAULT, (3, 4, 6))
        picture(third, 1600, 900, THIRD, THIRD_CELLS)
        picture(big, 2000, 1000, DEFAULT, (0, 7))
        with open(bad, "w") as f:
            f.write("not a picture\n")
        ini = sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n")

        game = sc.game(fake, size=GAME_SIZE, pos=GAME_POS, image=live)
        panel_proc = sc.start_panel(exe)
        panel = Panel(display)
        if not check(panel.window, "the panel window appears"):
            return 1
        check(wait(lambda: panel.where()[:2] == (60, 100), 30), f"the panel docks to the game: {panel.where()}")
        gx, gy = game.client.x, game.client.y
        screen = lambda p: (gx + p[0], gy + p[1])
        shot_before = display.wait_for(lambda s: panel.says(s, *LIVE_BUILT_IN, CONNECTED), timeout=15)
        check(shot_before is not None, "live capture with the built-in grid")
        shot_before = shot_before or display.grab()
        tiles_before = panel.tiles(shot_before)
        check(not panel.shows(shot_before, (0, 1, 2, 5)) and all(tiles_before[k] == ROW for k in (3, 6, 7)),
              f"the built-in grid misses the game's cells: {tiles_before}")
        live_again = lambda s: panel.says(s, *LIVE_BUILT_IN, CONNECTED) and panel.tiles(s) == tiles_before

        # Paused, so that no capture replaces the lines under test.
        panel.menu(2)
        paused = ("监听已暂停 · 保留上次结果", "点击菜单中的“恢复实时”继续。")
        check(display.wait_for(lambda s: panel.says(s, *paused), timeout=10) is not None, "capture paused")

        # The window: a frozen copy of the game's client area exactly over it, the panel hidden.
        panel.menu(1)
        check(wait(lambda: calibration_window(display) == (gx, gy, *GAME_SIZE)),
              f"menu item 1 opens the calibration window over the client area: {calibration_window(display)}")
        check(not panel.visible(), "the panel is hidden while it is open")
        l, t, r, b = cell_rect(OTHER, *GAME_SIZE, 5)
        frozen = display.wait_for(lambda s: s.at(gx + (l + r) // 2, gy + (t + b) // 2) == cell_colour(5)
                                  and s.at(gx + 25, gy + 82) == BANNER, timeout=5)
        check(frozen is not None, "it shows the game's picture at 1:1 under the instruction banner")
        check(frozen is not None and frozen.at(gx + 600, gy + 400) == (4, 4, 6),
              "the copy holds the game where the panel was, not the panel")
        game.show(shot)  # the game changes: the window keeps its frozen copy
        time.sleep(1)
        check(display.grab().at(gx + (l + r) // 2, gy + (t + b) // 2) == cell_colour(5), "the copy stays frozen")
        game.show(live)
        display.xdotool("key", "Escape")
        check(wait(lambda: calibration_window(display) is None), "Esc closes it")
        check(wait(panel.visible), "the panel is shown again")
        check(display.wait_for(lambda s: panel.says(s, *paused), timeout=5) is not None and grid_setting(ini) is None,
              "Esc leaves the lines and the settings as they were")

        # A drag over all three rows leaves no room for the button row below: refused.
        rejected = ("校准范围无效", "请框选右下角前两行全部 8 格（含空格），不要包含最下面功能按钮。")
        panel.menu(1)
        check(wait(lambda: calibration_window(display) is not None), "the calibration window opens again")
        a, _ = eight_cell_drag(OTHER, *GAME_SIZE)
        _, _, r11, b11 = cell_rect(OTHER, *GAME_SIZE, 11)
        drag(display, screen(a), screen((r11, b11)))
        check(wait(lambda: calibration_window(display) is None), "the drag closes the window")
        check(display.wait_for(lambda s: panel.says(s, *rejected), timeout=5) is not None,
              "a drag covering the button row is refused with its two lines")
        check(grid_setting(ini) is None, "and nothing is saved")

        # A right click cancels; a 79 x 200 drag is refused.
        panel.menu(2)
        check(display.wait_for(live_again, timeout=10) is not None, "capture resumed with the built-in grid")
        panel.menu(2)
        check(display.wait_for(lambda s: panel.says(s, *paused), timeout=10) is not None, "paused again")
        panel.menu(1)
        check(wait(lambda: calibration_window(display) is not None), "the window opens again")
        display.click(gx + 700, gy + 500, button=3)
        check(wait(lambda: calibration_window(display) is None) and wait(panel.visible),
              "a right click closes it and brings the panel back")
        check(display.wait_for(lambda s: panel.says(s, *paused), timeout=5) is not None, "with the lines unchanged")
        panel.menu(1)
        check(wait(lambda: calibration_window(display) is not None), "and once more")
        drag(display, (gx + 900, gy + 300), (gx + 979, gy + 500))
        check(display.wait_for(lambda s: panel.says(s, *rejected), timeout=5) is not None,
              "a 79 x 200 drag is refused with the same lines")
        panel.menu(2)
        check(display.wait_for(live_again, timeout=10) is not None and grid_setting(ini) is None,
              "the grid in use is still the built-in one and nothing was saved")

        # The accepted drag around the eight cells, live.
        a, b = OTHER_DRAG
        check(eight_cell_drag(OTHER, *GAME_SIZE) == OTHER_DRAG, "the drag is the eight cells' outer edge")
        panel.menu(1)
        check(wait(lambda: calibration_window(display) is not None), "the window opens for the real drag")

        def during():
            edge = display.wait_for(lambda s: any(s.at(gx + (a[0] + b[0]) // 2, gy + a[1] + d) == OUTLINE
                                                  for d in (-1, 0, 1)), timeout=5)
            check(edge is not None, "the dragged rectangle is outlined in green")
            out = os.environ.get("QELT_CALIBRATION_PICTURE")
            if out:
                subprocess.run(["import", "-display", display.name, "-window", "root", "-crop",
                                f"{GAME_SIZE[0]}x{GAME_SIZE[1]}+{gx}+{gy}", "+repage", out],
                               check=True)
        drag(display, screen(a), screen(b), during)
        check(wait(lambda: calibration_window(display) is None) and wait(panel.visible), "accepted: the window closes")
        matched = display.wait_for(lambda s: panel.shows(s, (0, 1, 2, 5)), timeout=15)
        check(matched is not None, "the local row now shows cells 0, 1, 2 and 5 of the game, 3 stays empty")
        check(matched is not None and panel.says(matched, "实时截图 · 截到 4 个英雄槽", "直接显示游戏截图 · 未进行英雄图片匹配",
                                                 CONNECTED), "live capture goes on with the new grid")
        check(grid_setting(ini) == OTHER_SAVED, f"the grid is saved with six decimals: {grid_setting(ini)}")

        # Screenshot test mode through the file dialog, typed into like a user.
        def open_picture(path):
            panel.menu(0)
            dialog = display.find_window("^选择完整游戏截图（不含聊天、文件管理器等边框）$", timeout=20)
            if not check(dialog is not None, "menu item 0 opens the file dialog with its title"):
                return
            time.sleep(1)
            display.xdotool("type", "--delay", "15", windows_path(path))
            display.xdotool("key", "Return")
            check(wait(lambda: not display.xdotool("search", "--onlyvisible", "--name", "^选择完整游戏截图").split()),
                  "the dialog closes")

        open_picture(shot)
        test_lines = ("截图测试 · 截到 3 个英雄槽", "直接显示游戏截图 · 未进行英雄图片匹配")
        s = display.wait_for(lambda s: panel.shows(s, (3, 4, 6)), timeout=15)
        check(s is not None, "test mode: the local row shows the picture's cells 3, 4 and 6 (built-in grid)")
        check(s is not None and panel.says(s, *test_lines), "with the test mode's lines")
        # The click selects the cell (its tile is framed). The cue frames a selection only over a game in front,
        # so the player clicks into the game, away from the panel and the command card, as after choosing; the
        # frame, which would come within a tick or two, stays away for much longer than that.
        panel.click(714 + 70 * 3 + 32, 102 + 32)
        check(display.wait_for(lambda s: panel.selected(s, 3), timeout=5) is not None, "a click selects cell 3")
        display.click(gx + 1400, gy + 150)
        check(wait(lambda: game.where().state == "foreground", 10), f"the game is in front: {game.where()}")
        check(never(lambda: cue_shown(display), 3), "a selected cell gets no cue frame in test mode")

        open_picture(bad)
        s = display.wait_for(lambda s: panel.says(s, "图片打不开", "请选择有效 PNG、JPG 或 BMP 游戏截图。"), timeout=10)
        check(s is not None and panel.shows(s, (3, 4, 6)), "an unreadable file says so and keeps the test picture")
        display.xdotool("mousemove", gx + 800, gy + 400)
        display.xdotool("key", "F9")
        s = display.wait_for(lambda s: panel.says(s, "截图重扫 · 截到 3 个英雄槽", test_lines[1]), timeout=10)
        check(s is not None and panel.shows(s, (3, 4, 6)), "F9 cuts the test picture again")

        open_picture(big)
        check(display.wait_for(lambda s: panel.shows(s, (0, 7)), timeout=15) is not None, "a 2000 x 1000 picture is cut")
        panel.menu(1)
        s = display.wait_for(lambda s: panel.says(s, "图片大于当前屏幕", "请先在游戏实时模式校准，或使用较小的截图测试。"),
                             timeout=10)
        check(s is not None and calibration_window(display) is None and panel.visible(),
              "it is larger than the screen: no calibration window, the panel stays")

        open_picture(third)
        want = [cell_colour(6) if k == 1 else ROW for k in range(8)]
        s = display.wait_for(lambda s: panel.says(s, "截图测试 · 截到 1 个英雄槽", test_lines[1]), timeout=10)
        check(s is not None and panel.tiles(s) == want,
              f"a picture of another grid is cut in the wrong places by the built-in one: {s and panel.tiles(s)}")
        panel.menu(1)
        check(wait(lambda: calibration_window(display) == (0, 0, 1600, 900)),
              f"in test mode the window shows the picture at the work area's corner: {calibration_window(display)}")
        ta, tb = eight_cell_drag(THIRD, 1600, 900)
        drag(display, ta, tb)
        s = display.wait_for(lambda s: panel.shows(s, THIRD_CELLS), timeout=10)
        check(s is not None and panel.says(s, "截图校准 · 截到 3 个英雄槽", test_lines[1]),
              "a calibration in test mode re-cuts the picture at once")
        check(grid_setting(ini) == OTHER_SAVED, "and is not saved")

        panel.menu(2)
        time.sleep(1)
        game.front()  # the player goes back to the game
        s = display.wait_for(lambda s: panel.shows(s, (0, 1, 2, 5)), timeout=15)
        check(s is not None and panel.says(s, "实时截图 · 截到 4 个英雄槽", test_lines[1], CONNECTED),
              "返回实时: live capture of the game again, with the saved grid "
              f"({game.where()}, {panel.tiles(display.grab())}, {game.clicks[-3:]})")

        # No game any more (paused, so that the capture step does not replace the lines at once).
        panel.menu(2)
        check(display.wait_for(lambda s: panel.says(s, *paused), timeout=10) is not None, "paused before the game closes")
        game.close()
        panel.menu(1)
        s = display.wait_for(lambda s: panel.says(s, "请先打开游戏再校准", "进入选人界面并选中能量环。"), timeout=10)
        check(s is not None and calibration_window(display) is None and panel.visible(),
              "without a game nothing opens and the panel stays")

        panel.click(1120 - 24, 20)
        ends_normally(panel_proc)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
