#!/usr/bin/env python3
"""The pick voices as they come out of the sound: the real panel follows a log folder under Wine, its sound
goes to a private PulseAudio null sink whose monitor is recorded. Checked from the recording: picks already in
the logs at start play nothing; two new picks play their clips in pick order, without overlap, the second
after the first clip's duration; switching the voice off in the menu cuts a playing clip short.
Clips are found by normalised correlation of 10 ms loudness envelopes (tolerant of resampling and delay).

usage: pick_voice_sound_test.py QELT_SWAP_EXE QELT_LOGSIM PREFIX"""
import array
import glob
import math
import os
import shutil
import struct
import sys
import tempfile
import time

from panel_live_test import HEIGHT, WIDTH, Panel
from panel_support import check, ROOT, ROW, logsim, windows_path
from scenario import Scenario, finish, wait

RATE = 22050
FRAME = RATE // 100  # one envelope step: 10 ms
# A pick's voice is heard well within this many seconds of the panel showing the pick (the first voice, which
# also opens Wine's audio path, about 1.8 s after its pick was written): the silence for picks that were there
# is watched that long after the panel shows them.
QUIET = 4


def code(c):
    return (ord(c[0]) << 24) | (ord(c[1]) << 16) | (ord(c[2]) << 8) | ord(c[3])


def clips():
    d = os.path.join(ROOT, "data")
    blob = open(os.path.join(d, "hero_voices.bin"), "rb").read()
    table = open(os.path.join(d, "voice_clip_table.bin"), "rb").read()
    vmap = open(os.path.join(d, "hero_voice_map.bin"), "rb").read()
    of = dict(struct.unpack_from("<Ii", vmap, i) for i in range(0, len(vmap), 8))
    def clip(hero):
        off, length, ms = struct.unpack_from("<3I", table, of[code(hero)] * 12)
        return array.array("h", blob[off + 44:off + length]), ms
    return clip


def envelope(samples):
    return [math.sqrt(sum(x * x for x in samples[i:i + FRAME]) / FRAME) for i in range(0, len(samples) - FRAME + 1, FRAME)]


def best_match(rec_env, clip_env, start=0):
    """(correlation, step) of the clip's envelope at its best place in the recording from `start` on."""
    n = len(clip_env)
    mc = sum(clip_env) / n
    c = [v - mc for v in clip_env]
    nc = math.sqrt(sum(v * v for v in c)) or 1
    best = (-1.0, 0)
    for at in range(start, len(rec_env) - n + 1):
        w = rec_env[at:at + n]
        mw = sum(w) / n
        nw = math.sqrt(sum((v - mw) ** 2 for v in w)) or 1
        r = sum(a * (b - mw) for a, b in zip(c, w)) / (nc * nw)
        if r > best[0]:
            best = (r, at)
    return best


def read_recording(path):
    data = open(path, "rb").read()[44:]
    return array.array("h", data[:len(data) // 2 * 2])


def loud(env, threshold=200):
    return [i for i, v in enumerate(env) if v > threshold]


def heard(wav, since, seconds=10):
    """The time at which the recording turns loud after `since` seconds into it, or None."""
    return wait(lambda: loud(envelope(read_recording(wav)[int(since * RATE):])) and time.time(), seconds, 0.05) or None


def main():
    exe, sim, prefix = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.path.exists(sim) or not shutil.which("pulseaudio") or not shutil.which("parec"):
        print("skipped: qelt-logsim, pulseaudio or parec missing (scripts/bootstrap)")
        return 77
    clip = clips()
    with Scenario(prefix, WIDTH, HEIGHT) as sc:
        tmp = tempfile.mkdtemp(prefix="qelt-voice-")
        sc.defer(shutil.rmtree, tmp, True)
        runtime = os.path.join(tmp, "pulse")
        pulse_env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime,
                         PULSE_SERVER=f"unix:{runtime}/native", PULSE_LATENCY_MSEC="60")
        sc.start([os.path.join(ROOT, "scripts", "sound-server"), runtime, "qelt"], env=dict(os.environ))
        display = sc.display
        sc.env.update({k: pulse_env[k] for k in ("XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_SERVER",
                                                 "PULSE_LATENCY_MSEC")})
        wait(lambda: os.path.exists(os.path.join(runtime, "native")), 10, 0.1)
        root = os.path.join(tmp, "log")  # a folder the start-up resolves as the log folder
        logsim(sim, root, "--local-slot", "1", "--picks", "0")
        worker = glob.glob(os.path.join(root, "*", "W3L_*", "DxWorker.dll_*"))[0]
        user = lambda slot: 1000000017 + 3167 * slot

        def pick(*pairs):
            with open(worker, "a") as f:
                for slot, hero in pairs:
                    f.write(f"time=20:10:00 [VPN] user: {user(slot)}, GOT Hero id: {code(hero)}, team: 0\r\n")

        pick((2, "Hpal"), (3, "Hamg"), (4, "Hmkg"))  # already in the logs when the panel starts
        sc.write_settings(f"[platform]\nlogRoot={windows_path(root)}\n[audio]\nenabled=1\n")

        wav = os.path.join(tmp, "rec.wav")
        rec = sc.start(["parec", "-d", "qelt.monitor", "--latency-msec=20", "--format=s16le", f"--rate={RATE}",
                        "--channels=1", "--file-format=wav", wav], env=pulse_env, stdout=None, stderr=None)
        t0 = time.time()
        sc.start_panel(exe)
        window = display.find_window("^QELT-SWAP$", timeout=60)
        if not check(window, "the panel window appears"):
            return 1
        p = Panel(display, window)
        # The cards of slots 2, 3 and 4 (columns 1-3 of the top line-up) turn into portraits.
        cards = [(95 * a + 57, 140) for a in (1, 2, 3)]
        shown = wait(lambda: (shot := display.grab()) and all(shot.at(p.x + x, p.y + y) != ROW for x, y in cards), 60)
        check(shown, "the panel shows the three picks that were in the logs at its start")
        t_shown = time.time() - t0
        time.sleep(QUIET)
        t_new = time.time() - t0
        # A first voice opens Wine's audio path, whose start-up delay would shorten the first gap measured; the
        # next picks wait until it has been heard and has ended.
        pick((9, "Hblm"))
        t_first = time.time() - t0
        first_heard = heard(wav, t_first)
        time.sleep(clip("Hblm")[1] / 1000 + 1.5)
        t_pair = time.time() - t0
        pick((5, "Obla"), (7, "Ofar"))  # one snapshot, two picks: slot order
        a, a_ms = clip("Obla")
        b, b_ms = clip("Ofar")
        time.sleep((a_ms + b_ms) / 1000 + 3)
        t_cut_pick = time.time() - t0
        pick((10, "Udea"))
        # Switch off as soon as the third clip is heard.
        third_heard = heard(wav, t_cut_pick)
        check(third_heard, "the third pick is heard")
        for x, y in ((998, 20), (1009, 42 + 31 * 5 + 14)):  # the menu, then its voice item
            display.xdotool("mousemove", p.x + x, p.y + y, "click", 1)
            time.sleep(0.15)
        time.sleep(2)
        rec.terminate()
        rec.wait(timeout=10)

        samples = read_recording(wav)
        renv = envelope(samples)
        new_step = int(t_new * 100)
        segs, last = [], None
        for i in loud(renv):
            if last is None or i - last > 5:
                segs.append([i, i])
            segs[-1][1] = i
            last = i
        print("loud spans (ms):", [(x * 10, y * 10) for x, y in segs], "third heard at",
              third_heard and third_heard - t0, flush=True)
        print(f"picks shown at {t_shown * 1000:.0f} ms; the first new pick heard "
              f"{'never' if first_heard is None else '%.0f' % ((first_heard - t0 - t_first) * 1000)} ms after it "
              "was written", flush=True)
        check(not loud(renv[:new_step]), f"nothing plays for picks already in the logs, from the start until {QUIET} s "
              "after the panel shows them")
        ra, at_a = best_match(renv, envelope(a), int(t_pair * 100))
        rb, at_b = best_match(renv, envelope(b), int(t_pair * 100))
        print(f"Obla: r={ra:.3f} at {at_a * 10} ms; Ofar: r={rb:.3f} at {at_b * 10} ms; "
              f"Obla lasts {a_ms} ms", flush=True)
        check(ra >= 0.95 and rb >= 0.95, f"both clips recognised (r {ra:.3f}, {rb:.3f})")
        gap = (at_b - at_a) * 10
        check(at_a < at_b, "the clips play in pick order")
        check(a_ms - 60 <= gap <= a_ms + 400, f"the second starts after the first's duration: {gap} ms vs {a_ms}")
        # No overlap: the second starts after the first's whole sound (a Wine underrun may stretch the first's
        # tail by tens of ms, so the quiet spell itself is not asserted); an overlap would also spoil its match.
        check(gap * RATE >= len(a) * 1000, f"the second starts after the first's sound ended: {gap} ms")
        c, c_ms = clip("Udea")
        third = loud(renv[int(t_cut_pick * 100):])
        if check(third, "the third clip was recorded"):
            start, end = third[0], third[-1]
            played = (end - start) * 10
            check(played < (c_ms - 180) - 150, f"switching off cut the clip short: {played} ms of {c_ms - 180}")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
