#!/usr/bin/env python3
"""The program's own log, its crash dumps and the diagnostics bundle, under Wine: the log shows the start
and the fake game's window; --export-diagnostics writes a zip of the listed entries that holds no secret of
the settings; --crash-for-test leaves a dump beginning with "MDMP" and a crash line; the next start says so
once, in the log and in the panel's footer, and the next bundle carries the dump.

usage: diagnostics_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE QELT_TEST_PROBE_EXE"""
import glob
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

from fakegame import Display, FakeGame
from panel_support import check, failures, WINE_RUN, logsim, screenshot, stop_wine, windows_path
from window_probe import probe_once

NOTICE = (0xF6, 0xCC, 0x75)  # the footer's notice colour
SECRETS = ("SECRETPW1", "SECRETTOKEN2", "SECRETKEY3")


def wait(predicate, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.3)
    return False


class Run:
    """One start of the panel in the test's prefix."""

    def __init__(self, exe, env, display, *args):
        self.display = display
        self.proc = subprocess.Popen([WINE_RUN, exe, *args], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = display.find_window("^QELT-SWAP$", timeout=120)

    def close(self):
        """The close box; the exit code."""
        x, y, w, _ = self.display.geometry(self.window)
        self.display.click(x + w - 24, y + 20)
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None

    def footer_notice(self):
        x, y, _, _ = self.display.geometry(self.window)
        shot = self.display.grab()
        return any(shot.at(x + xx, y + yy) == NOTICE for yy in range(612, 632) for xx in range(532, 1000, 2))


def main():
    exe, sim, prefix, fake, probe = sys.argv[1:6]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    display = Display()
    env = dict(display.env, QELT_WINEPREFIX=prefix)
    run, game = None, None
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "log")
            logsim(sim, root, "--local-slot", "1", "--picks", "0")
            shot = os.path.join(tmp, "shot.png")
            screenshot(shot, 1700, 960, occupied=(0, 1, 2, 5))
            subprocess.run([WINE_RUN, "cmd.exe", "/c", "echo"], env=env, capture_output=True, timeout=300)
            appdata = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))[0]
            home = os.path.join(appdata, "QeltHeroSwap")
            for old in ("logs", "crashes"):
                for f in glob.glob(os.path.join(home, old, "*")):
                    os.remove(f)
            os.makedirs(home, exist_ok=True)
            # A room service URL that carries secrets, and a key that names a token: the bundle keeps neither.
            with open(os.path.join(home, "prototype.ini"), "w", newline="\r\n") as f:
                f.write(f"[platform]\nlogRoot={windows_path(root)}\n[room]\n"
                        f"serviceUrl=http://qelt:{SECRETS[0]}@127.0.0.1:9/api?token={SECRETS[1]}\n"
                        f"roomToken={SECRETS[2]}\n")
            log_file = os.path.join(home, "logs", "qelt-swap.log")

            def log():
                try:
                    return open(log_file, encoding="utf-8").read()
                except OSError:
                    return ""

            def export(name):
                path = os.path.join(tmp, name)
                code = subprocess.run([WINE_RUN, exe, "--export-diagnostics", windows_path(path)], env=env,
                                      capture_output=True, timeout=300).returncode
                check(code == 0, f"--export-diagnostics exits 0: {code}")
                return zipfile.ZipFile(path) if os.path.exists(path) else None

            # 1. A start beside the game: the log says what runs where and which window is the game.
            game = FakeGame(fake, env, size=(1700, 960), pos=(60, 60), image=shot)
            run = Run(exe, env, display)
            check(run.window, "the panel window appears")
            check(wait(lambda: "game window found" in log()), "the log shows the game window")
            # The situation follows once the copied picture has settled, a tick or two later.
            check(wait(lambda: "[capture] usable: " in log()), "the capture situation is logged")
            text = log()
            check(re.search(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO  \[start\] QELT-SWAP \d+\.\d+\.\d+, mode normal",
                            text, re.M) is not None, "the log's first line is the start with version and mode")
            check(re.search(r"\[start\] Windows \d+\.\d+\.\d+.*code page 936, DPI awareness .*monitors: \d+x\d+", text)
                  is not None, "the start names Windows, the code page, DPI awareness and the monitors")
            check("prototype.ini" in text, "the start names the settings file")
            check(re.search(r'game window found: "Warcraft III" class "QeltFakeGame" \(titled as the game\), '
                            r'client 1700x960, \d+ dpi', text) is not None,
                  "the game window's title, class, why it was taken, client size and DPI are logged")
            check(re.search(r"\[capture\] cue frame (excluded from|in) screen copies.* \(build \d+\)", text) is not None,
                  "whether screen copies show the cue frame is logged with the build")
            check(not any(s in text for s in SECRETS), "the log holds no secret of the settings")

            # 2. The bundle from the command line, while the panel and the game run.
            bundle = export("first.zip")
            names = bundle.namelist() if bundle else []
            check(names == ["logs/qelt-swap.log", "prototype.ini", "system.txt", "candidate-area.png"],
                  f"the bundle holds the log, the settings, system.txt and the candidate area: {names}")
            if bundle:
                system = bundle.read("system.txt").decode("utf-8")
                check(re.search(r'"Warcraft III" class "[^"]+", client 1700x960, .* -> the game window', system)
                      is not None, "system.txt lists the game window the search took")
                check(re.search(r"other top-level windows: \d+ \(their titles are not recorded\)", system) is not None,
                      "other windows are counted, not named")
                check("QELT-SWAP" not in system.split("[game window search]")[1].split("[capture]")[0],
                      "the panel's own title is not among the windows named")
                png = bundle.read("candidate-area.png")
                check(png[:8] == b"\x89PNG\r\n\x1a\n", "the candidate area is a PNG")
                raw = open(bundle.filename, "rb").read()
                leaked = [s for s in SECRETS if s.encode() in raw
                          or any(s.encode() in bundle.read(n) for n in bundle.namelist())]
                check(not leaked, f"no secret of the settings is in the bundle: {leaked}")
                check("serviceUrl=http://***@127.0.0.1:9/api?***" in bundle.read("prototype.ini").decode("utf-8"),
                      "the settings keep the service's host")
            # 3. The same through the panel's menu and the save dialog, with the live capture's picture.
            x, y, _, _ = display.geometry(run.window)
            display.click(x + 998, y + 20)
            time.sleep(1)
            display.click(x + 1009, y + 42 + 31 * 7 + 14)
            dialog = display.find_window("^导出诊断信息$", timeout=30)
            check(dialog is not None, "the menu item opens the save dialog")
            texts = [c["text"] for c in probe_once(probe, env, "controls #32770")[0]]
            check(any(re.fullmatch(r"QELT-SWAP-诊断-\d{8}-\d{6}\.zip", t or "") for t in texts),
                  f"the dialog offers the bundle's name: {[t for t in texts if t and 'zip' in t]}")
            path = os.path.join(tmp, "menu.zip")
            display.xdotool("key", "ctrl+a")
            display.xdotool("type", "--delay", "15", windows_path(path))
            display.xdotool("key", "Return")
            check(wait(lambda: "[export] diagnostics written to" in log()), "the log records the export")
            bundle = zipfile.ZipFile(path) if os.path.exists(path) else None
            names = bundle.namelist() if bundle else []
            check("candidate-area.png" in names and "system.txt" in names, f"the panel's bundle: {names}")
            if bundle:
                system = bundle.read("system.txt").decode("utf-8")
                # The dialog took the foreground from the game, so the situation is no longer a live capture.
                check("from the panel" in system and "candidate cells: 4" in system
                      and "candidate area picture: candidate-area.png" in system,
                      "system.txt tells what the panel has: its cells and the copied area")
            check(run.close() == 0, "the close box ends the run")
            check("[shutdown] close box, exit code 0" in log(), "the log ends with the shutdown and its reason")
            game.close()
            game = None

            # 4. A crash: the UI thread faults shortly after the panel is shown.
            run = Run(exe, env, display, "--crash-for-test")
            try:
                code = run.proc.wait(timeout=300)  # Wine takes up to a minute for the dump
            except subprocess.TimeoutExpired:
                code = None
            check(code not in (None, 0), f"the crashing run ends by itself with a failure code: {code}")
            dumps = sorted(glob.glob(os.path.join(home, "crashes", "qelt-swap-*.dmp")))
            check(len(dumps) == 1 and re.fullmatch(r"qelt-swap-\d+\.\d+\.\d+-\d{8}-\d{6}\.dmp",
                                                  os.path.basename(dumps[0])) is not None,
                  f"one dump named by version and time: {[os.path.basename(d) for d in dumps]}")
            check(bool(dumps) and open(dumps[0], "rb").read(4) == b"MDMP", "the dump begins with MDMP")
            crash = re.findall(r"ERROR \[crash\] access violation \(0xC0000005\) at qelt-swap\.exe\+0x[0-9a-f]+ on thread "
                               r"\d+; writing (\S+)", log())
            check(len(crash) == 1 and bool(dumps) and crash[0] == os.path.basename(dumps[0]),
                  f"one crash line naming the place and the dump: {crash}")
            check("faulting on purpose" in log(), "the lines queued before the crash are written")

            # 5. The next start says so once, in the footer and in the log; the one after does not.
            run = Run(exe, env, display)
            check(wait(lambda: "the last run ended unexpectedly" in log()), "the next start logs that the last run crashed")
            check(wait(run.footer_notice, 20), "the footer tells the user")
            check(run.close() == 0, "closed")
            run = Run(exe, env, display)
            time.sleep(4)
            check(not run.footer_notice(), "the start after it says nothing")
            check(run.close() == 0, "closed again")
            check(log().count("the last run ended unexpectedly") == 1, "the notice is given once")

            bundle = export("second.zip")
            names = bundle.namelist() if bundle else []
            check(bool(dumps) and "crashes/" + os.path.basename(dumps[0]) in names, f"the next bundle carries the dump: {names}")
            run = None
    finally:
        if run and run.proc.poll() is None:
            run.proc.kill()
        if game:
            game.stop()
        stop_wine(env)
        display.close()
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
