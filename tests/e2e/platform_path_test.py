#!/usr/bin/env python3
"""The platform-path dialog as a new user meets it: on a first start without a
usable folder it comes before the panel, "退出" ends the program with 0, a
pasted install folder is resolved, saved and followed, wrong input and an
unwritable settings file keep it open with their messages, and the folder
browser fills the field. From the panel's menu: cancel changes nothing, a new
folder switches the panel to another game.

usage: platform_path_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_WINTEXT_EXE"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from panel_support import WINESERVER, check, ROW, ROW_GREY, logsim, windows_path
from scenario import Scenario, Watch, exit_code, finish, never, wait
from window_probe import probe_once

TITLE = "配置 11 平台"
DIALOG = "QeltPlatformPath"
PANEL = "QeltHeroSwapLocal"
INVALID = "路径无效：未找到日志目录。请选择安装目录，或已存在的 bins\\log。"
SAVE_FAILED = "路径有效，但配置保存失败。请检查配置文件的写入权限。"
EXAMPLE = "示例：D:\\Program Files (x86)\\5211game"
BROWSER = "^(选择文件夹|浏览文件夹)$"  # Wine's title of the shell folder browser, and Windows'
CARD = (95 + 57, 140)  # the second card of the top line-up, in panel pixels (zoom 1, 96 DPI)


class Session:
    """One prefix and display (those of `scene`, or of a scenario of its own that close() ends); starts
    qelt-swap.exe and reads its windows."""

    def __init__(self, exe, probe, prefix, scene=None):
        self.exe, self.probe = exe, probe
        self.scene = scene or Scenario(prefix)
        self.own_scene = scene is None
        scene = self.scene
        self.display, self.env = scene.display, scene.env
        self.server_env = dict(self.env, WINEPREFIX=scene.prefix)  # wineserver -k must reach this prefix's only
        self.start_panel = scene.start_panel
        self.settings_dir = scene.settings_folder()
        self.ini_path = os.path.join(self.settings_dir, "prototype.ini")
        self.desktop = glob.glob(os.path.join(scene.prefix, "drive_c", "users", "*", "Desktop"))[0]
        self.proc = None

    def start(self):
        self.proc = self.start_panel(self.exe)

    def close(self):
        if self.own_scene:
            self.scene.close()

    def exit_code(self, seconds=60):
        code = exit_code(self.proc, seconds)
        if code is None:  # the next step starts from a clean state all the same
            subprocess.run([WINESERVER, "-k"], env=self.server_env, capture_output=True)
            self.proc.kill()
            self.proc.wait()
        self.proc = None
        return code

    def panel_exists(self):
        return bool(self.display.xdotool("search", "--name", "^QELT-SWAP$").strip())

    def read(self, cls):
        """(enabled, [(id, class, text)]) of the top-level window of that class, or None."""
        window, controls = probe_once(self.probe, self.env, "window " + cls, "controls " + cls) or (None, None)
        if not window or not window.get("exists"):
            return None
        return window["enabled"], [(str(c["id"]), c["class"], c["text"]) for c in controls]

    def field(self, cls=DIALOG):
        got = self.read(cls)
        return next((c[2] for c in got[1] if c[0] == "100"), None) if got else None

    def shows(self, text, cls=DIALOG):
        got = self.read(cls)
        return bool(got) and any(c[2] == text for c in got[1])

    def window(self, title_regex, seconds=60):
        return self.display.find_window(title_regex, timeout=seconds)

    def keys(self, *keys):
        for k in keys:
            self.display.xdotool("key", k)
            time.sleep(0.3)

    def type(self, text):
        self.display.xdotool("type", "--delay", "30", text)
        time.sleep(0.5)

    def replace_field(self, text):
        """Focus on the field (as after opening or a refused path): select all, then type over it."""
        self.keys("ctrl+a", "BackSpace")
        self.type(text)

    def click_dialog(self, dx, dy):
        """A click at client pixels of the dialog."""
        x, y, _, _ = self.display.geometry(self.window(f"^{TITLE}$"))
        self.display.click(x + dx, y + dy)

    def panel_pixel(self, dx, dy):
        window = self.window("^QELT-SWAP$", seconds=1)
        if not window:
            return None
        x, y, _, _ = self.display.geometry(window)
        return self.display.grab().at(x + dx, y + dy)

    def ini(self):
        if not os.path.isfile(self.ini_path):
            return ""
        data = open(self.ini_path, "rb").read()
        return data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", "replace")

    def log_root_setting(self):
        m = re.search(r"\[platform\]\s*logRoot=([^\r\n]*)", self.ini())
        return m.group(1) if m else None



def first_run_gives_up(s):
    panel = Watch(s.panel_exists)  # from before the start until after the exit
    s.start()
    check(s.window(f"^{TITLE}$", 120), "the first-run dialog appears")
    form = s.read(DIALOG)
    texts = [c[2] for c in form[1]] if form else []
    check("首次使用：请先配置 11 平台路径" in texts and "退出" in texts and EXAMPLE in texts,
          f"first-run texts: {texts}")
    check(not s.panel_exists(), "no panel before the dialog is done")
    s.click_dialog(440, 222)  # "退出"
    check(s.exit_code() == 0, "退出 ends the program with 0")
    check(not panel.stop(), "and no panel was shown at any time from the start to the exit")


def first_run_sets_folder(s, tmp, game_a, game_b):
    s.start()
    check(s.window(f"^{TITLE}$", 120), "the first-run dialog appears again")
    s.click_dialog(250, 107)

    # A folder without logs: the message, and the dialog stays.
    s.type(windows_path(os.path.join(tmp, "empty")))
    s.keys("Return")
    check(wait(lambda: s.shows(INVALID), 10), "an invalid folder shows its message")
    check(s.window(f"^{TITLE}$", 1) and not s.panel_exists(), "the dialog stays open, no panel")

    # The folder browser: cancelled it leaves the field alone; confirmed it fills it.
    typed = s.field()
    s.keys("Tab", "space")
    browser = s.window(BROWSER, 30)
    check(browser, "浏览… opens the folder browser")
    s.keys("Escape")
    check(wait(lambda: not s.window(BROWSER, 1), 10) and s.field() == typed,
          "cancelling the browser leaves the field as typed")
    s.keys("Tab", "space")  # the focus is back in the field
    check(s.window(BROWSER, 30), "the browser opens again")
    s.keys("Return")
    desktop = "C:\\users\\" + os.path.basename(os.path.dirname(s.desktop)) + "\\Desktop"
    check(wait(lambda: (s.field() or "").lower() == desktop.lower(), 10), f"the chosen folder lands in the field: {s.field()}")

    # The install folder as pasted from Explorer: blanks, quotes, a trailing separator.
    s.replace_field('  "' + windows_path(os.path.join(tmp, "install")) + '\\"  ')
    s.keys("Return")
    check(wait(lambda: not s.window(f"^{TITLE}$", 1), 20), "confirming closes the dialog")
    want = windows_path(game_a)
    check(s.log_root_setting() == want, f"the resolved log folder is saved: {s.log_root_setting()} == {want}")
    check(s.window("^QELT-SWAP$", 60), "then the panel appears")
    check(wait(lambda: s.panel_pixel(*CARD) == ROW, 30), "the panel follows that folder's game (no pick yet)")

    # From the menu: cancel changes nothing.
    menu_item_4 = (1009, 42 + 31 * 4 + 14)
    panel_click(s, 998, 20)
    panel_click(s, *menu_item_4)
    check(s.window(f"^{TITLE}$", 30), "menu item 4 opens the dialog")
    form = s.read(DIALOG)
    texts = [c[2] for c in form[1]] if form else []
    check("11 平台路径" in texts and "取消" in texts and want in texts, f"the menu form's texts: {texts}")
    panel = s.read(PANEL)
    check(panel is not None and not panel[0], "the panel is disabled while the dialog is open")
    s.keys("Escape")
    check(wait(lambda: not s.window(f"^{TITLE}$", 1), 10), "Esc cancels")
    check(never(lambda: s.panel_pixel(*CARD) != ROW, 3) and s.log_root_setting() == want,
          "cancel changed nothing (watched over two log builds)")
    panel = s.read(PANEL)
    check(panel is not None and panel[0], "the panel is enabled again")

    # A new folder: the panel switches to the other game (all heroes picked).
    panel_click(s, 998, 20)
    panel_click(s, *menu_item_4)
    check(s.window(f"^{TITLE}$", 30), "the dialog opens again")
    s.replace_field(windows_path(os.path.dirname(game_b)))
    s.keys("Return")
    check(wait(lambda: not s.window(f"^{TITLE}$", 1), 20), "the new folder is accepted")
    check(s.log_root_setting() == windows_path(game_b), f"and saved: {s.log_root_setting()}")
    check(wait(lambda: s.panel_pixel(*CARD) not in (None, ROW, ROW_GREY), 30),
          "the panel switches to the other game (its team has picked)")

    panel_click(s, 1120 - 24, 20)  # the close box
    check(s.exit_code() == 0, "the panel ends with 0")


def panel_click(s, dx, dy):
    x, y, _, _ = s.display.geometry(s.window("^QELT-SWAP$", 10))
    s.display.click(x + dx, y + dy)
    time.sleep(0.6)


def unwritable_settings(s, tmp):
    os.remove(s.ini_path)
    os.makedirs(s.ini_path)  # a folder where the file should be: nothing can write it
    try:
        s.start()
        check(s.window(f"^{TITLE}$", 120), "the first-run dialog appears without settings")
        s.click_dialog(250, 107)  # into the field, as a user would
        s.type(windows_path(os.path.join(tmp, "install")))
        s.keys("Return")
        check(wait(lambda: s.shows(SAVE_FAILED), 10), f"an unwritable settings file shows the save message: {s.read(DIALOG)}")
        check(s.window(f"^{TITLE}$", 1), "and the dialog stays open")
        s.keys("Escape")
        check(s.exit_code() == 0, "giving up then still ends with 0")
    finally:
        shutil.rmtree(s.ini_path, ignore_errors=True)


def main():
    exe, sim, prefix, probe = sys.argv[1:5]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    with Scenario(prefix) as scene, tempfile.TemporaryDirectory() as tmp:
        s = Session(exe, probe, prefix, scene)
        game_a = os.path.join(tmp, "install", "bins", "log")
        game_b = os.path.join(tmp, "second", "log")
        logsim(sim, game_a, "--local-slot", "1", "--picks", "0")
        logsim(sim, game_b, "--local-slot", "1", "--picks", "5", "--seed", "7")  # not all ten: no minimising
        os.makedirs(os.path.join(tmp, "empty"))
        shutil.rmtree(s.settings_dir, ignore_errors=True)
        os.makedirs(s.settings_dir)
        first_run_gives_up(s)
        first_run_sets_folder(s, tmp, game_a, game_b)
        unwritable_settings(s, tmp)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
