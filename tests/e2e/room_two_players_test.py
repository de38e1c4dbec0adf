#!/usr/bin/env python3
"""Two players end to end: two panels (two Wine prefixes, each with its own display, settings, fake game
and view of one qelt-logsim game in which both local users are teammates) in one room over HTTPS.
A creates the room from the room dialog and copies the code; B types it in and joins; they pair by
clicking each other's names. A sees B's captured cells in B's row and clicks one: B's cue frames that
cell over B's game within two seconds (the time is printed). Then the service goes away: both panels
show the retry text in the notice colour and grey the teammate's row; the service comes back (its rooms
kept in Redis) and both panels return to the same room, paired, without user action, and a second click
frames again.

usage: room_two_players_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX_A PREFIX_B QELT_FAKEGAME_EXE
                                QELT_TEST_TRUST QELT_TEST_PROBE QELT_ROOM_SERVER"""
import os
import shutil
import sys
import tempfile
import time

from panel_support import check, logsim, screenshot, ROW_GREY
from room_play import CONNECTED, LINK2_TINT, NOTICE, Player, RoomService, row_tops
from scenario import Scenario, finish, wait

CAPTURED = lambda slot: (200, 40 + 20 * slot, 90)  # noqa: E731 (panel_support.screenshot's cells)
# A teammate's cell as it arrives through RGB565: red 200 >> 3 = 25 widens to 25 * 255 // 31 = 205, blue 90 >> 3
# = 11 to 90; green 40 + 20 * slot >> 2 widens by 255 / 63, rounded down (worked by hand).
RECEIVED = {0: (205, 40, 90), 1: (205, 60, 90), 2: (205, 80, 90), 3: (205, 101, 90), 5: (205, 141, 90),
            6: (205, 161, 90)}
A_CELLS, B_CELLS = (0, 1, 2, 5), (0, 3, 6)
TOPS = row_tops([True, True, False, False, False])  # both rows hold a cell in slot 4-7, in both panels
FOOTER = 128  # two expanded rows push the footer down


def click_and_time(a, b, slot):
    """A clicks B's cell; seconds until B's cue frames it (None when it never does)."""
    x, y, _, _ = a.where()
    cx, cy = a.cell_centre(TOPS[1], slot)
    a.display.xdotool("mousemove", x + cx, y + cy)
    time.sleep(0.3)
    want = b.cell_frame(slot)
    start = time.monotonic()
    a.display.xdotool("click", 1)
    while time.monotonic() - start < 10:
        if b.cue() == want:
            return time.monotonic() - start
        time.sleep(0.02)
    return None


def main():
    exe, sim, prefix_a, prefix_b, fake, trust, probe, server = sys.argv[1:9]
    for need in (sim, server):
        if not os.path.exists(need):
            print(f"skipped: {need} is not built")
            return 77
    if not shutil.which("redis-server"):
        print("skipped: redis-server is not installed")
        return 77
    with Scenario(display=None) as sc:
        work = tempfile.mkdtemp(prefix="qelt-twoplayers-")
        sc.defer(shutil.rmtree, work, True)
        service = RoomService(server, work, redis=True)
        sc.defer(service.close)
        roots, shots = {}, {}
        for name, slot, cells in (("A", 1, A_CELLS), ("B", 2, B_CELLS)):
            roots[name] = os.path.join(work, name, "log")  # a folder the start-up resolves as the log folder
            logsim(sim, roots[name], "--local-slot", str(slot), "--picks", "0")  # one game, two views
            shots[name] = os.path.join(work, f"game-{name}.png")
            screenshot(shots[name], 1700, 960, occupied=cells)
        a = Player("A", exe, fake, probe, prefix_a, roots["A"], service.url, service.ca_der, trust)
        sc.defer(a.close)
        b = Player("B", exe, fake, probe, prefix_b, roots["B"], service.url, service.ca_der, trust)
        sc.defer(b.close)

        a.start(shots["A"])
        code = a.create_room()
        check(code is not None and len(code) == 8, f"A creates a room from the dialog and copies its code: {code}")
        b.start(shots["B"])
        b.join_room(code[:3] + " " + code[3:6] + " " + code[6:], code)  # typed as read out, with spaces

        # Each sees the other's captured cells in the other's row.
        def sees(p, top, cells):
            return lambda s: all(p.at(s, *p.cell_centre(top, k)) == RECEIVED[k] for k in cells)
        check(a.display.wait_for(sees(a, TOPS[1], B_CELLS), timeout=60) is not None, "A sees B's cells in B's row")
        check(b.display.wait_for(sees(b, TOPS[0], A_CELLS), timeout=60) is not None, "B sees A's cells in A's row")

        # They pair by clicking each other's names.
        a.click(600, TOPS[1] + 90)
        b.click(600, TOPS[0] + 90)
        check(a.display.wait_for(lambda s: a.row_background(s, TOPS[1]) == LINK2_TINT, timeout=30) is not None
              and b.display.wait_for(lambda s: b.row_background(s, TOPS[0]) == LINK2_TINT, timeout=30) is not None,
              "a click on each other's name pairs them (link 2 tint on both panels)")

        took = click_and_time(a, b, 3)
        check(took is not None and took <= 2.0, f"A's click on B's cell 3 is framed over B's game in "
              f"{'never' if took is None else '%.0f ms' % (took * 1000)}")
        print(f"figure: click to frame {'never' if took is None else '%.0f ms' % (took * 1000)}", flush=True)
        a.picture("clicked")
        b.picture("framed")
        shot = a.grab()
        title = a.strip(shot, 795, 9, 965, 32)

        # The service goes away: both panels say they retry and grey the teammate's row.
        service.stop()
        down = time.monotonic()

        def retrying(p, top):
            return lambda s: p.row_background(s, top) == ROW_GREY and NOTICE in p.footer_colours(s, FOOTER)
        sa = a.display.wait_for(retrying(a, TOPS[1]), timeout=30)
        sb = b.display.wait_for(retrying(b, TOPS[0]), timeout=30)
        check(sa is not None and sb is not None, "both panels grey the teammate's row and show a notice in the footer")
        check(sa is not None and sb is not None and a.strip(sa, 530, 609 + FOOTER, 1100, 634 + FOOTER)
              == b.strip(sb, 530, 609 + FOOTER, 1100, 634 + FOOTER), "both footers show the same retry text")
        check(sa is not None and all(a.at(sa, *a.cell_centre(TOPS[0], k)) == CAPTURED(k) for k in A_CELLS),
              "A's own row keeps its captured cells in colour (the local capture does not need the room)")
        check(wait(lambda: b.cue() is None, 15), "B's hinted frame goes while the room is unreachable")
        a.picture("retrying")
        time.sleep(max(0.0, 6 - (time.monotonic() - down)))

        # It comes back on the same address with its rooms: both return without user action.
        service.start()

        def back(p, top):
            return lambda s: (p.row_background(s, top) == LINK2_TINT and CONNECTED in p.footer_colours(s, FOOTER)
                              and NOTICE not in p.footer_colours(s, FOOTER))
        sa = a.display.wait_for(back(a, TOPS[1]), timeout=60)
        sb = b.display.wait_for(back(b, TOPS[0]), timeout=60)
        a.picture("back")
        check(sa is not None and sb is not None, "both panels reconnect, still paired, without user action")
        check(sa is not None and a.strip(sa, 795, 9, 965, 32) == title, "A's title still names the same room")
        check(sa is not None and sees(a, TOPS[1], B_CELLS)(sa), "A sees B's cells again")
        took = click_and_time(a, b, 6)
        check(took is not None and took <= 2.0, f"after the outage A's click on cell 6 is framed over B's game in "
              f"{'never' if took is None else '%.0f ms' % (took * 1000)}")
        print(f"figure: click to frame after the outage {'never' if took is None else '%.0f ms' % (took * 1000)}",
              flush=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
