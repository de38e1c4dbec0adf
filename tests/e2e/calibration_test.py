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
import glob
import math
import os
import re
import subprocess
import sys
import tempfile
import time

from fakegame import Display, FakeGame
from panel_support import check, failures, BACKGROUND, ROW, WINE_RUN, FontMetrics, logsim, stop_wine, windows_path

DEFAULT = (0.77265, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674)
# A game at another interface scale: cells further up and left, wider apart. The dragged rectangle of its
# eight cells gives this grid back (cell width 0.866 and height 0.945 of a step).
OTHER = (0.74, 0.74, 0.062, 0.075, 0.866 * 0.062, 0.945 * 0.075)
# The picture for calibration in test mode: yet another grid.
THIRD = (0.70, 0.66, 0.065, 0.085, 0.866 * 0.065, 0.945 * 0.085)
NOTICE = (0xF6, 0xCC, 0x75)
CONNECTED = (0x9B, 0xD7, 0xAD)
MUTED_HINT_SIZE, SITUATION_SIZE = 9, 10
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


def saved_grid_text(a, b, width, height):
    """capture/grid as the program computes and writes it for a drag from a to b."""
    x0, y0 = min(a[0], b[0]), min(a[1], b[1])
    w, h = abs(a[0] - b[0]), abs(a[1] - b[1])
    col, row = w / 3.866 / width, h / 1.945 / height
    return ",".join("%f" % v for v in (x0 / width, y0 / height, col, row, 0.866 * col, 0.945 * row))


class Panel:
    def __init__(self, display):
        self.d = display
        self.window = display.find_window("^QELT-SWAP$", timeout=120)
        self.metrics = FontMetrics()

    def where(self):
        return self.d.geometry(self.window)

    def visible(self):
        return self.window in self.d.xdotool("search", "--onlyvisible", "--name", "^QELT-SWAP$").split()

    def tiles(self, shot):
        """The centre colour of the local row's eight candidate tiles (local player in row 0, zoom 1)."""
        x, y, _, _ = self.where()
        return [shot.at(x + 714 + 70 * (k % 4) + 32, y + 102 + 68 * (k // 4) + 32) for k in range(8)]

    def shows(self, shot, occupied):
        tiles = self.tiles(shot)
        return all(tiles[k] == cell_colour(k) if k in occupied else tiles[k] == ROW for k in range(8))

    def click(self, dx, dy):
        x, y, _, _ = self.where()
        self.d.click(x + dx, y + dy)

    def menu(self, item):
        self.click(998, 20)
        time.sleep(0.8)
        self.click(1009, 56 + 31 * item)

    def _ink(self, shot, y0, y1):
        """Leftmost and rightmost x (panel coordinates) of text drawn in the strip y0-y1 of 680-1100."""
        x, y, _, _ = self.where()
        xs = []
        for yy in range(y0, y1):
            row = shot.row(x + 680, y + yy, 420)
            for i in range(420):
                p = row[3 * i:3 * i + 3]
                if sum(abs(p[c] - BACKGROUND[c]) for c in range(3)) > 60:
                    xs.append(680 + i)
        return (min(xs), max(xs)) if xs else None

    def says(self, shot, first, hint, colour=NOTICE):
        """The two situation lines, right-aligned at 1100, are as wide as these texts and the first is drawn
        in `colour`."""
        x, y, _, _ = self.where()
        brightest = max((shot.at(x + xx, y + yy) for yy in range(43, 59) for xx in range(680, 1100)), key=sum)
        # Anti-aliasing blends thin strokes with the background: judge the hue of the brightest pixel.
        coloured = brightest[0] > brightest[1] + 20 if colour == NOTICE else brightest[1] > brightest[0] + 20
        return coloured and self._fits(self._ink(shot, 43, 59), first, SITUATION_SIZE) and \
            self._fits(self._ink(shot, 61, 76), hint, MUTED_HINT_SIZE)

    def _fits(self, ink, text, size):
        if ink is None:
            return False
        want = self.metrics.width(text, size)
        # Measured from the left: a closing full stop has its ink in the left half of its advance.
        return ink[1] <= 1099 and 1100 - want - 1 <= ink[0] <= 1100 - want + 3


def wait(predicate, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return False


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
    display = Display()
    env = dict(display.env, QELT_WINEPREFIX=prefix)
    procs, games = [], []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
            logsim(sim, root, "--local-slot", "1", "--picks", "0")
            live, shot, third, big, bad = (os.path.join(tmp, n) for n in
                                           ("live.png", "shot.png", "third.png", "big.png", "bad.png"))
            picture(live, *GAME_SIZE, OTHER, (0, 1, 2, 5))
            picture(shot, 1280, 720, DEFAULT, (3, 4, 6))
            picture(third, 1600, 900, THIRD, (1, 6, 7))
            picture(big, 2000, 1000, DEFAULT, (0, 7))
            with open(bad, "w") as f:
                f.write("not a picture\n")
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))[0]
            ini = os.path.join(appdata, "QeltHeroSwap", "prototype.ini")
            os.makedirs(os.path.dirname(ini), exist_ok=True)
            with open(ini, "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n")

            game = FakeGame(fake, env, size=GAME_SIZE, pos=GAME_POS, image=live)
            games.append(game)
            procs.append(subprocess.Popen([WINE_RUN, exe], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            panel = Panel(display)
            if not check(panel.window, "the panel window appears"):
                return 1
            check(wait(lambda: panel.where()[:2] == (60, 100), 30), f"the panel docks to the game: {panel.where()}")
            gx, gy = game.client.x, game.client.y
            screen = lambda p: (gx + p[0], gy + p[1])
            time.sleep(3)
            shot_before = display.grab()
            tiles_before = panel.tiles(shot_before)
            check(not panel.shows(shot_before, (0, 1, 2, 5)), "the built-in grid misses the game's cells")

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
            check(display.wait_for(lambda s: not panel.says(s, *rejected), timeout=10) is not None, "capture resumed")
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
            resumed = display.wait_for(lambda s: not panel.says(s, *rejected) and panel.tiles(s) == tiles_before,
                                       timeout=10)
            check(resumed is not None and grid_setting(ini) is None,
                  "the grid in use is still the built-in one and nothing was saved")

            # The accepted drag around the eight cells, live.
            a, b = eight_cell_drag(OTHER, *GAME_SIZE)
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
            want = saved_grid_text(a, b, *GAME_SIZE)
            check(grid_setting(ini) == want, f"the grid is saved with six decimals: {grid_setting(ini)} vs {want}")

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
            panel.click(714 + 70 * 3 + 32, 102 + 32)
            time.sleep(2)
            check(not cue_shown(display), "a selected cell gets no cue frame in test mode")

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
            check(display.wait_for(lambda s: not panel.shows(s, (1, 6, 7)), timeout=10) is not None,
                  "a picture of another grid is not matched by the built-in one")
            panel.menu(1)
            check(wait(lambda: calibration_window(display) == (0, 0, 1600, 900)),
                  f"in test mode the window shows the picture at the work area's corner: {calibration_window(display)}")
            ta, tb = eight_cell_drag(THIRD, 1600, 900)
            drag(display, ta, tb)
            s = display.wait_for(lambda s: panel.shows(s, (1, 6, 7)), timeout=10)
            check(s is not None and panel.says(s, "截图校准 · 截到 3 个英雄槽", test_lines[1]),
                  "a calibration in test mode re-cuts the picture at once")
            check(grid_setting(ini) == want, "and is not saved")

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
            games.remove(game)
            game.close()
            panel.menu(1)
            s = display.wait_for(lambda s: panel.says(s, "请先打开游戏再校准", "进入选人界面并选中能量环。"), timeout=10)
            check(s is not None and calibration_window(display) is None and panel.visible(),
                  "without a game nothing opens and the panel stays")

            panel.click(1120 - 24, 20)
            code = None
            try:
                code = procs[0].wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
            check(code == 0, f"the panel closes with exit code {code}")
    finally:
        for g in games:
            g.stop()
        for p in procs:
            if p.poll() is None:
                p.kill()
        stop_wine(env)
        display.close()
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
