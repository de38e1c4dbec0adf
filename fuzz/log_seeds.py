#!/usr/bin/env python3
"""Seeds for the log fuzzers: lines of every form in the platform's encodings.
usage: log_seeds.py CORPUS_DIR  (writes CORPUS_DIR/{decode,forms,folder})"""
import os
import sys

CORELOG = [
    "[2026-12-15 20:00:00.100] GameCore::onGameStart [map=x] UserId[1000003184] host=1",
    "[2026-12-15 20:00:02.200] setPlayerInfo PLAYERID[1]SLOTID[1]TEAMID[0]",
    "[2026-12-15 20:00:02.300] addPlayerInfo USERID[1000003184]PLAYERID[1]NAME[风暴之子]",
    "[2026-12-15 20:00:03.000] sendRGPSaveData HostId[1000003184] SlotId[1]",
    "[2026-12-15 20:00:09.000] sendPlayerHero HeroId[1215325036]HeroName[圣骑士]",
    "[2026-12-15 20:10:00.000] send W3GS_LEAVEGAME reason=0x0d",
    "[2026-12-15 20:00:04.000] PlayerInfoCache::setPlayerInfo PLAYERID[3] cached=1",
]
MAIN = [
    "12-15 20:00:03 [PlayerInfo] pid: 1, name: 风暴之子",
    "12-15 20:00:07 [LoadingSlotDiag] slots=2 index=0,pid=1,status=2,AI=0,team=0,color=1; index=1,pid=2,status=2,AI=1,team=1,color=7;",
    "12-15 20:00:08 [PlayerInfo] pid: 2, name: ???",
]
WORKER = [
    "time=20:00:09 [VPN] user: 1000003184, GOT Team id: 0, heroId: 1215325036",
    "time=20:00:12 [VPN] user: 1000006351, GOT Hero id: 1331850337, team: 0",
    "time=20:00:15 [VPN] VPN_SCORE_HERO ulPlayerId: 1000009518 HeroID: 1433235564",
]


def encodings(text):
    return [text.encode("utf-8"), b"\xef\xbb\xbf" + text.encode("utf-8"), text.encode("utf-16-le"),
            b"\xff\xfe" + text.encode("utf-16-le"), text.encode("gbk")]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    n = 0
    for lines in (CORELOG, MAIN, WORKER):
        text = "\r\n".join(lines) + "\r\n"
        for i, data in enumerate(encodings(text)):
            for config in (b"\x00\x00", b"\x07\x81", b"\xff\x3f"):
                write(os.path.join(out, "decode", f"seed{n}"), config + data)
                n += 1
    for i, line in enumerate(CORELOG + MAIN + WORKER):
        write(os.path.join(out, "forms", f"seed{i}"), b"\x00" + line.encode("utf-8"))
        write(os.path.join(out, "forms", f"seed{i}w"), b"\x01" + line.encode("utf-16-le"))
    files = ["\n".join(CORELOG), "\n".join(MAIN), "\n".join(WORKER)]
    for names in (0x00, 0x24, 0x91):
        for enc in range(3):
            parts = [encodings(f)[enc] for f in files]
            write(os.path.join(out, "folder", f"seed{names}-{enc}"), bytes([names]) + b"@@@".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
