#!/usr/bin/env python3
"""Renders docs/platform-path-dialog.png: the first-run platform-path dialog of
qelt-swap.exe under Wine on a private Xvfb display, with an install folder
typed in. The picture is the dialog's client area: without a window manager
the frame and caption are not drawn.

usage: docs/platform_path_picture.py [OUT.png]   (needs the windows preset built)"""
import glob
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from fakegame import Display  # noqa: E402
from panel_support import WINE_RUN  # noqa: E402

EXE = os.path.join(ROOT, "build", "windows", "src", "app", "qelt-swap.exe")
PREFIX = os.path.join(ROOT, "build", "windows", "wineprefix-pathdlg-picture")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "platform-path-dialog.png")
    display = Display(1280, 800)
    env = dict(display.env, QELT_WINEPREFIX=PREFIX)
    proc = None
    try:
        subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
        for folder in glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "AppData", "Local", "QeltHeroSwap")):
            shutil.rmtree(folder)  # no settings: the first-run form
        proc = subprocess.Popen([WINE_RUN, EXE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = display.find_window("^配置 11 平台$", timeout=120)
        if not window:
            raise SystemExit("the dialog did not appear")
        time.sleep(1)
        display.xdotool("type", "--delay", "30", "D:\\Program Files (x86)\\5211game")
        time.sleep(1)
        x, y, w, h = display.geometry(window)
        subprocess.run(["import", "-display", display.name, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                        "+repage", "-strip", out], check=True)
        # A thin edge, so the white window stands out on a white page.
        subprocess.run(["convert", out, "-bordercolor", "#9a9a9a", "-border", "1", out], check=True)
        print(f"{out}: {w}x{h}")
        display.xdotool("key", "Escape")
        proc.wait(timeout=60)
        proc = None
    finally:
        if proc:
            proc.kill()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=dict(env, WINEPREFIX=PREFIX), capture_output=True)
        display.close()


if __name__ == "__main__":
    main()
