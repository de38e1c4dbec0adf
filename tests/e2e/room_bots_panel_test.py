#!/usr/bin/env python3
"""The panel in a room with qelt-room-bot teammates over HTTPS: the bots' cells appear in their friendly
rows, a bot asking to pair tints its row, a click on its name pairs (the other bot's row greys), the
bot's pick hint selects the panel's cell and the cue frames it over the fake game, and a click on the
bot's cell reaches the bot as a PickCell hint with that value and the bot's own content hash. Closed
while a room request waits on a silent service, the panel and the cue leave the screen at once.

usage: room_bots_panel_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX QELT_FAKEGAME_EXE QELT_TEST_TRUST
                               QELT_TEST_PROBE QELT_ROOM_SERVER QELT_ROOM_BOT"""
import os
import shutil
import signal
import sys
import tempfile

from panel_support import check, logsim, screenshot, ROW_GREY
from room_play import (GAME_KEY, LINK1, LINK1_TINT, LINK2, LINK2_TINT, ROW, Player, RoomService, row_tops, start_bot,
                       user_id)
from scenario import Scenario, exit_code, finish, wait
from bots_e2e import cell_folder, state, member


CELLS_2 = [(248, 0, 0), (0, 252, 0), (0, 0, 248), (248, 252, 0), (248, 0, 248)]  # slots 0-4: row 1 expands
CELLS_3 = [(0, 252, 248), (128, 128, 128)]
# The same as they reach the panel through RGB565: 248 >> 3 = 31 and 252 >> 2 = 63 widen to 255; 128 becomes
# 16 * 255 // 31 = 131 in red and blue, 32 * 255 // 63 = 129 in green (worked by hand).
SHOWN_2 = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255)]
SHOWN_3 = [(0, 255, 255), (131, 129, 131)]
LOCAL = user_id(1)


def waiting_on(port):
    """Whether a connection to the local port holds bytes its server has not read."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if int(local.rsplit(":", 1)[1], 16) == port and state == "01" and int(queues.split(":")[1], 16) > 0:
                return True
    return False


def main():
    exe, sim, prefix, fake, trust, probe, server, bot = sys.argv[1:9]
    for need in (sim, server, bot):
        if not os.path.exists(need):
            print(f"skipped: {need} is not built")
            return 77
    with Scenario(display=None) as sc:
        work = tempfile.mkdtemp(prefix="qelt-roombots-")
        sc.defer(shutil.rmtree, work, True)
        service = RoomService(server, work)
        sc.defer(service.close)
        root = os.path.join(work, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        shot = os.path.join(work, "game.png")
        screenshot(shot, 1700, 960, occupied=(0, 1, 2, 5))
        cells2 = cell_folder(work, "cells2", CELLS_2)
        cells3 = cell_folder(work, "cells3", CELLS_3)

        def identity(slot, name):
            return {"userId": user_id(slot), "slotId": slot, "teamId": 0, "colorIndex": slot, "name": name,
                    "gameKey": GAME_KEY}
        # Bot 2 (row 1) creates the room, asks the panel's user to pair and hints cell 2 once paired.
        bot2 = start_bot("bot 2", bot, service.url, service.ca_pem, identity(2, "队友二"), cells=cells2,
                         pair_with=LOCAL, hint_cell=2)
        sc.defer(bot2.kill)
        first = bot2.wait_for("its room", lambda l: state(l) and l["connected"] and len(l["code"]) == 8, 60)
        code, id2 = first["code"], first["memberId"]
        bot3 = start_bot("bot 3", bot, service.url, service.ca_pem, identity(3, "队友三"), cells=cells3, join=code)
        sc.defer(bot3.kill)

        player = Player("panel", exe, fake, probe, prefix, root, service.url, service.ca_der, trust)
        sc.defer(player.close)
        player.start(shot)
        player.join_room(code, code)
        seen = bot2.wait_for("the panel in the room", lambda l: state(l) and any(
            m["userId"] == LOCAL for m in l["members"]), 90)
        panel_id = next(m["memberId"] for m in seen["members"] if m["userId"] == LOCAL)

        # Row 0 is the panel's (cells 0, 1, 2, 5: expanded), row 1 bot 2's (slot 4: expanded), row 2 bot 3's.
        tops = row_tops([True, True, False, False, False])

        def cells_shown(s):
            return (all(player.at(s, *player.cell_centre(tops[1], k)) == c for k, c in enumerate(SHOWN_2))
                    and all(player.at(s, *player.cell_centre(tops[2], k)) == c for k, c in enumerate(SHOWN_3)))
        s = player.display.wait_for(cells_shown, timeout=60)
        check(s is not None, "the bots' cells appear in rows 1 and 2 (row 1 expanded by its fifth cell)")

        # Bot 2 asks to pair: its row is tinted and framed in the first link colour.
        s = player.display.wait_for(lambda s: player.row_background(s, tops[1]) == LINK1_TINT, timeout=30)
        check(s is not None and LINK1 in player.row_border(s, tops[1]),
              "bot 2's pairing request tints and frames its row (link 1)")
        check(s is not None and player.row_background(s, tops[2]) == ROW, "bot 3's row keeps the plain background")

        # The user clicks bot 2's name: paired; bot 3's row is foreign now and greys.
        player.click(600, tops[1] + 78 + 12)
        s = player.display.wait_for(lambda s: player.row_background(s, tops[1]) == LINK2_TINT, timeout=30)
        check(s is not None and LINK2 in player.row_border(s, tops[1]), "a click on the name pairs (link 2 tint)")
        s = player.display.wait_for(lambda s: player.row_background(s, tops[2]) == ROW_GREY, timeout=15)
        check(s is not None, "the unpaired bot's row greys")
        bot2.wait_for("paired with the panel", lambda l: state(l) and l["connected"]
                      and (member(l, l["memberId"]) or {}).get("pairedWith") == panel_id, 30)

        # Bot 2's hint for cell 2 selects it and the cue frames it over the game.
        want = player.cell_frame(2)
        check(wait(lambda: player.cue() == want, 30), f"bot 2's hint frames cell 2 over the game: {player.cue()} vs {want}")

        player.picture("hinted")
        # A click on bot 2's cell 3 reaches bot 2 with the hash of its own cells.
        player.click(*player.cell_centre(tops[1], 3))
        try:
            line = bot2.wait_for("the panel's hint", lambda l: state(l) and l["hint"] and l["hint"]["from"] == panel_id,
                                 30)
            own = member(line, id2)
            check(line["hint"]["value"] == 3 and line["hint"]["matchesOwnCells"]
                  and line["hint"]["hash"] == own["contentHash"],
                  f"bot 2 receives PickCell 3 with its content hash: {line['hint']}")
        except AssertionError as e:
            check(False, str(e))

        # Closing while a room request waits on a silent service (its process stopped: the connection is
        # taken, nothing answers): the cue and the panel leave the screen at once, while the process still
        # waits for that request.
        check(player.cue() == want, "the cue still frames cell 2")
        for b in (bot2, bot3):  # so that only the panel's requests reach the service
            b.kill()
        service.proc.send_signal(signal.SIGSTOP)
        sc.defer(service.proc.send_signal, signal.SIGCONT)
        check(wait(lambda: waiting_on(service.port), 10), "a room request waits on the stopped service")
        player.click(1120 - 24, 20)
        gone = wait(lambda: player.cue() is None and not player.display.xdotool(
            "search", "--onlyvisible", "--name", "^QELT-SWAP$").strip(), 3)
        check(gone and player.proc.poll() is None, "closing hides the cue and the panel before the room worker is done")
        check(exit_code(player.proc, 30) is not None, "the process ends once the room worker gives up")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
