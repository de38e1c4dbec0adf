#!/usr/bin/env python3
"""Two qelt-room-bots meet in one room of a local qelt-room-server over HTTPS.

Bot A (native) creates the room, bot B joins it (natively, or under Wine with
--wine-run: then B talks WinHTTP and trusts the run's CA through the Wine
prefix's root store). Both publish cells, pair with each other, send each
other a pick hint and leave; the test follows their JSON lines. Natively it
first checks that bad command lines are refused cleanly.

Exit status: 0 when everything was seen, 1 otherwise, 77 when a native
binary is missing (the Windows build runs this with the native build's).
"""
import argparse
import json
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import with_room_servers as servers  # noqa: E402

GAME_KEY = "D:\\11\\session|20240101120000"


def write_bmp(path, width, height, rgb):
    row = bytes(rgb[::-1]) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def cell_folder(root, name, colours):
    d = os.path.join(root, name)
    os.makedirs(d)
    for i, c in enumerate(colours):
        write_bmp(os.path.join(d, "cell%d.bmp" % i), 70, 90, c)
    return d


class Bot:
    def __init__(self, name, argv, env):
        self.name = name
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        threading.Thread(target=self._read, daemon=True).start()
        self.err = []
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").strip()
            if not text:
                continue
            try:
                self.lines.put(json.loads(text))
            except ValueError:
                self.lines.put({"unparsed": text})
        self.lines.put(None)

    def _read_err(self):
        for raw in self.proc.stderr:
            self.err.append(raw.decode("utf-8", "replace"))

    def wait_for(self, what, ok, timeout, fresh=False):
        """The first line that satisfies ok; with fresh only lines not read yet."""
        end = time.time() + timeout
        for line in ([] if fresh else self.seen):
            if ok(line):
                return line
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                break
            self.seen.append(line)
            if ok(line):
                return line
        last = self.seen[-1] if self.seen else None
        raise AssertionError("%s: never saw %s; last line: %s; stderr: %s"
                             % (self.name, what, json.dumps(last, ensure_ascii=False), "".join(self.err)[-2000:]))

    def leave(self, timeout):
        self.proc.stdin.write(b"leave\n")
        self.proc.stdin.flush()
        self.wait_for("the left event", lambda l: l.get("event") == "left", timeout)
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def member(line, member_id):
    for m in line.get("members", []):
        if m["memberId"] == member_id:
            return m
    return None


def state(line):
    return "event" not in line and "unparsed" not in line


def paired_with_cells(partner_id, cells):
    def ok(line):
        if not state(line) or not line["connected"]:
            return False
        mine, other = member(line, line["memberId"]), member(line, partner_id)
        return (mine is not None and other is not None and mine["pairedWith"] == partner_id
                and other["linkState"] == 2 and other["cells"] == cells and other["active"])
    return ok


def hint_from(sender_id, value):
    def ok(line):
        h = line.get("hint") if state(line) else None
        return bool(h) and h["from"] == sender_id and h["value"] == value and h["matchesOwnCells"]
    return ok


def check_bad_command_lines(bot):
    cases = [
        ([], "give --create or --join"),
        (["--create", "--join", "ABCDEFGH"], "one of --create and --join"),
        (["--create", "--slot-id", "x"], "--slot-id"),
        (["--create", "--user-id", "99999999999999999999"], "--user-id"),
        (["--create", "--identity", "{\"userId\": -1}"], "userId"),
        (["--create", "--identity", "{\"colour\": 1}"], "unknown key"),
        (["--create", "--identity", "{\"name\": \"\\ud800\"}"], "surrogate"),
        (["--create", "--identity", "{"], "--identity"),
        (["--create", "--identity", "{\"slotId\": 1.5}"], "slotId"),
        (["--create", "--identity", "{\"roster\": [7, 0]}"], "roster"),
        (["--create", "--identity", "{\"name\": 7}"], "name"),
        (["--create", "--roster", "7,,12"], "--roster"),
        (["--create", "--hint-cell", "-1"], "--hint-cell"),
        (["--create", "--hint-cell", "8"], "--hint-cell"),
        (["--create", "--cells", "/nonexistent/cells"], "no picture"),
        (["--create", "--duration"], "missing value"),
        (["--create", "--frobnicate"], "unknown option"),
    ]
    for args, text in cases:
        p = subprocess.run([bot] + args, capture_output=True, timeout=30)
        err = p.stderr.decode("utf-8", "replace")
        if p.returncode != 2 or text not in err:
            raise AssertionError("%s: exit %d, stderr %r (wanted 2 and %r)" % (args, p.returncode, err, text))
    # Nothing listens there: the bot reports the failure and gives up in time.
    p = subprocess.run([bot, "--url", "http://127.0.0.1:1/api", "--create", "--duration", "2"],
                       capture_output=True, timeout=60)
    lines = [json.loads(x) for x in p.stdout.decode().splitlines() if x.strip()]
    if p.returncode != 1 or not any(l.get("status", "").startswith("连接中断") for l in lines):
        raise AssertionError("unreachable service: exit %d, lines %s" % (p.returncode, lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--bot-a", required=True, help="native qelt-room-bot")
    ap.add_argument("--bot-b", required=True, help="qelt-room-bot (native, or .exe with --wine-run)")
    ap.add_argument("--wine-run")
    ap.add_argument("--wine-prefix")
    ap.add_argument("--trust-tool")
    a = ap.parse_args()
    for binary in (a.server, a.bot_a):
        if not os.access(binary, os.X_OK):
            print("bots_e2e: %s is missing; build the native tree first" % binary, file=sys.stderr)
            return 77
    wine = bool(a.wine_run)
    d = tempfile.mkdtemp(prefix="qelt-bots-")
    env = dict(os.environ)
    procs, bots = [], []
    trusted = False
    log = open(os.path.join(d, "server.log"), "w")
    ok = False
    try:
        if not wine:
            check_bad_command_lines(a.bot_a)
        ca_pem, ca_der, pem, key = servers.make_certificates(os.path.join(d, "tls"))
        server, port = servers.start_server(a.server, ["--tls-cert", pem, "--tls-key", key], log)
        procs.append(server)
        url = "https://localhost:%d/api" % port
        if wine:
            env["QELT_WINEPREFIX"] = a.wine_prefix
            subprocess.run([a.wine_run, a.trust_tool, "add", ca_der], env=env, check=True)
            trusted = True

        cells_a = cell_folder(d, "a", [(200, 40, 40), (40, 200, 40)])
        cells_b = cell_folder(d, "b", [(40, 40, 200), (200, 200, 40), (255, 255, 255)])
        identity_a = json.dumps({"userId": 1001, "slotId": 1, "teamId": 0, "colorIndex": 0, "name": "甲 A",
                                 "gameKey": GAME_KEY, "roster": [1001, 1002]}, ensure_ascii=False)
        bot_a = Bot("A", [a.bot_a, "--url", url, "--ca-file", ca_pem, "--create", "--identity", identity_a,
                          "--cells", cells_a, "--pair-with", "1002", "--hint-cell", "1", "--duration", "300"], env)
        bots.append(bot_a)
        first = bot_a.wait_for("its room", lambda l: state(l) and l["connected"] and len(l["code"]) == 8, 30)
        code, id_a = first["code"], first["memberId"]

        b_args = ["--url", url, "--join", code, "--user-id", "1002", "--slot-id", "2", "--team-id", "0",
                  "--color-index", "1", "--name", "乙 B", "--game-key", GAME_KEY, "--roster", "1001,1002",
                  "--cells", cells_b, "--pair-with", "1001", "--hint-cell", "-2", "--duration", "300"]
        if wine:
            bot_b = Bot("B (Wine)", [a.wine_run, a.bot_b] + b_args, env)
        else:
            bot_b = Bot("B", [a.bot_b, "--ca-file", ca_pem] + b_args, env)
        bots.append(bot_b)
        slow = 120 if wine else 30
        joined = bot_b.wait_for("the room joined", lambda l: state(l) and l["connected"] and l["code"] == code, slow)
        id_b = joined["memberId"]

        seen_b = bot_a.wait_for("B paired with its cells", paired_with_cells(id_b, 3), slow)
        bot_b.wait_for("A paired with its cells", paired_with_cells(id_a, 2), slow)
        entry_b = member(seen_b, id_b)
        assert entry_b["userId"] == 1002 and entry_b["name"] == "乙 B" and entry_b["gameKey"] == GAME_KEY, entry_b
        assert entry_b["roster"] == "1001,1002," and entry_b["slotId"] == 2 and entry_b["colorIndex"] == 1, entry_b
        bot_b.wait_for("A's pick hint", hint_from(id_a, 1), slow)
        bot_a.wait_for("B's pick hint", hint_from(id_b, -2), slow)

        rc = bot_b.leave(slow)
        assert rc == 0, "B exited with %d" % rc
        bot_a.wait_for("B gone", lambda l: state(l) and len(l["members"]) == 1 and member(l, id_b) is None, 30,
                         fresh=True)
        rc = bot_a.leave(30)
        assert rc == 0, "A exited with %d" % rc
        ok = True
        print("bots_e2e: room %s: A (native) and B (%s) met, paired, exchanged cells and hints, and left"
              % (code, "Wine, WinHTTP" if wine else "native"))
        return 0
    except (AssertionError, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print("bots_e2e: %s" % e, file=sys.stderr)
        return 1
    finally:
        for b in bots:
            b.kill()
        if trusted:
            subprocess.run([a.wine_run, a.trust_tool, "remove", ca_der], env=env)
        for p in procs:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        log.close()
        if not ok:
            with open(os.path.join(d, "server.log")) as f:
                sys.stderr.write(f.read())
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
