#!/usr/bin/env python3
"""The per-user installer in a fresh Wine prefix: a silent install puts the program and its Start-menu
shortcut in place and registers the uninstaller for the current user; the installed program runs "--test";
a silent uninstall removes all of it but keeps the user's settings, and /PURGE removes those too while files
of the user's own in the install folder stay.

usage: installer_test.py SETUP_EXE BUILT_QELT_SWAP_EXE PREFIX_DIR"""
import filecmp
import os
import sys
import tempfile
import time

from wine_prefix import Prefix, run_headless_test, windows_path

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\QELT-SWAP"
SETTINGS = "[display]\nzoom=1.25\n; 设置\n"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def install(prefix, setup):
    check(prefix.run(setup, "/S") == 0, "silent install exit code")
    install_dir = os.path.join(prefix.local_app_data(), "Programs", "QELT-SWAP")
    shortcut = os.path.join(prefix.start_menu_programs(), "QELT-SWAP.lnk")
    return install_dir, shortcut


def main():
    setup, built_exe, prefix_dir = sys.argv[1:4]
    with Prefix(prefix_dir) as prefix, tempfile.TemporaryDirectory() as tmp:
        install_dir, shortcut = install(prefix, setup)
        exe = os.path.join(install_dir, "qelt-swap.exe")
        uninstaller = os.path.join(install_dir, "uninstall.exe")
        check(os.path.isfile(exe) and filecmp.cmp(exe, built_exe, shallow=False), f"the release exe at {exe}")
        check(os.path.isfile(uninstaller), "uninstall.exe")
        check(os.path.isfile(shortcut), f"Start-menu shortcut {shortcut}")
        if os.path.isfile(shortcut):
            with open(shortcut, "rb") as f:
                link = f.read()
            check(b"qelt-swap.exe" in link or "qelt-swap.exe".encode("utf-16-le") in link, "shortcut target")
        key = prefix.user_registry_key(UNINSTALL_KEY) or {}
        check(key.get("DisplayName") == '"QELT-SWAP"', f"uninstall entry DisplayName: {key}")
        check(key.get("DisplayVersion", "").strip('"') != "", "uninstall entry DisplayVersion")
        check(key.get("UninstallString", "").lower().endswith(r'\\programs\\qelt-swap\\uninstall.exe\""'),
              f"UninstallString {key.get('UninstallString')}")
        check(key.get("QuietUninstallString", "").endswith(r'uninstall.exe\" /S"'), "QuietUninstallString")

        failures.extend(run_headless_test(prefix, exe, tmp))

        # While the program runs, an uninstall and an update both stop before changing anything.
        settings = os.path.join(prefix.local_app_data(), "QeltHeroSwap", "prototype.ini")
        panel = prefix.start(exe)
        deadline = time.monotonic() + 120
        # Start-up creates the settings folder once the program's image is loaded.
        while not os.path.isdir(os.path.dirname(settings)) and time.monotonic() < deadline:
            time.sleep(0.5)
        check(os.path.isdir(os.path.dirname(settings)), "the program started")
        time.sleep(1)
        # _?= runs the uninstaller in place and to its end, so its exit code tells.
        check(prefix.run(uninstaller, "/S", "_?=" + windows_path(install_dir), settle=False) != 0,
              "an uninstall while running fails")
        check(os.path.isfile(exe) and os.path.isfile(uninstaller) and os.path.isfile(shortcut),
              "an uninstall while running changes nothing")
        check(prefix.run(setup, "/S", settle=False) != 0, "an update while running fails")
        check(filecmp.cmp(exe, built_exe, shallow=False) and os.path.isfile(uninstaller),
              "an update while running changes nothing")
        prefix.stop_all([panel])

        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w", encoding="utf-16") as f:
            f.write(SETTINGS)
        check(prefix.run(uninstaller, "/S") == 0, "silent uninstall exit code")
        check(not os.path.exists(install_dir), "install folder removed")
        check(not os.path.exists(shortcut), "shortcut removed")
        check(prefix.user_registry_key(UNINSTALL_KEY) is None, "uninstall entry removed")
        with open(settings, encoding="utf-16") as f:
            check(f.read() == SETTINGS, "prototype.ini kept as it was")

        # Again into a folder of the user's choice (/D must be unquoted, so no spaces); an update without /D
        # goes there too. Then a file of the user's own in that folder, and the settings removed on request.
        install_dir = os.path.join(prefix.path, "drive_c", "游戏工具", "自选")
        exe = os.path.join(install_dir, "qelt-swap.exe")
        uninstaller = os.path.join(install_dir, "uninstall.exe")
        check(prefix.run(setup, "/S", "/D=C:\\游戏工具\\自选") == 0, "install with /D exit code")
        check(os.path.isfile(exe), f"installed into the chosen folder {install_dir}")
        os.remove(exe)
        install(prefix, setup)
        check(os.path.isfile(exe), "an update goes into the folder of the last install")
        check(not os.path.exists(os.path.join(prefix.local_app_data(), "Programs", "QELT-SWAP")),
              "an update does not fall back to the default folder")
        own = os.path.join(install_dir, "我的笔记.txt")
        with open(own, "w") as f:
            f.write("keep me")
        check(prefix.run(uninstaller, "/S", "/PURGE") == 0, "silent uninstall /PURGE exit code")
        check(not os.path.exists(exe) and not os.path.exists(uninstaller), "program files removed")
        check(os.path.isfile(own), "a file the installer did not write stays")
        check(not os.path.exists(os.path.dirname(settings)), "/PURGE removes the settings folder")
        check(prefix.user_registry_key(UNINSTALL_KEY) is None, "uninstall entry removed after /PURGE")
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
