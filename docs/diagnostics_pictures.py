#!/usr/bin/env python3
"""Renders the pictures of the diagnostics: docs/crash-notice.png, the panel on the start after a crash
(the footer says so and how to export the diagnostics), and docs/panel-menu.png, the panel with its menu
open at "导出诊断信息…". The real panel runs under Wine on a private Xvfb display, following a simulated
game; a dump file left in its crashes folder stands for the last run's crash.

usage: docs/diagnostics_pictures.py   (needs both presets built)"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from fakegame import Display  # noqa: E402
from panel_support import WINE_RUN, logsim, windows_path  # noqa: E402

EXE = os.path.join(ROOT, "build", "windows", "src", "app", "qelt-swap.exe")
LOGSIM = os.path.join(ROOT, "build", "linux", "tools", "logsim", "qelt-logsim")
PREFIX = os.path.join(ROOT, "build", "windows", "wineprefix-diagnostics-picture")


def grab(display, window, out):
    x, y, w, h = display.geometry(window)
    subprocess.run(["import", "-display", display.name, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                    "-strip", out], check=True)
    print(f"{out}: {w}x{h}")


def main():
    display = Display(1280, 800)
    env = dict(display.env, QELT_WINEPREFIX=PREFIX)
    proc = None
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "log")
            logsim(LOGSIM, root, "--chinese", "--picks", "6", "--local-slot", "8")
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "AppData", "Local"))[0]
            home = os.path.join(appdata, "QeltHeroSwap")
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(os.path.join(home, "crashes"))
            with open(os.path.join(home, "prototype.ini"), "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n")
            with open(os.path.join(home, "crashes", "qelt-swap-0.4.1-20240501-203015.dmp"), "wb") as f:
                f.write(b"MDMP")
            proc = subprocess.Popen([WINE_RUN, EXE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = display.find_window("^QELT-SWAP$", timeout=120)
            if not window:
                raise SystemExit("the panel did not appear")
            time.sleep(4)
            grab(display, window, os.path.join(ROOT, "docs", "crash-notice.png"))
            x, y, w, _ = display.geometry(window)
            display.click(x + 998, y + 20)  # the menu button
            time.sleep(1.5)
            display.xdotool("mousemove", x + 1009, y + 42 + 31 * 7 + 14)  # resting on the new item
            time.sleep(1)
            grab(display, window, os.path.join(ROOT, "docs", "panel-menu.png"))
            display.click(x + 998, y + 20)
            time.sleep(0.5)
            display.click(x + w - 24, y + 20)  # the close box
            proc.wait(timeout=60)
            proc = None
    finally:
        if proc:
            proc.kill()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=dict(env, WINEPREFIX=PREFIX), capture_output=True)
        display.close()


if __name__ == "__main__":
    main()
