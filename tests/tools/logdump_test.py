#!/usr/bin/env python3
"""qelt-logdump from outside: JSON shape, exit codes, and (given a second
build) the same JSON from the Linux and the Windows build.

usage: logdump_test.py LOGSIM LOGDUMP [OTHER_LOGDUMP]
A command that ends in .exe runs through scripts/wine-run."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
KEYS = ["sessionDir", "gameStartKey", "statusText", "ended", "localUserId", "localSlot", "players"]
PLAYER_KEYS = ["userId", "heroId", "playerId", "slotId", "teamId", "colorIndex", "name", "heroName"]
failures = []


def is_windows(tool):
    return tool.endswith(".exe")


def to_tool_path(tool, path):
    if not is_windows(tool):
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")  # Wine maps the Unix root to Z:


def run(tool, *args):
    cmd = ([WINE_RUN, tool] if is_windows(tool) else [tool]) + list(args)
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def dump(tool, root):
    code, out, err = run(tool, to_tool_path(tool, root))
    return code, out, err


def normalized(text, tool, root):
    """The JSON with sessionDir made relative to the log root, '/' separators."""
    obj = json.loads(text)
    prefix = to_tool_path(tool, root)
    if obj["sessionDir"].startswith(prefix):
        obj["sessionDir"] = obj["sessionDir"][len(prefix):].replace("\\", "/")
    return obj


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    logsim, logdump = sys.argv[1], sys.argv[2]
    other = sys.argv[3] if len(sys.argv) > 3 else None
    if not os.path.exists(logsim) or (other and not os.path.exists(other)):
        print("skipped: the native build's tools are not built")
        return 77

    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "game")
        subprocess.run([logsim, root, "--chinese", "--picks", "4", "--local-slot", "8", "--encoding", "utf16bom"],
                       check=True, capture_output=True)
        code, out, err = dump(logdump, root)
        check(code == 0, f"exit code 0 for a game, got {code}: {err}")
        check(out.endswith("\n") and out.count("\n") == 1, "one line of output")
        obj = json.loads(out)
        check(list(obj) == KEYS, f"top-level keys in order: {list(obj)}")
        check(obj["statusText"] == "当前对局 · 10 位平台玩家 · 已选 4/10", obj["statusText"])
        check(obj["localSlot"] == 8, "local slot")
        check(len(obj["players"]) == 10 and all(list(p) == PLAYER_KEYS for p in obj["players"]), "player keys in order")
        check(obj["players"][0]["name"] == "风暴之子", "Chinese names as UTF-8")

        if other:
            _, other_out, _ = dump(other, root)
            check(normalized(out, logdump, root) == normalized(other_out, other, root),
                  "the Linux and the Windows build print the same session")

        # Full 64-bit values and RFC 8259 escapes.
        odd = os.path.join(tmp, "odd")
        write(os.path.join(odd, "g", "W3L_2026-12-15", "corelog.log"),
              "[2026-12-15 20:00:00] onGameStart [m] UserId[18446744073709551615]\r\n"
              "[2026-12-15 20:00:01] sendRGPSaveData HostId[18446744073709551615] SlotId[2]\r\n"
              "[2026-12-15 20:00:01] setPlayerInfo PLAYERID[7]SLOTID[2]TEAMID[0]\r\n"
              "[2026-12-15 20:00:02] addPlayerInfo USERID[18446744073709551615]PLAYERID[7]NAME[a\"b\\c\x01\tд]\r\n")
        code, out, err = dump(logdump, odd)
        check(code == 0, f"odd folder exit code {code}: {err}")
        check('"localUserId":18446744073709551615' in out, "64-bit user id written exactly")
        check('"name":"a\\"b\\\\c\\u0001\\tд"' in out, f"escapes: {out}")
        if other:
            _, other_out, _ = dump(other, odd)
            check(normalized(out, logdump, odd) == normalized(other_out, other, odd), "same escapes in both builds")

        # A number out of range fails the build: the worker's session, the error, exit 1.
        bad = os.path.join(tmp, "bad")
        write(os.path.join(bad, "g", "W3L_1", "corelog.log"),
              "[2026-12-15 20:00:00] onGameStart [m]\n[2026-12-15 20:00:01] setPlayerInfo PLAYERID[3000000000]SLOTID[3]TEAMID[0]\n")
        code, out, err = dump(logdump, bad)
        check(code == 1, f"exit code 1 for a failed build, got {code}")
        obj = json.loads(out)
        check(obj["statusText"] == "日志读取异常，正在重试" and obj["players"] == [] and obj["sessionDir"] == "",
              f"failed build prints the published session: {out}")
        check("3000000000" in err, f"the error on stderr: {err}")

        # Resolution.
        os.makedirs(os.path.join(tmp, "install", "bins", "log"))
        code, out, _ = run(logdump, "--resolve", to_tool_path(logdump, os.path.join(tmp, "install")))
        res = json.loads(out)
        check(code == 0 and res["ok"] is True and res["dir"].replace("\\", "/").endswith("install/bins/log"), out)
        code, out, _ = run(logdump, "--resolve", to_tool_path(logdump, os.path.join(tmp, "nothing")))
        check(code == 0 and out.strip() == '{"ok":false}', out)

        # Usage errors.
        for args in ([], ["--follow"], ["--bogus", "x"], ["a", "b"]):
            code, _, err = run(logdump, *args)
            check(code == 2 and err.startswith("usage:"), f"usage error for {args}: {code}")

    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
