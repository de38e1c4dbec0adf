#!/usr/bin/env python3
"""Writes seed blobs for fuzz_catalog into the folder given: the built-in catalog and small catalogs whose
records carry BMP pictures (the picture format the fuzz build decodes)."""
import os
import struct
import sys


def bmp(width, height, bits=24):
    stride = (width * bits + 31) // 32 * 4
    pixels = bytes((x * 40 + y * 7) & 0xFF for y in range(abs(height)) for x in range(stride))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def record(key, name, aliases, image, anchor=0):
    k, a = key.encode(), aliases.encode()
    n = name if isinstance(name, bytes) else name.encode()
    return struct.pack("<5I", len(k), len(n), len(a), len(image), anchor) + k + n + a + image


def blob(records, extra=b""):
    return b"ZQR1" + struct.pack("<I", len(records)) + b"".join(records) + extra


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    seeds = {
        "built_in": open(os.path.join(here, "..", "data", "hero_catalog.bin"), "rb").read(),
        "bmp_records": blob([record("Hpal", "圣骑士", "Paladin / 圣骑", bmp(4, 3)),
                             record("anchor_reroll", "重选英雄", "", bmp(2, 2, 32), 1),
                             record("Hamg", "大法师", "", b"not a picture"),
                             record("", "", "", bmp(1, 1))]),
        "trailing": blob([record("Ulic", "巫妖", "", bmp(3, 2, 32))], b"trailing bytes"),
        "top_down": blob([record("Ucrl", b"\xff\xfe", "", bmp(2, -2))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
