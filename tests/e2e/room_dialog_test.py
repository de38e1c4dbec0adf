#!/usr/bin/env python3
"""The room dialog of the real panel under Wine, against a qelt-room-server
over HTTPS whose test CA the prefix trusts for the run.

The dialog opens from the panel's menu with its controls at their design
rectangles; the panel is disabled and ignores clicks while it is open. Create
shows the new room's code, copy puts it on the clipboard, a code of seven
characters is refused with the message, a bot's code typed with spaces joins
the bot's room; after a pairing made from the panel, unpair dissolves it,
leave empties the room, and Esc closes the dialog; Tab walks the controls, and the focus stays where it
was when another program takes the activation and gives it back.

usage: room_dialog_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX PROBE_EXE TRUST_EXE SERVER BOT"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from panel_support import check, ROW, logsim, windows_path
from room_bot import Bot
from room_play import DIALOG, DialogProbe, RoomService, trust
from scenario import Scenario, ends_normally, finish, kill, never, wait

HIGHLIGHT = (0x2B, 0x3E, 0x31)
PANEL = "QeltHeroSwapLocal"
# The controls at 96 DPI: (id, class, text or None for "any", x, y, width, height).
CONTROLS = [
    (0, "Static", "与开黑队友加入同一个房间（最多 5 人）", 20, 18, 530, 26),
    (100, "Edit", "", 20, 58, 270, 33),
    (101, "Button", "加入房间", 305, 58, 110, 33),
    (102, "Button", "创建房间", 430, 58, 110, 33),
    (0, "Static", "先创建房间，再把房间码发给队友。", 20, 112, 520, 108),
    (103, "Button", "复制房间码", 20, 240, 118, 34),
    (104, "Button", "解除配对", 150, 240, 118, 34),
    (105, "Button", "退出房间", 280, 240, 118, 34),
    (2, "Button", "关闭", 420, 240, 120, 34),
]
PAIRED_LINE = "已配对，可点击“解除配对”重新选择队友。"


def own(line):
    for m in line.get("members", []):
        if m["memberId"] == line.get("memberId"):
            return m
    return None


def read_session(dump, root):
    """The simulated game as the panel reads it from the log folder."""
    return json.loads(subprocess.run([dump, root], capture_output=True, check=True, text=True).stdout)


def main():
    exe, sim, prefix, probe_exe, trust_exe, server_bin, bot_bin = sys.argv[1:8]
    dump = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(sim))), "logdump", "qelt-logdump")
    for tool in (sim, dump, server_bin, bot_bin):
        if not os.access(tool, os.X_OK):
            print(f"skipped: {tool} is not built (native build)")
            return 77
    with Scenario(prefix) as sc:
        display = sc.display
        tmp = tempfile.mkdtemp(prefix="qelt-roomdlg-")
        sc.defer(shutil.rmtree, tmp, True)
        service = RoomService(server_bin, tmp)
        sc.defer(service.close)
        url = service.url
        trust(sc, trust_exe, service.ca_der)

        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        session = read_session(dump, root)
        local = session["localUserId"]
        mate = [p for p in session["players"] if p["teamId"] == 0 and p["slotId"] == 2][0]
        sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n[room]\nserviceUrl={url}\n")

        # The teammate in slot 2 hosts a room and pairs back with the panel's user.
        bot = Bot([bot_bin, "--url", url, "--ca-file", service.ca_pem, "--create", "--user-id", str(mate["userId"]),
                   "--slot-id", "2", "--team-id", "0", "--color-index", str(mate.get("colorIndex", 1)),
                   "--name", "队友机器人", "--pair-with", str(local), "--duration", "240"])
        sc.defer(kill, bot.proc)
        first = bot.wait_for(lambda l: l.get("connected") and len(l.get("code", "")) == 8, 60)
        if not check(first, "the bot hosts a room"):
            return 1
        bot_code = first["code"]

        panel = sc.start_panel(exe)
        window = display.find_window("^QELT-SWAP$", timeout=120)
        if not check(window, "the panel window appears"):
            return 1
        probe = DialogProbe(probe_exe, sc.env)
        sc.defer(kill, probe.proc)
        px, py, pw, ph = wait(lambda: probe.window(PANEL).get("client"), 30)

        def panel_click(x, y):
            display.click(px + x, py + y)
            time.sleep(0.4)

        def panel_pixel_is(x, y, want, timeout=8):
            return display.wait_for(lambda s: s.at(px + x, py + y) == want, timeout) is not None

        def open_dialog():
            panel_click(998, 20)
            panel_click(1009, 42 + 31 * 6 + 14)
            return wait(lambda: probe.window(DIALOG).get("exists") and probe.window(DIALOG), 15)

        check(panel_pixel_is(533, 113, ROW), "the panel shows its local row")
        probe.ask("setclipboard untouched")

        # Opening: the controls, the font, the panel disabled and deaf to clicks.
        dialog = open_dialog()
        if not check(dialog, "the menu's room item opens the dialog"):
            return 1
        check(dialog["title"] == "QELT-SWAP · 联机房间", f"title {dialog['title']!r}")
        dx, dy, dw, dh = dialog["client"]
        check((dw, dh) == (565, 297), f"client size {dw}x{dh}")
        got = [(c["id"], c["class"], c["text"], *c["rect"]) for c in probe.controls()]
        check(got == CONTROLS, f"controls {got}")
        check(not probe.window(PANEL)["enabled"], "the panel is disabled while the dialog is open")
        # Tab and Shift+Tab walk the tab stops, starting from the code field.
        focus = [probe.ask("focus " + DIALOG)]
        for key in ("Tab", "Tab", "shift+Tab", "shift+Tab"):
            display.xdotool("key", key)
            time.sleep(0.3)
            focus.append(probe.ask("focus " + DIALOG))
        check(focus == [100, 101, 102, 101, 100], f"tab navigation {focus}")
        # Another program takes the activation and gives it back (as a chat window the code was copied
        # from): the focus returns to the control that had it.
        display.xdotool("key", "Tab")
        check(probe.ask("popup"), "another program's window takes the activation")
        check(probe.ask("activate " + DIALOG), "the dialog is active again")
        probe.ask("unpopup")
        back = wait(lambda: probe.ask("focus " + DIALOG) == 101, 5)
        check(back, f"the focus is back on the join button: {probe.ask('focus ' + DIALOG)}")
        display.xdotool("key", "shift+Tab")
        tile = (554, 134)
        check(not (dx <= px + tile[0] < dx + dw and dy <= py + tile[1] < dy + dh), "the tile is not under the dialog")
        panel_click(*tile)
        # Watched for several times the highlight's usual delay (it comes within a second when the panel is free).
        check(never(lambda: display.grab().at(px + 533, py + 113) == HIGHLIGHT, 3),
              "a click on the panel does nothing while the dialog is open")

        def dialog_click(x, y):
            display.click(dx + x, dy + y)
            time.sleep(0.3)

        # Copy without a room leaves the clipboard alone.
        dialog_click(79, 257)
        check(probe.ask("clipboard") == "untouched", "copy without a room code leaves the clipboard")

        # Create: the label shows the new room's code.
        dialog_click(485, 74)
        status = wait(lambda: (s := probe.status()) and s.startswith("房间码：") and "已连接 · " in s and s, 60)
        check(status, f"create shows a connected room: {probe.status()!r}")
        code = status[4:12] if status else ""
        check(status and status.startswith(f"房间码：{code}   1 / 5 人\n已连接 · 点击队友头像发送选择提示"),
              f"status after create {status!r}")

        # Copy: the clipboard holds the code.
        dialog_click(79, 257)
        check(wait(lambda: probe.ask("clipboard") == code, 5), f"copied {probe.ask('clipboard')!r}, code {code!r}")

        # Eight typed characters of which one is a space: capitals, seven left, refused.
        dialog_click(155, 74)
        display.xdotool("type", "--delay", "60", "ab 12cd3")
        check(wait(lambda: probe.field() == "AB 12CD3", 5), f"the field shows {probe.field()!r}")
        dialog_click(360, 74)
        check(wait(lambda: probe.status() == "请输入 8 位房间码。", 2), f"wrong length: {probe.status()!r}")
        time.sleep(1.5)
        check(probe.status() == "请输入 8 位房间码。", "the message stays a moment")
        check(wait(lambda: (s := probe.status()) and s.startswith(f"房间码：{code}"), 8),
              f"the status comes back, same room: {probe.status()!r}")

        # Join the bot's room by its code typed with spaces around and inside.
        dialog_click(155, 74)
        display.xdotool("key", "--delay", "30", "End", *["BackSpace"] * 12)
        spaced = f" {bot_code[:4].lower()} {bot_code[4:]} "
        display.xdotool("type", "--delay", "60", spaced)
        check(wait(lambda: probe.field() == spaced.upper(), 5), f"the field shows {probe.field()!r}")
        dialog_click(360, 74)
        check(wait(lambda: (probe.status() or "").startswith(f"房间码：{bot_code}   2 / 5 人\n已连接"), 60),
              f"joined the bot's room: {probe.status()!r}")

        # Esc closes the dialog; the panel takes clicks again.
        display.xdotool("key", "Escape")
        check(wait(lambda: not probe.window(DIALOG)["exists"], 10), "Esc closes the dialog")
        check(wait(lambda: probe.window(PANEL)["enabled"], 5), "the panel is enabled again")

        # The panel asks the bot's row to pair; the bot asks back.
        panel_click(615, 102 * 1 + 90)
        paired = bot.wait_for(lambda l: l.get("connected") and own(l) and own(l)["pairedWith"], 30)
        check(paired, "the panel's one click on the bot's name pairs them")

        # Unpair and leave from the dialog.
        check(open_dialog(), "the dialog opens again")
        dx, dy = probe.window(DIALOG)["client"][:2]
        check(wait(lambda: probe.field() == bot_code, 5), f"the field starts with the room code: {probe.field()!r}")
        check(wait(lambda: PAIRED_LINE in (probe.status() or ""), 10), f"the pairing shows: {probe.status()!r}")
        dialog_click(209, 257)
        check(bot.wait_for(lambda l: l.get("connected") and own(l) and not own(l)["pairedWith"], 20),
              "unpair dissolves the pairing")
        check(wait(lambda: PAIRED_LINE not in (probe.status() or "x" + PAIRED_LINE), 10),
              f"the pairing line goes: {probe.status()!r}")
        dialog_click(339, 257)
        check(bot.wait_for(lambda l: l.get("connected") and len(l["members"]) == 1, 20), "leave empties the bot's room")
        check(wait(lambda: not (probe.status() or "房间码").startswith("房间码"), 10),
              f"no room code after leaving: {probe.status()!r}")
        display.xdotool("key", "Escape")
        check(wait(lambda: not probe.window(DIALOG)["exists"], 10), "Esc closes the dialog again")
        panel_click(*tile)
        check(panel_pixel_is(533, 113, HIGHLIGHT), "the panel takes clicks after the dialog")

        panel_click(1096, 20)
        ends_normally(panel)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
