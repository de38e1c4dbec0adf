#!/usr/bin/env python3
"""The stand-in game window on its own X display, in one run: options and a command file place it, the
display shows its pictures at 1:1 from the client origin, it follows moves, answers bad input with error
lines and goes on, prints clicks in client coordinates, takes a Chinese caption, and exits 0 on close.

usage: fakegame_test.py QELT_FAKEGAME_EXE PREFIX"""
import os
import sys
import tempfile
import zlib

from fakegame import FakeGameError, Where
from panel_support import check, screenshot, write_png
from scenario import Scenario, finish


def png_rows(path):
    """Rows of RGB bytes of a PNG as panel_support.write_png writes it (8-bit RGB, filter 0 on every row)."""
    data = open(path, "rb").read()
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    body, i = b"", 8
    while i < len(data):
        n = int.from_bytes(data[i:i + 4], "big")
        if data[i + 4:i + 8] == b"IDAT":
            body += data[i + 8:i + 8 + n]
        i += 12 + n
    raw = zlib.decompress(body)
    stride = 3 * width + 1
    return [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


def shows(rows, x, y, width, height):
    """A predicate: the screen shows the top-left width x height of the picture at (x, y), pixel for pixel."""
    return lambda shot: all(shot.row(x, y + r, width) == rows[r][:3 * width] for r in range(height))


def main():
    exe, prefix = sys.argv[1], sys.argv[2]
    with Scenario(prefix) as sc, tempfile.TemporaryDirectory() as tmp:
        display = sc.display
        # A picture whose colour encodes the position, so any offset or scaling shows, smaller than the client.
        coded = os.path.join(tmp, "编码 coded.png")  # a Chinese name on the command line
        write_png(coded, 1280, 720, lambda x, y: (x % 251, y % 241, (7 * x + 13 * y) % 256))
        coded_rows = png_rows(coded)
        # A hero-select screenshot larger than the client, so the window crops it.
        hero = os.path.join(tmp, "英雄选择 hero select.png")  # and on standard input
        screenshot(hero, 1920, 1080)
        hero_rows = png_rows(hero)
        broken = os.path.join(tmp, "broken.png")
        with open(broken, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 64)
        script = os.path.join(tmp, "start.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("# placed by the command file before standard input\r\nmove 60 50\r\n\r\nresize 1600 900\r\n")

        game = sc.game(exe, size=(1280, 720), pos=(30, 40), image=coded, commands=script)
        check(game.startup_error is None, f"the picture given with --image decodes: {game.startup_error}")
        first = game.lines[0].split()
        check(first[0] == "ready" and first[2:] == ["30", "40", "1280", "720"],
              f"ready line with the client rectangle from --pos and --size: {game.lines[0]}")
        check(game.expect("move") == ["60", "50", "1280", "720", "foreground"], "the command file moves it")
        check(game.expect("resize") == ["60", "50", "1600", "900", "foreground"], "and resizes the client")

        window = display.find_window("^Warcraft III$")
        if not check(window, "a window titled Warcraft III appears on the display"):
            return 1
        check(display.geometry(window) == (60, 50, 1600, 900),
              f"its client area is 1600 x 900 at (60, 50): {display.geometry(window)}")
        shot = display.wait_for(shows(coded_rows, 60, 50, 1280, 720))
        check(shot, "the picture is on the screen at 1:1 from the client origin")
        if shot:
            check(shot.at(60 + 1280, 50) == (0, 0, 0) and shot.at(60 + 1599, 50 + 899) == (0, 0, 0),
                  "black where the picture does not reach")

        check(game.move(300, 120) == Where(300, 120, 1600, 900, "foreground"), "move places the client origin")
        check(display.wait_for(shows(coded_rows, 300, 120, 1280, 720)), "the picture follows the move")

        check(game.show(hero) == (1920, 1080), "show answers with the picture's size")
        check(display.wait_for(shows(hero_rows, 300, 120, 1600, 900)), "show replaces the pixels, cropped")

        for line, want in ((f"show {broken}", "error show: cannot decode"),
                           ("show Z:\\no\\such.png", "error show: cannot decode"), ("jump 3", "error jump:"),
                           ("move 1", "error move:"), ("title " + "x" * 70000, "error title: line longer")):
            try:
                game.send(line)
                check(False, f"{line[:40]!r} is refused")
            except FakeGameError as e:
                check(str(e).startswith(want), f"{line[:40]!r} answers {want!r}: {e}")
        check(game.where() == Where(300, 120, 1600, 900, "foreground"), "bad input leaves the window as it was")

        display.click(300 + 812, 120 + 640)
        check(game.wait_click() == ("left", 812, 640), "a left click is printed in client coordinates")
        display.click(300 + 1599, 120, button=3)
        check(game.wait_click() == ("right", 1599, 0), "a right click at the client's top-right pixel")

        caption = "魔兽争霸 III · 测试"
        game.title(caption)
        renamed = display.find_window("^魔兽争霸 III · 测试$", timeout=10)
        check(renamed == window, f"the Chinese caption reaches the display: {renamed}")
        check(display.xdotool("getwindowname", window).strip() == caption, "and reads back the same")

        check(game.back().state == "background", "back gives up the foreground")
        check(game.front().state == "foreground", "front takes it again")
        check(game.minimize().state == "minimized", "minimize")
        try:
            game.move(0, 0)
            check(False, "a minimized window refuses to move")
        except FakeGameError:
            pass
        check(game.restore() == Where(300, 120, 1600, 900, "foreground"), "restore brings back the same client")
        check(display.wait_for(shows(hero_rows, 300, 120, 1600, 900)), "and its picture")

        code = game.close()
        check(code == 0, f"close exits 0: {code}")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
