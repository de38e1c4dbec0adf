#!/usr/bin/env python3
"""Renders the pictures of the update offer: docs/update-notice.png, the panel whose footer says a new
version is out (the tray tip says so too), docs/update-menu.png, its menu with "更新到 x.y.z…", and the
dialog that item opens, for an installed copy (docs/update-dialog.png) and for a portable one
(docs/update-dialog-portable.png). The real panel runs under Wine on a private Xvfb display and checks at
once (--check-update-now) against a local HTTPS server whose CA the prefix trusts; the manifest is signed
with the test key the windows preset's exe carries, and the exe's folder is registered as the install
folder for the first dialog.

usage: docs/update_pictures.py   (needs both presets built)"""
import glob
import hashlib
import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "package"))
from fakegame import Display  # noqa: E402
from panel_support import WINE_RUN, logsim, windows_path  # noqa: E402
from update_server import UpdateServer  # noqa: E402

release = importlib.machinery.SourceFileLoader("release", os.path.join(ROOT, "scripts", "release")).load_module()
BUILD = os.path.join(ROOT, "build", "windows")
EXE = os.path.join(BUILD, "src", "app", "qelt-swap.exe")
TRUST = os.path.join(BUILD, "tests", "room", "qelt-test-trust.exe")
LOGSIM = os.path.join(ROOT, "build", "linux", "tools", "logsim", "qelt-logsim")
PREFIX = os.path.join(BUILD, "wineprefix-update-picture")
NOTES = "新增英雄：风暴之灵、灰烬之灵\n修正托盘菜单在高 DPI 下的位置\n房间连接更稳定"


def grab(display, window, out):
    x, y, w, h = display.geometry(window)
    subprocess.run(["import", "-display", display.name, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                    "-strip", out], check=True)
    print(f"{out}: {w}x{h}")


def install_location(env, registered):
    """The uninstall entry's InstallLocation names the exe's folder (an installed copy) or nothing."""
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QELT-SWAP"
    args = (["add", key, "/v", "InstallLocation", "/t", "REG_SZ", "/d", windows_path(os.path.dirname(EXE)), "/f"]
            if registered else ["delete", key, "/f"])
    subprocess.run([WINE_RUN, "reg", *args], env=env, capture_output=True, timeout=300)


def manifest(server, version):
    installer = b"MZ" + b"\0" * 1744824  # never downloaded here; the dialog shows its size
    body = {"product": "QELT-SWAP", "version": version, "minWindows": "6.1", "notes": NOTES,
            "installer": {"url": server.url("/QELT-SWAP-setup.exe"), "size": len(installer),
                          "sha256": hashlib.sha256(installer).hexdigest()},
            "zip": {"url": server.url("/QELT-SWAP-portable.zip"), "size": 1855996, "sha256": "0" * 64}}
    return release.sign(os.path.join(ROOT, "tests", "update", "keys", "test-update-key.pem"),
                        json.dumps(body, ensure_ascii=False, indent=2).encode("utf-8"))


def main():
    display = Display(1280, 800)
    env = dict(display.env, QELT_WINEPREFIX=PREFIX)
    proc = None
    with tempfile.TemporaryDirectory() as tmp:
        server = UpdateServer(tmp)
        try:
            root = os.path.join(tmp, "log")
            logsim(LOGSIM, root, "--chinese", "--picks", "6", "--local-slot", "8")
            subprocess.run([WINE_RUN, TRUST, "add", server.ca_der], env=env, capture_output=True, timeout=300,
                           check=True)
            appdata = glob.glob(os.path.join(PREFIX, "drive_c", "users", "*", "AppData", "Local"))[0]
            home = os.path.join(appdata, "QeltHeroSwap")
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(home)
            server.put("/qelt-swap-update.manifest", manifest(server, "0.5.0"))
            with open(os.path.join(home, "prototype.ini"), "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n"
                        f"[update]\nmanifestUrl={server.url('/qelt-swap-update.manifest')}\n")
            proc = subprocess.Popen([WINE_RUN, EXE, "--check-update-now"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            window = display.find_window("^QELT-SWAP$", timeout=120)
            if not window:
                raise SystemExit("the panel did not appear")
            log = os.path.join(home, "logs", "qelt-swap.log")
            end = time.time() + 60
            while time.time() < end and "update offered" not in (open(log, encoding="utf-8").read()
                                                                 if os.path.exists(log) else ""):
                time.sleep(0.5)
            time.sleep(2)
            grab(display, window, os.path.join(ROOT, "docs", "update-notice.png"))
            x, y, w, _ = display.geometry(window)
            display.click(x + 998, y + 20)  # the menu button
            time.sleep(1.5)
            display.xdotool("mousemove", x + 1009, y + 42 + 31 * 8 + 14)  # resting on the update item
            time.sleep(1)
            grab(display, window, os.path.join(ROOT, "docs", "update-menu.png"))
            for registered, name in ((True, "update-dialog.png"), (False, "update-dialog-portable.png")):
                install_location(env, registered)
                if not registered:
                    display.click(x + 998, y + 20)
                    time.sleep(1.5)
                display.click(x + 1009, y + 42 + 31 * 8 + 14)
                dialog = display.find_window("^QELT-SWAP 更新$", timeout=30)
                if not dialog:
                    raise SystemExit("the update dialog did not appear")
                time.sleep(1.5)
                grab(display, dialog, os.path.join(ROOT, "docs", name))
                dx, dy, _, _ = display.geometry(dialog)
                display.click(dx + 325, dy + 293)  # "以后再说"
                time.sleep(1)
            display.click(x + w - 24, y + 20)  # the close box
            proc.wait(timeout=60)
            proc = None
        finally:
            if proc:
                proc.kill()
            server.close()
            subprocess.run([WINE_RUN, TRUST, "remove", server.ca_der], env=env, capture_output=True, timeout=300)
            subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=dict(env, WINEPREFIX=PREFIX), capture_output=True)
            display.close()


if __name__ == "__main__":
    main()
