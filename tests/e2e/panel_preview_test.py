#!/usr/bin/env python3
"""qelt-swap.exe --preview on simulated log folders: the picture's size and
probes at design coordinates.

usage: panel_preview_test.py QELT_SWAP_EXE QELT_LOGSIM"""
import os
import sys
import tempfile

from panel_support import (check, failures, BACKGROUND, ROW, ROW_GREY, Bitmap, logsim, player_colour, run_swap,
                           screenshot, windows_path)


def preview(exe, tmp, name, shot, root):
    out = os.path.join(tmp, name + ".bmp")
    code = run_swap(exe, "--preview", windows_path(shot), windows_path(out), windows_path(root))
    check(code == 0, f"{name}: exit code {code}")
    return Bitmap(out)


def row_top(row, expanded_rows):
    return 102 * row + 64 * sum(1 for r in expanded_rows if r < row)


def main():
    exe, sim = sys.argv[1], sys.argv[2]
    if not os.path.exists(sim):
        print("skipped: the native build's qelt-logsim is not built")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, "shot.png")
        screenshot(shot, occupied=(0, 1, 2, 5))
        empty_shot = os.path.join(tmp, "empty.png")
        screenshot(empty_shot, occupied=())

        # No session: line-ups empty, footer shows the log status.
        nothing = os.path.join(tmp, "nothing")
        os.makedirs(nothing)
        b = preview(exe, tmp, "nothing", empty_shot, nothing)
        check((b.width, b.height) == (1120, 650), f"size without session {b.width}x{b.height}")
        check(b.design(10, 50) == BACKGROUND, f"background {b.design(10, 50)}")
        check(b.design(50, 191) == player_colour(-1), "without a local player the bars are muted")
        check(b.design(1000, 90) == ROW, f"empty friendly row {b.design(1000, 90)}")
        check(b.design(519, 120) == ROW, "no colour strip without a local player")
        footer = b.region(18, 612, 200, 632)
        check(any(p != BACKGROUND for p in footer), "footer text drawn")

        # A game in progress: local slot 3 has not picked, slots 1, 2, 4 have.
        live = os.path.join(tmp, "live")
        logsim(sim, live, "--picks", "2", "--local-slot", "3", "--chinese")
        b = preview(exe, tmp, "live", shot, live)
        # The local row (row 2) holds a cell in slot 5, so it is expanded.
        check((b.width, b.height) == (1120, 714), f"size with an expanded local row {b.width}x{b.height}")
        for a in range(5):
            check(b.design(57 + 95 * a, 191) == player_colour(a + 1), f"team 0 bar {a}: {b.design(57 + 95 * a, 191)}")
            check(b.design(57 + 95 * a, 480) == player_colour(a + 7), f"team 1 bar {a}: {b.design(57 + 95 * a, 480)}")
        for r in (2, 3, 4):  # rows 0 and 1 are greyed, strip included
            top = row_top(r, [2]) + 78
            check(b.design(519, top + 40) == player_colour(r + 1), f"row {r} strip {b.design(519, top + 40)}")
        # Rows 0 and 1 have confirmed picks: greyed. Row 3 has not: normal.
        check(b.design(1000, row_top(0, [2]) + 90) == ROW_GREY, f"confirmed row grey {b.design(1000, 90)}")
        check(b.design(1000, row_top(3, [2]) + 80) == ROW, f"open row {b.design(1000, row_top(3, [2]) + 80)}")
        # The local row shows the cut cells: cell 5 sits in the second line.
        cell = b.region(714 + 70 * 1 + 20, row_top(2, [2]) + 102 + 68 + 20, 714 + 70 + 44, row_top(2, [2]) + 102 + 68 + 44)
        check(all(p[0] > 150 for p in cell), "local cell 5 drawn from the screenshot")
        # Picked heroes that the catalog knows show a portrait, not a name card.
        card = b.region(24, 114, 90, 180)
        check(sum(1 for p in card if p != ROW) > len(card) // 2, "catalog portrait on the first card")
        check(b.design(10, 50) == BACKGROUND, "background")

        # An ended game: every row greyed out, the legend says so.
        ended = os.path.join(tmp, "ended")
        logsim(sim, ended, "--end", "--local-slot", "1")
        b = preview(exe, tmp, "ended", empty_shot, ended)
        check((b.width, b.height) == (1120, 650), "ended size")
        for r in range(5):
            check(b.design(1000, 102 * r + 90) == ROW_GREY, f"ended row {r} greyed")

        # The local player in team 1: the friendly rows are slots 7-11.
        team1 = os.path.join(tmp, "team1")
        logsim(sim, team1, "--local-slot", "9", "--picks", "0")
        b = preview(exe, tmp, "team1", empty_shot, team1)
        for r in range(5):
            check(b.design(519, 102 * r + 118) == player_colour(r + 7), f"team 1 row {r} strip")
        check(b.design(1000, 90) == ROW, "unpicked rows are not greyed")

    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
