#!/usr/bin/env python3
"""A teammate joins the running panel's room, for the demo and the docs pictures.

A qelt-room-bot takes the identity of the player in --slot of the game the
panel follows (read with qelt-logdump from --root), publishes a few cell
pictures and hosts a room on --url. The panel's room dialog is opened from its
menu, the bot's code is typed (with a space, which the dialog removes) and
joined; the panel then asks the bot's row to pair, the bot asks back, and the
dialog is opened once more to show the room. With --hint-cell the bot, once
paired, sends the panel a pick hint for that cell of the panel's own row.
Pictures: the dialog (--dialog-png), the panel with the teammate's row filled
(--panel-png) and the whole display (--display-png, where the hinted cell's
cue frame shows over the game). With --stay the bot stays in the room until
this script is stopped.

Runs on the display in DISPLAY with the panel's prefix in QELT_WINEPREFIX
(for qelt-test-probe, which reads the dialog's status label).
usage: room_scene.py --native-build DIR --windows-build DIR --url URL --root ROOT --slot N
                     [--hint-cell N] [--dialog-png P] [--panel-png P] [--display-png P] [--stay]"""
import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from room_bot import Bot  # noqa: E402
from window_probe import Probe  # noqa: E402
from scenario import wait  # noqa: E402

DIALOG_CLASS = "QeltRoomDialog"


def log(text):
    print("# room:", text, flush=True)


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True).stdout


def geometry(window):
    import re
    geo = xdotool("getwindowgeometry", window)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", geo).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", geo).groups())
    return x, y, w, h


def click(x, y):
    xdotool("mousemove", round(x), round(y))
    time.sleep(0.2)
    xdotool("click", 1)
    time.sleep(0.4)


def write_cells(folder, count=6):
    """Portrait-like 64 x 64 BMPs: a dark frame, a coloured face and a light badge."""
    os.makedirs(folder, exist_ok=True)
    hues = [(200, 70, 60), (60, 150, 210), (90, 180, 80), (210, 170, 50), (160, 90, 200), (60, 190, 180)]
    for i in range(count):
        base = hues[i % len(hues)]
        rows = []
        for y in range(64):
            row = bytearray()
            for x in range(64):
                if x < 3 or y < 3 or x > 60 or y > 60:
                    c = (24, 24, 28)
                elif (x - 32) ** 2 + (y - 26) ** 2 < 13 ** 2:
                    c = tuple(min(255, v + 60) for v in base)
                elif y > 42:
                    c = tuple(v // 2 for v in base)
                else:
                    k = 0.55 + 0.45 * y / 64
                    c = tuple(int(v * k) for v in base)
                row += bytes((c[2], c[1], c[0]))
            rows.append(bytes(row))
        pixels = b"".join(reversed(rows))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, 64, 64, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
        with open(os.path.join(folder, f"cell{i}.bmp"), "wb") as f:
            f.write(header + info + pixels)


class DialogProbe(Probe):
    def status(self):
        labels = [c for c in self.controls(DIALOG_CLASS) if c["class"] == "Static"]
        return labels[1]["text"] if len(labels) == 2 else ""


def own_paired(line):
    me = [m for m in line.get("members", []) if m["memberId"] == line.get("memberId")]
    return line.get("connected") and me and me[0]["pairedWith"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native-build", required=True)
    ap.add_argument("--windows-build", required=True)
    ap.add_argument("--url", required=True)
    ap.add_argument("--root", required=True, help="the platform log folder the panel follows")
    ap.add_argument("--slot", type=int, required=True, help="the teammate's slot; a row above the local one")
    ap.add_argument("--dialog-png")
    ap.add_argument("--panel-png")
    ap.add_argument("--display-png")
    ap.add_argument("--hint-cell", type=int)
    ap.add_argument("--stay", action="store_true")
    a = ap.parse_args()
    dump = os.path.join(a.native_build, "tools", "logdump", "qelt-logdump")
    bot_exe = os.path.join(a.native_build, "tools", "room-bot", "qelt-room-bot")
    probe_exe = os.path.join(a.windows_build, "tests", "e2e", "qelt-test-probe.exe")

    def teammate():
        p = subprocess.run([dump, a.root], capture_output=True, text=True)
        if p.returncode != 0:
            return None
        s = json.loads(p.stdout)
        found = [q for q in s["players"] if q["slotId"] == a.slot and q["userId"]]
        return (s, found[0]) if found and s["localUserId"] else None

    got = wait(teammate, 120, step=1)
    if not got:
        log(f"no player in slot {a.slot} of the game")
        return 1
    session, mate = got
    local = session["localUserId"]
    team = mate["teamId"]
    friendly = sorted(q["slotId"] for q in session["players"] if q["teamId"] == team)
    first = 1 if team == 0 else 7
    row = a.slot - first

    window = wait(lambda: xdotool("search", "--name", "^QELT-SWAP$").split(), 60)
    if not window:
        log("the panel is not on the display")
        return 1
    px, py, pw, ph = geometry(window[0])
    s = pw / 1120  # the panel at zoom 1: its width tells the DPI scale

    cells = tempfile.mkdtemp(prefix="qelt-scene-")
    write_cells(cells)
    bot = Bot([bot_exe, "--url", a.url, "--create", "--user-id", str(mate["userId"]), "--slot-id", str(a.slot),
               "--team-id", str(team), "--color-index", str(mate["colorIndex"]), "--name", mate["name"],
               "--game-key", f"{session['sessionDir']}|{session['gameStartKey']}",
               "--roster", ",".join(str(q["userId"]) for q in session["players"] if q["userId"]),
               "--cells", cells, "--pair-with", str(local), "--duration", "3600"]
              + (["--hint-cell", str(a.hint_cell)] if a.hint_cell is not None else []))
    probe = None
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    try:
        hosted = bot.wait_for(lambda l: l.get("connected") and len(l.get("code", "")) == 8, 60)
        if not hosted:
            log("the bot found no room service at " + a.url)
            return 1
        code = hosted["code"]
        log(f"teammate bot {mate['name']} (slot {a.slot}) hosts room {code}; friendly slots {friendly}")
        probe = DialogProbe(probe_exe, None)

        def open_dialog():
            click(px + 998 * s, py + 20 * s)
            click(px + 1009 * s, py + (42 + 31 * 6 + 14) * s)
            info = wait(lambda: (w := probe.ask("window " + DIALOG_CLASS)).get("exists") and w, 20)
            return info["client"][:2] if info else None

        at = open_dialog()
        if not at:
            log("the room dialog did not open")
            return 1
        dx, dy = at
        click(dx + 155 * s, dy + 74 * s)
        xdotool("type", "--delay", "80", f"{code[:4]} {code[4:]}")
        time.sleep(0.5)
        click(dx + 360 * s, dy + 74 * s)
        joined = wait(lambda: probe.status().startswith(f"房间码：{code}   2 / 5 人\r\n已连接"), 60)
        log("joined the teammate's room" if joined else "the panel did not join: " + probe.status())
        xdotool("key", "Escape")
        wait(lambda: not probe.ask("window " + DIALOG_CLASS)["exists"], 10)

        # The panel asks the teammate's row to pair (its name strip); the bot asks back.
        paired = None
        for _ in range(3):
            click(px + 615 * s, py + (102 * row + 90) * s)
            paired = bot.wait_for(own_paired, 10)
            if paired:
                break
        log("paired with the teammate" if paired else "no pairing")

        at = open_dialog()
        if at and a.dialog_png:
            wait(lambda: "已配对" in probe.status(), 10)
            time.sleep(0.8)
            dialog = xdotool("search", "--name", "联机房间").split()
            target = dialog[0] if dialog else "root"
            subprocess.run(["import", "-window", target, a.dialog_png], check=True)
            log("the room dialog: " + a.dialog_png)
        xdotool("key", "Escape")
        wait(lambda: not probe.ask("window " + DIALOG_CLASS)["exists"], 10)
        # The dialog had the foreground; the panel never takes it, so a click gives it back to the game
        # (its top-right corner, clear of the docked panel), and capture and cue go on.
        game = xdotool("search", "--name", "^Warcraft III$").split()
        if game:
            gx, gy, gw, gh = geometry(game[0])
            click(gx + gw - 40, gy + 40)
        if a.panel_png or a.display_png:
            time.sleep(3)
        if a.panel_png:
            subprocess.run(["import", "-window", window[0], a.panel_png], check=True)
            log("the panel with the teammate's row: " + a.panel_png)
        if a.display_png:
            subprocess.run(["import", "-window", "root", a.display_png], check=True)
            log("the whole display: " + a.display_png)
        while a.stay and not stop and bot.proc.poll() is None:
            time.sleep(0.5)
        return 0 if joined and paired else 1
    finally:
        if probe:
            probe.close()
        bot.stop()
        subprocess.run(["rm", "-rf", cells])


if __name__ == "__main__":
    sys.exit(main())
