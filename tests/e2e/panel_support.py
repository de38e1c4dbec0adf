"""Helpers for driving qelt-swap.exe under Wine from tests: the findings of a
test, pictures in and out (PNG writer, BMP reader), design-unit probes, the
panel's window and its capture situation's two lines read off the screen, and
simulated log folders."""
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINESERVER = "/usr/lib/wine/wineserver64"

# Panel colours as (R, G, B).
BACKGROUND = (0x16, 0x1B, 0x1B)
ROW = (0x1F, 0x25, 0x25)
ROW_GREY = (29, 29, 29)  # ROW greyed: y = (77·31 + 150·37 + 29·37) >> 8 = 35, 6·35 // 10 + 8 = 29
PLAYER = [0x4141DC, 0xFF8250, 0xCDD746, 0xE669B9, 0x50DCEB, 0x46A0F5,
          0x5FCD50, 0xB991EB, 0xB4AFAA, 0xEBA57D, 0x739B41, 0x647DA0]


failures = []  # what the running test found wrong


def check(cond, what):
    """One finding of the running test: printed, and kept among the failures when it does not hold."""
    if not cond:
        failures.append(what)
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    return cond


def colorref(value):
    return (value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF)


def player_colour(index):
    return colorref(PLAYER[index]) if 0 <= index < 12 else colorref(0xB9C1B5)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")  # Wine maps the Unix root to Z:


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def screenshot(path, width=1280, height=720, occupied=(0, 1, 2, 5)):
    """A game screenshot whose listed candidate cells (default grid) hold a bright picture."""
    left, top, col, row, cw, ch = 0.77265, 0.7824, 0.0546, 0.0713, 0.0473, 0.0674
    boxes = []
    for slot in occupied:
        x = round((slot % 4 * col + left) * width)
        y = round((slot // 4 * row + top) * height)
        boxes.append((x, y, x + round(width * cw), y + round(height * ch), slot))
    def pixel(x, y):
        for x0, y0, x1, y1, slot in boxes:
            if x0 <= x < x1 and y0 <= y < y1:
                return (200, 40 + 20 * slot, 90)
        return (4, 4, 6)
    write_png(path, width, height, pixel)


class Bitmap:
    """A 32-bit top-down BMP as the panel picture writes it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:2] == b"BM", "not a BMP"
        size, _, _, offset = struct.unpack("<IHHI", data[2:14])
        header = struct.unpack("<IiiHHIIiiII", data[14:54])
        assert size == len(data) and offset == 54 and header[0] == 40 and header[3] == 1 and header[4] == 32
        self.width, self.height = header[1], -header[2]
        assert self.height > 0 and size == 4 * self.width * self.height + 54
        self.data = data

    def at(self, x, y):
        i = 54 + 4 * (y * self.width + x)
        return (self.data[i + 2], self.data[i + 1], self.data[i])

    def design(self, x, y, scale=1.0):
        return self.at(int(round(x * scale)), int(round(y * scale)))

    def region(self, x0, y0, x1, y1, scale=1.0):
        return [self.at(x, y) for y in range(int(round(y0 * scale)), int(round(y1 * scale)))
                for x in range(int(round(x0 * scale)), int(round(x1 * scale)))]


def logsim(tool, root, *args):
    subprocess.run([tool, root] + list(args), check=True, capture_output=True)


def run_swap(exe, *args, timeout=180, env=None):
    cmd = [WINE_RUN, exe] + [str(a) for a in args]
    p = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env)
    return p.returncode


def stop_wine(env):
    """Ends every process of the prefix the test runs in (QELT_WINEPREFIX), never the default prefix's."""
    subprocess.run([WINESERVER, "-k"], env=dict(env, WINEPREFIX=env["QELT_WINEPREFIX"]), capture_output=True)

class FontMetrics:
    """Advance widths of the face the panel's "Microsoft YaHei UI" is mapped to, read from the font file,
    so that tests can tell which line of text the panel drew by its width."""

    def __init__(self, path="/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", face=0):
        with open(path, "rb") as f:
            data = f.read()
        base = struct.unpack(">I", data[12 + 4 * face:16 + 4 * face])[0] if data[:4] == b"ttcf" else 0
        count = struct.unpack(">H", data[base + 4:base + 6])[0]
        tables = {}
        for i in range(count):
            tag, _, offset, _ = struct.unpack(">4sIII", data[base + 12 + 16 * i:base + 28 + 16 * i])
            tables[tag] = offset
        self.units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
        metrics = struct.unpack(">H", data[tables[b"hhea"] + 34:tables[b"hhea"] + 36])[0]
        hmtx = tables[b"hmtx"]
        self.advances = [struct.unpack(">H", data[hmtx + 4 * i:hmtx + 4 * i + 2])[0] for i in range(metrics)]
        self.segments = self._bmp_map(data, tables[b"cmap"])

    @staticmethod
    def _bmp_map(data, cmap):
        for i in range(struct.unpack(">H", data[cmap + 2:cmap + 4])[0]):
            platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
            table = cmap + offset
            if platform == 3 and encoding == 1 and struct.unpack(">H", data[table:table + 2])[0] == 4:
                n = struct.unpack(">H", data[table + 6:table + 8])[0] // 2
                ends = struct.unpack(f">{n}H", data[table + 14:table + 14 + 2 * n])
                starts = struct.unpack(f">{n}H", data[table + 16 + 2 * n:table + 16 + 4 * n])
                deltas = struct.unpack(f">{n}h", data[table + 16 + 4 * n:table + 16 + 6 * n])
                ranges_at = table + 16 + 6 * n
                ranges = struct.unpack(f">{n}H", data[ranges_at:ranges_at + 2 * n])
                return data, list(zip(starts, ends, deltas, ranges, range(n))), ranges_at
        raise ValueError("no Unicode BMP character map")

    def glyph(self, char):
        data, segments, ranges_at = self.segments
        c = ord(char)
        for start, end, delta, offset, i in segments:
            if start <= c <= end:
                if offset == 0:
                    return (c + delta) & 0xFFFF
                at = ranges_at + 2 * i + offset + 2 * (c - start)
                g = struct.unpack(">H", data[at:at + 2])[0]
                return (g + delta) & 0xFFFF if g else 0
        return 0

    def width(self, text, pixels):
        """Pixels from the first glyph's origin to the last one's advance at an em of `pixels`."""
        total = 0
        for char in text:
            g = self.glyph(char)
            total += round(self.advances[min(g, len(self.advances) - 1)] * pixels / self.units)
        return total


NOTICE = (0xF6, 0xCC, 0x75)     # the capture situation's first line while nothing is captured
CONNECTED = (0x9B, 0xD7, 0xAD)  # the same line during a live capture
SITUATION_SIZE, MUTED_HINT_SIZE = 10, 9
_metrics = []


def _ink(shot, origin, y0, y1):
    """Leftmost and rightmost x (panel coordinates) of text drawn in the strip y0-y1 of 680-1100."""
    x, y = origin
    xs = []
    for yy in range(y0, y1):
        row = shot.row(x + 680, y + yy, 420)
        for i in range(420):
            p = row[3 * i:3 * i + 3]
            if sum(abs(p[c] - BACKGROUND[c]) for c in range(3)) > 60:
                xs.append(680 + i)
    return (min(xs), max(xs)) if xs else None


def _fits(ink, text, size):
    if ink is None:
        return False
    if not _metrics:
        _metrics.append(FontMetrics())
    want = _metrics[0].width(text, size)
    # Measured from the left: a closing full stop has its ink in the left half of its advance.
    return ink[1] <= 1099 and 1100 - want - 1 <= ink[0] <= 1100 - want + 3


class PanelWindow:
    """The panel's window on a display, found by its title; positions are its client pixels at 96 DPI, zoom 1."""

    def __init__(self, display):
        self.d = display
        self.window = display.find_window("^QELT-SWAP$", timeout=120)

    def where(self):
        return self.d.geometry(self.window)

    def click(self, dx, dy):
        x, y, _, _ = self.where()
        self.d.click(x + dx, y + dy)

    def says(self, shot, first, hint, colour=NOTICE):
        return situation_says(shot, self.where()[:2], first, hint, colour)


def situation_says(shot, origin, first, hint, colour=NOTICE):
    """The panel whose client origin is at `origin` (zoom 1, 96 DPI) shows the capture situation's two lines,
    right-aligned at 1100, as wide as these texts, the first drawn in `colour` (NOTICE or CONNECTED)."""
    x, y = origin
    brightest = max((shot.at(x + xx, y + yy) for yy in range(43, 59) for xx in range(680, 1100)), key=sum)
    # Anti-aliasing blends thin strokes with the background: judge the hue of the brightest pixel.
    coloured = brightest[0] > brightest[1] + 20 if colour == NOTICE else brightest[1] > brightest[0] + 20
    return coloured and _fits(_ink(shot, origin, 43, 59), first, SITUATION_SIZE) and \
        _fits(_ink(shot, origin, 61, 76), hint, MUTED_HINT_SIZE)
