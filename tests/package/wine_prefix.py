"""A fresh private Wine prefix for one package test (made by scripts/wine-run, removed afterwards), the
per-user folders inside it, and qelt-swap.exe's "--test" run on a screenshot."""
import glob
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from fakegame import start_xvfb, stop_xvfb  # noqa: E402
from panel_support import WINE_RUN, screenshot, windows_path  # noqa: E402

WINESERVER = "/usr/lib/wine/wineserver64" if os.path.exists("/usr/lib/wine/wineserver64") else "wineserver"
SHOT_SLOTS = (0, 1, 2, 5)


class Prefix:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.xvfb = None

    def __enter__(self):
        self.remove()
        # One display for every run: with none given, each scripts/wine-run would start its own and wait for all
        # of the prefix's programs at its end, even one that a test keeps running in the background.
        if not os.environ.get("DISPLAY"):
            self.xvfb, os.environ["DISPLAY"] = start_xvfb(1280, 1024)
        return self

    def __exit__(self, *exc):
        self.remove()
        if self.xvfb:
            stop_xvfb(self.xvfb)
            del os.environ["DISPLAY"]

    def remove(self):
        if os.path.isdir(self.path):
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=self.path), capture_output=True,
                           timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)
        for extra in (self.path + ".lock",):
            if os.path.exists(extra):
                os.remove(extra)

    def run(self, *args, settle=True, timeout=300):
        """Runs a Windows program in the prefix; with settle, waits for every process of the prefix (an NSIS
        uninstaller re-runs itself from a temporary copy), so files and the registry are settled afterwards."""
        env = dict(os.environ, QELT_WINEPREFIX=self.path)
        p = subprocess.run([WINE_RUN] + [str(a) for a in args], env=env, capture_output=True, timeout=timeout)
        if settle:
            subprocess.run([WINESERVER, "-w"], env=dict(os.environ, WINEPREFIX=self.path), timeout=timeout)
        return p.returncode

    def start(self, *args):
        """Starts a Windows program in the prefix without waiting; stop_all() ends it."""
        env = dict(os.environ, QELT_WINEPREFIX=self.path)
        return subprocess.Popen([WINE_RUN] + [str(a) for a in args], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def stop_all(self, started=()):
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=self.path), capture_output=True,
                       timeout=60)
        for p in started:
            p.wait(timeout=60)

    def user_dir(self):
        users = [d for d in glob.glob(os.path.join(self.path, "drive_c", "users", "*"))
                 if os.path.basename(d) != "Public" and os.path.isdir(os.path.join(d, "AppData"))]
        assert len(users) == 1, f"one user folder expected: {users}"
        return users[0]

    def local_app_data(self):
        return os.path.join(self.user_dir(), "AppData", "Local")

    def start_menu_programs(self):
        return os.path.join(self.user_dir(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")

    def user_registry_key(self, key):
        """Values of an HKCU key as user.reg holds them (the text after '='), or None when the key is absent."""
        with open(os.path.join(self.path, "user.reg"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        header = "[" + key.replace("\\", "\\\\") + "]"
        for i, line in enumerate(lines):
            if line.split(" ")[0].lower() == header.lower():
                values = {}
                for entry in lines[i + 1:]:
                    if not entry.strip():
                        break
                    if entry.startswith('"') and '"=' in entry:
                        name, value = entry[1:].split('"=', 1)
                        values[name] = value
                return values
        return None


def run_headless_test(prefix, exe, tmp):
    """Runs EXE --test on a screenshot; returns a list of failures."""
    shot = os.path.join(tmp, "截图.png")
    report = os.path.join(tmp, "report.json")
    screenshot(shot, occupied=SHOT_SLOTS)
    code = prefix.run(exe, "--test", windows_path(shot), windows_path(report))
    if code != 0:
        return [f"--test exit code {code}"]
    if not os.path.exists(report):
        return ["--test wrote no report"]
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    slots = [c["slot"] for c in data["slots"]]
    if (data["width"], data["height"], slots) != (1280, 720, list(SHOT_SLOTS)):
        return [f"--test report {data}"]
    return []
