#!/usr/bin/env python3
"""Updates under Wine against a local HTTPS server whose CA the prefix trusts for the run. The release is
installed silently; each run of the installed program checks at once (--check-update-now) and:
- a tampered manifest, one signed by another key, a downgrade, a plain-HTTP address, an oversized and a
  garbled manifest are refused with one log line and nothing changed;
- an offered update whose installer has another SHA-256, or whose download is cut short, is refused the
  same way after the user said yes in the dialog, and the program goes on;
- a portable copy (the zip's) is offered the download page, which the shell opens (a recorder stands in for
  the browser), and nothing is downloaded;
- an installer that fails midway leaves the old program in place, and it starts again;
- the offered update installs: the program hands over, the installer replaces it, the new program starts,
  says it was updated, reports the new version (its version resource read back) and offers nothing more.

usage: update_test.py SETUP_EXE PORTABLE_ZIP NEXT_RELEASE_DIR TRUST_TOOL PREFIX_DIR"""
import filecmp
import hashlib
import importlib.machinery
import json
import os
import re
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from fakegame import Display  # noqa: E402
from pe_resources import RT_VERSION, one, read_resources, version_info  # noqa: E402
from update_server import UpdateServer  # noqa: E402
from wine_prefix import Prefix  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
release = importlib.machinery.SourceFileLoader("release", os.path.join(ROOT, "scripts", "release")).load_module()
KEYS = os.path.join(ROOT, "tests", "update", "keys")
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\QELT-SWAP"
MANIFEST = "/qelt-swap-update.manifest"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    print(("ok:   " if cond else "FAIL: ") + what, flush=True)
    return cond


def wait(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.3)
    return predicate()


def signed(body, key="test-update-key.pem"):
    return release.sign(os.path.join(KEYS, key), body)


def manifest_body(version, server, installer_path, data, sha=None, page=None):
    m = {"product": "QELT-SWAP", "version": version, "minWindows": "6.1", "notes": "新增英雄\n修正托盘菜单",
         "installer": {"url": server.url(installer_path), "size": len(data),
                       "sha256": sha or hashlib.sha256(data).hexdigest()},
         "zip": {"url": server.url("/portable.zip"), "size": 9, "sha256": "0" * 64}}
    if page:
        m["page"] = page
    return json.dumps(m, ensure_ascii=False, indent=2).encode("utf-8")


class World:
    def __init__(self, prefix, display, server, tmp, setup):
        self.prefix, self.display, self.server, self.tmp = prefix, display, server, tmp
        self.home = os.path.join(prefix.local_app_data(), "QeltHeroSwap")
        self.install_dir = os.path.join(prefix.local_app_data(), "Programs", "QELT-SWAP")
        self.exe = os.path.join(self.install_dir, "qelt-swap.exe")
        self.log_file = os.path.join(self.home, "logs", "qelt-swap.log")
        self.updates = os.path.join(self.home, "updates")
        self.log_root = os.path.join(tmp, "log")
        os.makedirs(self.log_root)
        self.setup = setup

    def settings(self, manifest_url):
        os.makedirs(self.home, exist_ok=True)
        with open(os.path.join(self.home, "prototype.ini"), "w", newline="\r\n") as f:
            f.write(f"[platform]\nlogRoot=Z:{self.log_root.replace('/', chr(92))}\n[update]\nmanifestUrl={manifest_url}\n")

    def log(self):
        try:
            with open(self.log_file, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def update_lines(self, since):
        return [line for line in self.log()[since:].splitlines() if "[update]" in line]

    def start(self, exe=None, *args):
        self.proc = self.prefix.start(exe or self.exe, *args)
        self.window = self.display.find_window("^QELT-SWAP$", timeout=120)
        return check(self.window is not None, "the panel appears")

    def close(self):
        x, y, w, _ = self.display.geometry(self.window)
        self.display.click(x + w - 24, y + 20)
        wait(lambda: self.display.find_window("^QELT-SWAP$", timeout=1) is None, 60)
        self.prefix.run("cmd.exe", "/c", "echo")  # the prefix settles: the log is written, the exe free

    def accept_offer(self, button_text_for_log):
        """Opens the menu, takes its ninth item ("更新到 x.y.z…") and the dialog's right-hand button."""
        x, y, _, _ = self.display.geometry(self.window)
        self.display.click(x + 998, y + 20)
        time.sleep(1)
        self.display.click(x + 1009, y + 42 + 31 * 8 + 14)
        dialog = self.display.find_window("^QELT-SWAP 更新$", timeout=30)
        if not check(dialog is not None, "the update dialog opens from the menu"):
            return
        dx, dy, _, _ = self.display.geometry(dialog)
        time.sleep(0.5)
        self.display.click(dx + 440, dy + 293)  # design (380, 276, 120, 34) at 96 DPI
        print(f"      pressed {button_text_for_log}", flush=True)

    def unchanged(self, release_exe, version, what):
        check(os.path.isfile(self.exe) and filecmp.cmp(self.exe, release_exe, shallow=False),
              f"{what}: the installed program is the release's")
        key = self.prefix.user_registry_key(UNINSTALL_KEY) or {}
        check(key.get("DisplayVersion", "").strip('"') == version, f"{what}: the uninstall entry still says {version}")
        left = [n for n in os.listdir(self.install_dir) if n.startswith("qelt-swap.exe.")]
        check(not left, f"{what}: nothing is left beside the program: {left}")
        stray = [n for n in os.listdir(self.updates)] if os.path.isdir(self.updates) else []
        check(not [n for n in stray if n.endswith(".exe") or n.endswith(".part")],
              f"{what}: no installer is kept in the updates folder: {stray}")


def refused_at_check(w, release_exe, version, what, manifest_url, served, reason):
    """One run that checks at once and must refuse with exactly one log line naming `reason`."""
    if served is not None:
        w.server.put(MANIFEST, served)
    w.settings(manifest_url)
    since = len(w.log())
    if not w.start(None, "--check-update-now"):
        return
    check(wait(lambda: w.update_lines(since), 60), f"{what}: the check writes its line")
    w.close()  # the log is whole once the program has ended
    lines = w.update_lines(since)
    check(len(lines) == 1 and reason in lines[0], f"{what}: one log line saying why: {lines}")
    w.unchanged(release_exe, version, what)


def main():
    setup, portable_zip, next_dir, trust_tool, prefix_dir = sys.argv[1:6]
    next_setup = os.path.join(next_dir, "next-setup.exe")
    failing_setup = os.path.join(next_dir, "failing-setup.exe")
    with open(os.path.join(next_dir, "next-version.txt")) as f:
        new = f.read().strip()
    next_data = open(next_setup, "rb").read()
    failing_data = open(failing_setup, "rb").read()
    version = re.search(r"QELT-SWAP-(\d+\.\d+\.\d+)-setup\.exe$", setup).group(1)
    display = Display(1280, 900)
    os.environ["DISPLAY"] = display.name
    try:
        with Prefix(prefix_dir) as prefix, tempfile.TemporaryDirectory() as tmp:
            server = UpdateServer(tmp)
            try:
                check(prefix.run(trust_tool, "add", server.ca_der) == 0, "the prefix trusts the test CA")
                check(prefix.run(setup, "/S") == 0, f"the release {version} installs silently")
                w = World(prefix, display, server, tmp, setup)
                release_exe = os.path.join(tmp, "release.exe")
                with open(w.exe, "rb") as src, open(release_exe, "wb") as dst:
                    dst.write(src.read())
                good = manifest_body(new, server, "/next-setup.exe", next_data)
                server.put("/next-setup.exe", next_data)

                # Refused at the check.
                tampered = signed(good).replace(b'"version": "' + new.encode(), b'"version": "9' + new[1:].encode())
                refused_at_check(w, release_exe, version, "a tampered manifest", server.url(MANIFEST), tampered,
                                 "signature is not the update key's")
                refused_at_check(w, release_exe, version, "another key's signature", server.url(MANIFEST),
                                 signed(good, "other-key.pem"), "signature is not the update key's")
                older = "0.0.1" if version != "0.0.1" else "0.0.0"
                refused_at_check(w, release_exe, version, "a downgrade", server.url(MANIFEST),
                                 signed(manifest_body(older, server, "/next-setup.exe", next_data)),
                                 f"no update: the newest release is {older}, this is {version}")
                refused_at_check(w, release_exe, version, "the same version", server.url(MANIFEST),
                                 signed(manifest_body(version, server, "/next-setup.exe", next_data)),
                                 f"no update: the newest release is {version}, this is {version}")
                plain = server.url(MANIFEST).replace("https://", "http://")
                hits = server.hit_count(MANIFEST)
                refused_at_check(w, release_exe, version, "a plain-HTTP address", plain, signed(good),
                                 "the manifest address is not https")
                check(server.hit_count(MANIFEST) == hits, "a plain-HTTP address is never asked")
                oversized = signed(good.replace(b'"notes": "', b'"notes": "' + b" " * 70000))
                refused_at_check(w, release_exe, version, "an oversized manifest", server.url(MANIFEST), oversized,
                                 "larger than 65536 bytes")
                refused_at_check(w, release_exe, version, "a garbled manifest", server.url(MANIFEST),
                                 bytes(range(256)) * 8, "does not start with its signature line")

                # Refused after the user said yes.
                for what, body, cut, reason in (
                        ("an installer with another SHA-256",
                         manifest_body(new, server, "/next-setup.exe", next_data, sha="ab" * 32), False,
                         "the installer's SHA-256 is"),
                        ("a download cut short", good, True, "broke off before its announced length")):
                    server.put("/next-setup.exe", next_data, cut=cut)
                    server.put(MANIFEST, signed(body))
                    w.settings(server.url(MANIFEST))
                    since = len(w.log())
                    if not w.start(None, "--check-update-now"):
                        continue
                    check(wait(lambda: any("update offered: " + new in l for l in w.update_lines(since)), 60),
                          f"{what}: {new} is offered")
                    w.accept_offer("立即更新")
                    check(wait(lambda: len(w.update_lines(since)) >= 2, 120), f"{what}: the download ends")
                    check(w.display.find_window("^QELT-SWAP$", timeout=2) is not None, f"{what}: the program goes on")
                    w.close()
                    lines = w.update_lines(since)[1:]
                    check(len(lines) == 1 and "not installed, this version stays" in lines[0] and reason in lines[0],
                          f"{what}: one log line saying why: {lines}")
                    w.unchanged(release_exe, version, what)
                server.put("/next-setup.exe", next_data)

                # A portable copy is offered the download page, opened by the shell (a recorder for a browser).
                opened = os.path.join(tmp, "opened.txt")
                recorder = os.path.join(tmp, "browser")
                with open(recorder, "w") as f:
                    f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
                os.chmod(recorder, 0o755)
                prefix.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/t", "REG_SZ",
                           "/d", recorder, "/f")
                page = "https://example.invalid/qelt-swap/下载"
                server.put(MANIFEST, signed(manifest_body(new, server, "/next-setup.exe", next_data, page=page)))
                w.settings(server.url(MANIFEST))
                with zipfile.ZipFile(portable_zip) as z:
                    z.extractall(os.path.join(tmp, "portable"))
                portable_exe = os.path.join(tmp, "portable", f"QELT-SWAP-{version}", "qelt-swap.exe")
                since = len(w.log())
                downloads = server.hit_count("/next-setup.exe")
                if w.start(portable_exe, "--check-update-now"):
                    check(wait(lambda: any("update offered" in l for l in w.update_lines(since)), 60),
                          "portable: the update is offered")
                    w.accept_offer("打开下载页面")
                    check(wait(lambda: os.path.exists(opened), 60), "portable: the shell opens the page")
                    text = open(opened, encoding="utf-8").read() if os.path.exists(opened) else ""
                    check(page in text or "example.invalid/qelt-swap/" in text, f"portable: the manifest's page: {text!r}")
                    check(any("opened the download page" in l for l in w.update_lines(since)),
                          "portable: the log says so")
                    check(server.hit_count("/next-setup.exe") == downloads, "portable: nothing is downloaded")
                    w.close()
                w.unchanged(release_exe, version, "portable")

                # An installer that fails once it has moved the old program aside: the old one is put back and
                # starts again.
                server.put("/failing-setup.exe", failing_data)
                server.put(MANIFEST, signed(manifest_body(new, server, "/failing-setup.exe", failing_data)))
                since = len(w.log())
                if w.start(None, "--check-update-now"):
                    check(wait(lambda: any("update offered" in l for l in w.update_lines(since)), 60),
                          "failing installer: the update is offered")
                    w.accept_offer("立即更新")
                    check(wait(lambda: any("did not complete" in l for l in w.update_lines(since)), 180),
                          "failing installer: the old program starts again and says the update did not complete")
                    lines = w.update_lines(since)
                    check(any("handing over to the installer" in l and "/S /UPDATE /D=" in l for l in lines),
                          f"failing installer: the program handed over: {lines}")
                    check(f"[start] QELT-SWAP {version}, mode normal" in w.log()[since:],
                          "failing installer: the old version runs")
                    w.window = display.find_window("^QELT-SWAP$", timeout=60)
                    if check(w.window is not None, "failing installer: the panel is back"):
                        w.close()
                w.unchanged(release_exe, version, "failing installer")

                # The update.
                server.put(MANIFEST, signed(good))
                since = len(w.log())
                if w.start(None, "--check-update-now"):
                    check(wait(lambda: any("update offered: " + new in l for l in w.update_lines(since)), 60),
                          f"update: {new} is offered")
                    w.accept_offer("立即更新")
                    check(wait(lambda: any("updated to " + new in l for l in w.update_lines(since)), 180),
                          f"update: the new program starts and says it was updated to {new}")
                    check(f"[start] QELT-SWAP {new}, mode normal" in w.log()[since:], f"update: the program reports {new}")
                    info = version_info(one(read_resources(w.exe), RT_VERSION, 1))
                    check(info["FileVersion"][:3] == tuple(int(p) for p in new.split(".")),
                          f"update: the installed exe's version resource says {info['FileVersion']}")
                    check(not [n for n in os.listdir(w.install_dir) if n.startswith("qelt-swap.exe.")],
                          "update: nothing is left beside the program")
                    # Its own first check (20 to 60 s after its start) finds nothing newer.
                    check(wait(lambda: any(f"no update: the newest release is {new}, this is {new}" in l
                                           for l in w.update_lines(since)), 120),
                          "update: the new program offers nothing more")
                    w.window = display.find_window("^QELT-SWAP$", timeout=60)
                    if w.window:
                        w.close()
                    # The prefix's registry file is written once its programs have ended.
                    key = prefix.user_registry_key(UNINSTALL_KEY) or {}
                    check(key.get("DisplayVersion", "").strip('"') == new, f"update: the uninstall entry says {new}")
            finally:
                server.close()
                prefix.stop_all()
    finally:
        display.close()
        os.environ.pop("DISPLAY", None)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
