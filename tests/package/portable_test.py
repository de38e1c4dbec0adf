#!/usr/bin/env python3
"""The portable zip: one folder named with the version holding the release exe and a Chinese read-me
(UTF-8 with byte-order mark, CRLF), and the unpacked exe runs "--test" in a fresh Wine prefix.

usage: portable_test.py ZIP BUILT_QELT_SWAP_EXE VERSION PREFIX_DIR"""
import filecmp
import os
import sys
import tempfile
import zipfile

from wine_prefix import Prefix, run_headless_test

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def main():
    archive, built_exe, version, prefix_dir = sys.argv[1:5]
    top = f"QELT-SWAP-{version}/"
    check(os.path.basename(archive) == f"QELT-SWAP-{version}-portable.zip", f"zip name {archive}")
    with zipfile.ZipFile(archive) as z, tempfile.TemporaryDirectory() as tmp:
        files = sorted(n for n in z.namelist() if not n.endswith("/"))
        check(files == [top + "README.txt", top + "qelt-swap.exe"], f"zip contents {z.namelist()}")
        z.extractall(tmp)
        exe = os.path.join(tmp, top, "qelt-swap.exe")
        check(os.path.isfile(exe) and filecmp.cmp(exe, built_exe, shallow=False), "the release exe")
        readme_path = os.path.join(tmp, top, "README.txt")
        if os.path.isfile(readme_path):
            with open(readme_path, "rb") as f:
                readme = f.read()
            check(readme.startswith(b"\xef\xbb\xbf"), "read-me starts with a UTF-8 byte-order mark")
            check(b"\n" not in readme.replace(b"\r\n", b""), "read-me has CRLF line ends only")
            text = readme.decode("utf-8-sig")
            check(f"QELT-SWAP {version}" in text and "prototype.ini" in text and "使用方法" in text,
                  "read-me names the version, the settings file and how to use it")
        with Prefix(prefix_dir) as prefix:
            failures.extend(run_headless_test(prefix, exe, tmp))
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
