"""Helpers for end-to-end room scenarios: a room service over HTTPS on loopback (optionally kept in a
private Redis, so that it can go away and come back with its rooms), a player (Wine prefix trusting the
run's CA, its own display, settings, log folder view, fake game and panel), the panel's room dialog
driven like a user (through the probe, which reads its controls), and pixel probes of the panel's friendly
rows at 96 DPI and zoom 1."""
import json
import os
import socket
import subprocess
import sys
import time

from panel_support import HERE, WINE_RUN, colorref, failures, windows_path
from scenario import Scenario, exit_code, wait
from window_probe import Probe

sys.path.insert(0, os.path.join(HERE, "..", "room"))
import with_room_servers  # noqa: E402
from bots_e2e import Bot  # noqa: E402

GAME_START = "2026-12-15 20:00:00"  # qelt-logsim's default start, as every view of the game logs it
GAME_KEY = "D:\\sim|20261215200000"


def user_id(slot, seed=1):
    """qelt-logsim's user in a slot."""
    return 1000000000 + slot * 3167 + seed * 17


# Panel colours as (R, G, B).
ROW = (0x1F, 0x25, 0x25)
LINK1, LINK2 = colorref(0xDDD340), colorref(0xF584DC)
LINK1_TINT, LINK2_TINT = colorref(0x302F1D), colorref(0x32292A)
NOTICE, CONNECTED, MUTED = colorref(0x75CCF6), colorref(0xADD79B), colorref(0xB9C1B5)
DIALOG = "QeltRoomDialog"


class DialogProbe(Probe):
    """The probe, looking at the room dialog."""

    def controls(self, cls=DIALOG):
        return super().controls(cls)

    def status(self):
        labels = [c for c in self.controls() if c["class"] == "Static"]
        return labels[1]["text"].replace("\r\n", "\n") if len(labels) == 2 else None

    def field(self):
        fields = [c for c in self.controls() if c["id"] == 100]
        return fields[0]["text"] if fields else None


def row_tops(expanded):
    """RowTop of rows 0-4, given which rows are expanded."""
    tops, top = [], 0
    for r in range(5):
        tops.append(top)
        top += 102 + (64 if expanded[r] else 0)
    return tops


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RoomService:
    """qelt-room-server over HTTPS on loopback with a CA of this run; with redis, rooms live in a
    redis-server of this run, so `stop` and `start` are the service going away and coming back."""

    def __init__(self, server, workdir, redis=False):
        self.server, self.workdir = server, workdir
        self.ca_pem, self.ca_der, self.pem, self.key = with_room_servers.make_certificates(
            os.path.join(workdir, "tls"))
        self.log = open(os.path.join(workdir, "server.log"), "w")
        self.redis = None
        self.extra = ["--tls-cert", self.pem, "--tls-key", self.key]
        if redis:
            port = free_port()
            self.redis = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                                           "--save", "", "--appendonly", "no", "--dir", workdir],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait(lambda: self._redis_up(port), 10, 0.1):
                raise RuntimeError("redis-server did not start")
            self.extra += ["--redis", f"redis://127.0.0.1:{port}"]
        self.proc, self.port = with_room_servers.start_server(server, self.extra, self.log)
        self.url = f"https://localhost:{self.port}/api"

    @staticmethod
    def _redis_up(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
                s.sendall(b"PING\r\n")
                return s.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def start(self):
        """Back on the same port (the clients keep their URL)."""
        for _ in range(50):  # the old socket may linger a moment
            try:
                # The later --listen wins over start_server's own.
                self.proc, _ = with_room_servers.start_server(
                    self.server, self.extra + ["--listen", f"127.0.0.1:{self.port}"], self.log)
                return
            except RuntimeError:
                time.sleep(0.2)
        raise RuntimeError("qelt-room-server did not come back on its port")

    def close(self):
        """Stops it; when the test has failed, first writes the end of its log to stderr."""
        if failures:
            sys.stderr.write(self.server_log()[-3000:])
        self.stop()
        if self.redis:
            self.redis.terminate()
            self.redis.wait()
        self.log.close()

    def server_log(self):
        """The server's log, and whether it is still running (a failed scenario may be the server's death)."""
        with open(os.path.join(self.workdir, "server.log")) as f:
            text = f.read()
        state = "stopped by the test" if self.proc is None else (
            "running" if self.proc.poll() is None else f"exited with {self.proc.returncode}")
        return f"{text}\n[qelt-room-server on port {self.port}: {state}]\n"


def start_bot(name, bot, url, ca_pem, identity, cells=None, join=None, pair_with=None, hint_cell=None):
    argv = [bot, "--url", url, "--ca-file", ca_pem, "--identity", json.dumps(identity, ensure_ascii=False)]
    argv += ["--join", join] if join else ["--create"]
    if cells:
        argv += ["--cells", cells]
    if pair_with is not None:
        argv += ["--pair-with", str(pair_with)]
    if hint_cell is not None:
        argv += ["--hint-cell", str(hint_cell)]
    return Bot(name, argv + ["--duration", "900"], dict(os.environ))


class Player:
    """One simulated PC: a Wine prefix trusting the run's CA, a display of its own, settings naming the
    log root and the room service, a fake game in front and the panel docked to it."""

    def __init__(self, name, exe, fake, probe, prefix, log_root, service_url, ca_der, trust_tool):
        self.name, self.exe, self.prefix, self.probe_exe = name, exe, prefix, probe
        self.probe = None
        self.scene = Scenario(prefix)
        self.display, self.env = self.scene.display, self.scene.env
        self.game = self.proc = self.window = None
        self.fake = fake
        try:
            self.scene.write_settings(
                f"[platform]\nlogRoot={windows_path(log_root)}\n[room]\nserviceUrl={service_url}\n")
            trust(self.scene, trust_tool, ca_der)
        except BaseException:
            self.scene.close()
            raise

    def start(self, image):
        self.game = self.scene.game(self.fake, size=(1700, 960), pos=(60, 60), image=image)
        self.proc = self.scene.start_panel(self.exe)
        self.window = self.display.find_window("^QELT-SWAP$", timeout=120)
        if not self.window:
            raise RuntimeError(f"{self.name}: the panel window did not appear")
        if not wait(lambda: self.where()[:2] == (80, 120), 30):
            raise RuntimeError(f"{self.name}: the panel did not dock to the game: {self.where()}")
        self.probe = DialogProbe(self.probe_exe, self.env)

    # The room dialog, driven like a user (design coordinates at 96 DPI).
    def _open_dialog(self):
        self.click(998, 20)  # the menu button
        self.click(1009, 42 + 31 * 6 + 14)  # its room item
        if not wait(lambda: self.probe.window(DIALOG).get("exists"), 15):
            raise RuntimeError(f"{self.name}: the room dialog did not open")
        return self.probe.window(DIALOG)["client"][:2]

    def _dialog_click(self, origin, x, y):
        self.display.click(origin[0] + x, origin[1] + y)

    def _close_dialog(self):
        self.display.xdotool("key", "Escape")
        if not wait(lambda: not self.probe.window(DIALOG)["exists"], 10):
            raise RuntimeError(f"{self.name}: Esc did not close the room dialog")
        self.game.front()  # and the player goes back to the game

    def _connected_status(self, code=""):
        def ok():
            s = self.probe.status() or ""
            return s.startswith("房间码：" + code) and "已连接" in s
        return ok

    def create_room(self):
        """Create, copy the code, close; the code as the clipboard holds it."""
        origin = self._open_dialog()
        self._dialog_click(origin, 485, 74)
        if not wait(self._connected_status(), 60):
            raise RuntimeError(f"{self.name}: no room after create: {self.probe.status()!r}")
        self._dialog_click(origin, 79, 257)
        code = None
        if wait(lambda: len(self.probe.ask("clipboard") or "") == 8, 5):
            code = self.probe.ask("clipboard")
        self._close_dialog()
        return code

    def join_room(self, typed, code):
        origin = self._open_dialog()
        self._dialog_click(origin, 155, 74)
        self.display.xdotool("type", "--delay", "60", typed)
        self._dialog_click(origin, 360, 74)
        if not wait(self._connected_status(code), 60):
            raise RuntimeError(f"{self.name}: not in room {code} after join: {self.probe.status()!r}")
        self._close_dialog()

    def where(self):
        return self.display.geometry(self.window)

    def grab(self):
        return self.display.grab()

    def at(self, shot, dx, dy):
        """A pixel of the panel at design (dx, dy)."""
        x, y, _, _ = self.where()
        return shot.at(x + dx, y + dy)

    def click(self, dx, dy):
        x, y, _, _ = self.where()
        self.display.click(x + dx, y + dy)

    def cue(self):
        found = self.display.xdotool("search", "--onlyvisible", "--name", "^游戏内操作提示$").split()
        return self.display.geometry(found[0]) if found else None

    def cell_frame(self, cell):
        """Where the cue frames a command-card cell of the 1700 x 960 game."""
        left, top, col, row, cw, ch = 0.77265, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674

        def half_away(v):
            return int(v + 0.5)
        gx, gy = self.game.client.x, self.game.client.y
        l = half_away((cell % 4 * col + left) * 1700)
        t = half_away((cell // 4 * row + top) * 960)
        r, b = l + half_away(1700 * cw), t + half_away(960 * ch)
        return (gx + l - 7, gy + t - 7, r - l + 14, b - t + 14)

    # Probes of the friendly rows (design units; tops from row_tops).
    @staticmethod
    def cell_centre(top, slot):
        return 714 + 70 * (slot % 4) + 32, top + 102 + 68 * (slot // 4) + 32

    def row_background(self, shot, top):
        return self.at(shot, 1090, top + 90)

    def row_border(self, shot, top):
        return {self.at(shot, x, top + 120) for x in range(1099, 1104)}

    def footer_colours(self, shot, expanded_px):
        x, y, _, _ = self.where()
        colours = set()
        for yy in range(y + 612 + expanded_px, y + 632 + expanded_px):
            row = shot.row(x + 530, yy, 570)
            colours.update(tuple(row[i:i + 3]) for i in range(0, len(row), 3))
        return colours

    def strip(self, shot, x0, y0, x1, y1):
        x, y, _, _ = self.where()
        return b"".join(shot.row(x + x0, yy, x1 - x0) for yy in range(y + y0, y + y1))

    def picture(self, label):
        """With QELT_ROOMPLAY_PICTURES set, saves the whole display there as a PNG (for a person to look at)."""
        folder = os.environ.get("QELT_ROOMPLAY_PICTURES")
        if folder:
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["import", "-display", self.display.name, "-window", "root",
                            os.path.join(folder, f"{self.name}-{label}.png")], capture_output=True)

    def close(self):
        """Closes the panel as a user would, then takes down the rest of this PC."""
        try:
            if self.probe:
                self.probe.close()
            if self.proc and self.proc.poll() is None:
                self.click(1120 - 24, 20)
                exit_code(self.proc, 30)
        finally:
            self.scene.close()


def trust(scene, tool, ca_der):
    """The prefix trusts the run's CA until the scenario ends."""
    scene.settings_folder()  # a prefix being set up may still rewrite its root store: trust once it stands
    subprocess.run([WINE_RUN, tool, "add", ca_der], env=scene.env, check=True, capture_output=True, timeout=300)
    scene.defer(lambda: subprocess.run([WINE_RUN, tool, "remove", ca_der], env=scene.env, capture_output=True,
                                       timeout=120))
