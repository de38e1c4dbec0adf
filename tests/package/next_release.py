#!/usr/bin/env python3
"""Makes the installers the update test offers, from the release exe and the real installer script: the
same exe with a higher version in its version resource (what the program reports its version from),
packed into an installer of that version, and the same installer built to fail once it has moved the old
program aside (FAIL_MIDWAY_FOR_TEST). Writes OUT/next-setup.exe, OUT/failing-setup.exe and
OUT/next-version.txt.

usage: next_release.py QELT_SWAP_EXE VERSION MAKENSIS NSI ICON OUT"""
import os
import struct
import subprocess
import sys

from pe_resources import RT_VERSION, _block, resource_offsets, version_info


def next_version(version):
    """A higher version of the same length, so its text replaces the old one in place."""
    major, minor, patch = (int(p) for p in version.split("."))
    for candidate in ((major, minor, patch + 1), (major, minor + 1, 0), (major + 1, 0, 0)):
        text = ".".join(str(p) for p in candidate)
        if len(text) == len(version):
            return text
    raise SystemExit(f"no higher version of the same length as {version}")


def with_version(data, old, new):
    """The exe's bytes with its version resource saying `new` instead of `old`: the fixed file and product
    versions and the version texts."""
    (at, size), = [v for (kind, _, _), v in resource_offsets(data).items() if kind == RT_VERSION]
    block = bytearray(data[at:at + size])
    _, fixed, _, _, _ = _block(bytes(block), 0)
    fixed_at = bytes(block).index(fixed)
    major, minor, patch = (int(p) for p in new.split("."))
    struct.pack_into("<IIII", block, fixed_at + 8, major << 16 | minor, patch << 16, major << 16 | minor, patch << 16)
    old_text, new_text = (old + "\0").encode("utf-16-le"), (new + "\0").encode("utf-16-le")
    if bytes(block).count(old_text) != 2:
        raise SystemExit(f"the version resource does not hold {old} twice as text")
    block = bytes(block).replace(old_text, new_text)
    patched = data[:at] + block + data[at + size:]
    info = version_info(block)
    assert info["FileVersion"][:3] == (major, minor, patch), info
    return patched


def main():
    exe, version, makensis, nsi, icon, out = sys.argv[1:7]
    new = next_version(version)
    os.makedirs(out, exist_ok=True)
    with open(exe, "rb") as f:
        data = f.read()
    next_exe = os.path.join(out, "qelt-swap.exe")
    with open(next_exe, "wb") as f:
        f.write(with_version(data, version, new))
    for name, extra in (("next-setup.exe", []), ("failing-setup.exe", ["-DFAIL_MIDWAY_FOR_TEST"])):
        subprocess.run([makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8", f"-DVERSION={new}", f"-DEXE={next_exe}",
                        f"-DICON={icon}", f"-DOUTFILE={os.path.join(out, name)}", *extra, nsi], check=True)
    with open(os.path.join(out, "next-version.txt"), "w") as f:
        f.write(new + "\n")


if __name__ == "__main__":
    main()
