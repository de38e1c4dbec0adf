#!/usr/bin/env python3
"""Regenerates every built-in data file of QELT-SWAP from the sources beside it.

Sources (UTF-8 CSV with a header row):
  heroes.csv       one row per catalog hero: unit code (= catalog key), display name,
                   aliases (" / " separated), race (portrait colour), portrait glyph, spoken text
  variants.csv     other unit codes the game may report for a hero: code, hero code, own name
  extra_names.csv  names for codes that have neither portrait nor voice
  buttons.csv      the command-card button entries of the catalog: key, name, glyph

Outputs (committed; the build embeds them and never runs this script):
  hero_catalog.bin       catalog blob ("ZQR1", entries with 64 x 64 PNG portraits)
  hero_portrait_map.tsv  unit code TAB catalog key, one row per line
  hero_name_table.tsv    unit code TAB display name
  hero_voices.bin        the voice clips, complete WAVE files back to back
  voice_clip_table.bin   per clip three little-endian u32: offset, length, duration in ms
  hero_voice_map.bin     per row a packed little-endian u32 unit code and an i32 clip number
  panel_logo.png         475 x 190 RGBA logo
  app.ico                application icon, 16 to 64 pixels

Usage:
  generate.py                    write the outputs into this folder
  generate.py --portraits DIR    use DIR/<key>.png as portrait where present (fitted to 64 x 64)
  generate.py --out DIR          write elsewhere
  generate.py --check            regenerate into a temporary folder and compare with the committed files

Tools: ImageMagick's convert with the WenQuanYi Micro Hei font, espeak-ng (Mandarin voice), sox.
Every output is byte-for-byte reproducible: PNG, WAVE and ICO files are written here from raw pixels and
samples, so no tool adds time stamps or other varying metadata.
"""

import argparse
import csv
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
PORTRAIT = 64
SAMPLE_RATE = 22050
VOICE_PAUSE_MS = 180
RACE_COLOURS = {
    "human": "#1f4e8c",
    "orc": "#8c2a1f",
    "undead": "#4b2a6e",
    "nightelf": "#1f6e4b",
    "neutral": "#7a5a1f",
    "button": "#3a4a3c",
}
FRAME = "#d8c27a"
ACCENT = "#9bd7ad"
OUTPUTS = [
    "hero_catalog.bin",
    "hero_portrait_map.tsv",
    "hero_name_table.tsv",
    "hero_voices.bin",
    "voice_clip_table.bin",
    "hero_voice_map.bin",
    "panel_logo.png",
    "app.ico",
]


def fail(message):
    sys.exit("generate.py: " + message)


def run(args, data=None):
    try:
        return subprocess.run(args, input=data, capture_output=True, check=True).stdout
    except FileNotFoundError:
        fail(f"{args[0]} is not installed (scripts/bootstrap installs it)")
    except subprocess.CalledProcessError as e:
        fail(f"{' '.join(args[:3])}... failed: {e.stderr.decode(errors='replace').strip()}")


def read_csv(name, columns):
    with open(os.path.join(HERE, name), encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    for i, row in enumerate(rows, start=2):
        missing = [c for c in columns if row.get(c) is None]
        if missing:
            fail(f"{name}:{i}: missing {', '.join(missing)}")
    return rows


def valid_code(code):
    return len(code) == 4 and all(c.isascii() and c.isalnum() for c in code)


def pack_code(code):
    return (ord(code[0]) << 24) | (ord(code[1]) << 16) | (ord(code[2]) << 8) | ord(code[3])


# ---- pictures -------------------------------------------------------------------------------------------

def png(width, height, rgba):
    """A PNG of raw RGBA pixels; RGB when every pixel is opaque."""
    opaque = all(rgba[i] == 255 for i in range(3, len(rgba), 4))
    channels = 3 if opaque else 4
    rows = bytearray()
    for y in range(height):
        row = rgba[y * width * 4:(y + 1) * width * 4]
        rows.append(0)
        if opaque:
            rows += bytes(b for i, b in enumerate(row) if i % 4 != 3)
        else:
            rows += row

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2 if channels == 3 else 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def render(width, height, background, draw):
    """Raw RGBA pixels of a canvas drawn with convert."""
    out = run(["convert", "-size", f"{width}x{height}", "xc:" + background, *draw, "-depth", "8", "rgba:-"])
    if len(out) != width * height * 4:
        fail(f"convert returned {len(out)} bytes for a {width} x {height} picture")
    return out


def text(glyph, size, colour, gravity="center", offset="+0+0"):
    return ["-font", FONT, "-pointsize", str(size), "-fill", colour, "-stroke", "none", "-gravity", gravity,
            "-annotate", offset, glyph]


def drawn_portrait(background, glyph, label):
    glyph_size = 38 if len(glyph) == 1 else 22
    draw = ["-fill", "none", "-stroke", FRAME, "-strokewidth", "3", "-draw", "rectangle 1,1 62,62",
            *text(glyph, glyph_size, "white", "center", "+0-4"), *text(label, 11, "#f0e6c8", "south", "+0+3")]
    return png(PORTRAIT, PORTRAIT, render(PORTRAIT, PORTRAIT, background, draw))


def real_portrait(path):
    """A picture the maintainer supplied, cut to a centred square and fitted to 64 x 64."""
    size = f"{PORTRAIT}x{PORTRAIT}"
    rgba = run(["convert", path, "-resize", size + "^", "-gravity", "center", "-extent", size,
                "-depth", "8", "rgba:-"])
    if len(rgba) != PORTRAIT * PORTRAIT * 4:
        fail(f"{path}: not a picture convert can read")
    return png(PORTRAIT, PORTRAIT, rgba)


def portrait(key, background, glyph, label, portraits_dir):
    if portraits_dir:
        path = os.path.join(portraits_dir, key + ".png")
        if os.path.isfile(path):
            return real_portrait(path)
    return drawn_portrait(background, glyph, label)


def logo():
    width, height = 475, 190
    draw = ["-fill", "#24332a", "-stroke", ACCENT, "-strokewidth", "8",
            "-draw", "roundrectangle 6,6 468,183 36,36",
            # two arrows that swap places
            "-stroke", "none", "-fill", ACCENT,
            "-draw", "polygon 40,63 88,30 88,50 140,50 140,76 88,76 88,96",
            "-draw", "polygon 160,127 112,94 112,114 60,114 60,140 112,140 112,160",
            *text("QELT", 96, "#eef2ee", "west", "+176+0")]
    return png(width, height, render(width, height, "none", draw))


def icon():
    """An ICO with 32-bit images (BGRA with alpha and an AND mask) at the usual small and large sizes."""
    master = 256
    draw = ["-fill", "#24332a", "-stroke", ACCENT, "-strokewidth", "14",
            "-draw", "roundrectangle 10,10 245,245 48,48", *text("Q", 190, "#eef2ee", "center", "+0-8")]
    master_rgba = render(master, master, "none", draw)
    sizes = [16, 20, 24, 32, 40, 48, 64]
    images = []
    for size in sizes:
        rgba = run(["convert", "-size", f"{master}x{master}", "-depth", "8", "rgba:-", "-resize", f"{size}x{size}",
                    "-depth", "8", "rgba:-"], master_rgba)
        pixels = bytearray()
        mask = bytearray()
        mask_stride = ((size + 31) // 32) * 4
        for y in reversed(range(size)):
            row = rgba[y * size * 4:(y + 1) * size * 4]
            bits = bytearray(mask_stride)
            for x in range(size):
                r, g, b, a = row[x * 4:x * 4 + 4]
                pixels += bytes((b, g, r, a))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
        images.append(header + pixels + mask)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# ---- voices ---------------------------------------------------------------------------------------------

def voice(speech):
    """Mono 16-bit PCM at 22,050 Hz of the Mandarin speech, silence trimmed at both ends, normalised."""
    wave = run(["espeak-ng", "-v", "cmn", "--stdout", speech])
    pcm = run(["sox", "-R", "-D", "-t", "wav", "-", "-t", "raw", "-r", str(SAMPLE_RATE), "-c", "1", "-b", "16",
               "-e", "signed-integer", "-", "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%",
               "reverse", "norm", "-1"], wave)
    if not pcm:
        fail(f"espeak-ng produced no sound for {speech}")
    return pcm


def wave_file(pcm):
    fmt = struct.pack("<HHIIHH", 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body


def duration_ms(pcm):
    samples = len(pcm) // 2
    return samples * 1000 // SAMPLE_RATE + VOICE_PAUSE_MS


# ---- tables and blobs -----------------------------------------------------------------------------------

def load_sources():
    heroes = read_csv("heroes.csv", ["code", "name", "aliases", "race", "glyph", "speech"])
    variants = read_csv("variants.csv", ["code", "hero", "name"])
    extras = read_csv("extra_names.csv", ["code", "name"])
    buttons = read_csv("buttons.csv", ["key", "name", "glyph"])
    seen = set()
    hero_codes = {h["code"] for h in heroes}
    for name, rows in (("heroes.csv", heroes), ("variants.csv", variants), ("extra_names.csv", extras)):
        for row in rows:
            code = row["code"]
            if not valid_code(code):
                fail(f"{name}: {code!r} is not a unit code of four ASCII letters or digits")
            if code in seen:
                fail(f"{name}: unit code {code} occurs twice")
            seen.add(code)
    for row in heroes:
        if row["race"] not in RACE_COLOURS:
            fail(f"heroes.csv: unknown race {row['race']!r}")
    for row in variants:
        if row["hero"] not in hero_codes:
            fail(f"variants.csv: {row['code']} refers to {row['hero']}, which heroes.csv does not define")
    for row in buttons:
        if not row["key"].startswith("anchor_"):
            fail(f"buttons.csv: key {row['key']!r} does not begin with anchor_")
    return heroes, variants, extras, buttons


def catalog_entry(key, name, aliases, image, anchor):
    k, n, a = key.encode(), name.encode(), aliases.encode()
    return struct.pack("<5I", len(k), len(n), len(a), len(image), 1 if anchor else 0) + k + n + a + image


def tsv(rows):
    return "".join(f"{a}\t{b}\n" for a, b in rows).encode()


def generate(out_dir, portraits_dir):
    heroes, variants, extras, buttons = load_sources()
    by_code = {h["code"]: h for h in heroes}

    entries = [catalog_entry(h["code"], h["name"], h["aliases"],
                             portrait(h["code"], RACE_COLOURS[h["race"]], h["glyph"], h["code"], portraits_dir), False)
               for h in heroes]
    entries += [catalog_entry(b["key"], b["name"], "",
                              portrait(b["key"], RACE_COLOURS["button"], b["glyph"], "", portraits_dir), True)
                for b in buttons]
    catalog = b"ZQR1" + struct.pack("<I", len(entries)) + b"".join(entries)

    portrait_rows = [(h["code"], h["code"]) for h in heroes] + [(v["code"], v["hero"]) for v in variants]
    name_rows = ([(h["code"], h["name"]) for h in heroes]
                 + [(v["code"], v["name"] or by_code[v["hero"]]["name"]) for v in variants]
                 + [(e["code"], e["name"]) for e in extras])

    clips = []
    clip_of = {}
    for h in heroes:
        clip_of[h["code"]] = len(clips)
        clips.append(voice(h["speech"] or h["name"]))
    blob = bytearray()
    clip_table = bytearray()
    for pcm in clips:
        wav = wave_file(pcm)
        clip_table += struct.pack("<3I", len(blob), len(wav), duration_ms(pcm))
        blob += wav
    voice_map = bytearray()
    for code, key in portrait_rows:
        voice_map += struct.pack("<Ii", pack_code(code), clip_of[key])

    files = {
        "hero_catalog.bin": catalog,
        "hero_portrait_map.tsv": tsv(portrait_rows),
        "hero_name_table.tsv": tsv(name_rows),
        "hero_voices.bin": bytes(blob),
        "voice_clip_table.bin": bytes(clip_table),
        "hero_voice_map.bin": bytes(voice_map),
        "panel_logo.png": logo(),
        "app.ico": icon(),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name in OUTPUTS:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(files[name])
    print(f"catalog: {len(entries)} entries, {len(catalog)} bytes; portrait map: {len(portrait_rows)} rows; "
          f"name table: {len(name_rows)} rows; voices: {len(clips)} clips, {len(blob)} bytes; "
          f"voice map: {len(portrait_rows)} rows")


def main():
    parser = argparse.ArgumentParser(description="Regenerates the built-in data files.")
    parser.add_argument("--portraits", help="folder of <key>.png portraits to use instead of drawn ones")
    parser.add_argument("--out", default=HERE, help="output folder (default: this folder)")
    parser.add_argument("--check", action="store_true", help="compare a fresh generation with the committed files")
    args = parser.parse_args()
    if not os.path.isfile(FONT):
        fail(f"font {FONT} is missing (package fonts-wqy-microhei)")
    if not args.check:
        generate(args.out, args.portraits)
        return
    scratch = tempfile.mkdtemp(prefix="qelt-data-")
    try:
        generate(scratch, args.portraits)
        differing = [n for n in OUTPUTS
                     if not os.path.isfile(os.path.join(HERE, n))
                     or not filecmp.cmp(os.path.join(HERE, n), os.path.join(scratch, n), shallow=False)]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if differing:
        fail("committed files differ from a fresh generation: " + ", ".join(differing))
    print("committed data matches the sources")


if __name__ == "__main__":
    main()
