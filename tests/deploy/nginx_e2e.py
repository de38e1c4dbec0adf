#!/usr/bin/env python3
"""The scale-out deployment of deploy/scale-out on loopback: nginx (Debian's,
with the shipped site file) terminating TLS in front of two qelt-room-server
instances (with the shipped instance flags) that share one redis-server.

qelt-room-bot members reach the service only through nginx over HTTPS and
meet in one room whose requests both instances answer; then one instance is
stopped mid-game and the members carry on through the other: the two already
paired stay in the room, two more join, pair and exchange pick hints. Last,
the per-address rate limit is shown to count the address nginx saw, whatever
X-Forwarded-For a client sends.

Everything runs as the current user in a temporary folder, on loopback, and
is stopped at the end. Exit status: 0 passed, 1 failed, 77 when a binary or
nginx/redis-server is missing.
"""
import argparse
import getpass
import grp
import http.client
import os
import re
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # imports from the source tree leave no __pycache__ there
sys.path.insert(0, os.path.join(HERE, "..", "room"))
import bots_e2e as bots  # noqa: E402
import with_room_servers as servers  # noqa: E402

GAME_KEY = "D:\\11\\session|20240101120000"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, ok, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if ok():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise AssertionError("never saw " + what)


REDIS_PASSWORD = "qelt-test-%d" % os.getpid()


def start_redis(d, procs):
    """A private redis-server that wants a password, as a shared one should."""
    port = free_port()
    p = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1", "--save", "",
                          "--appendonly", "no", "--dir", d, "--loglevel", "warning", "--requirepass", REDIS_PASSWORD],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(p)

    def pong():
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"AUTH %s\r\nPING\r\n" % REDIS_PASSWORD.encode())
            reply = b""
            while reply.count(b"\r\n") < 2:
                reply += s.recv(64) or b"\r\n\r\n"
            return b"+PONG" in reply
    wait_until("redis-server answering", pong, 10)
    return port


def instance_settings(source, n, redis_port):
    """The shipped flags and environment of instance n, on a free port and
    this run's Redis: (arguments, environment)."""
    with open(os.path.join(source, "deploy/scale-out/qelt-room-server-%d" % n)) as f:
        text = f.read()
    args = shlex.split(re.search(r'^QELT_ROOM_SERVER_ARGS="(.*)"$', text, re.M).group(1))
    assert "--trust-proxy" in args and "--redis" not in args and "--metrics-listen" in args, args
    assert re.search(r'^QELT_ROOM_REDIS_URL="redis://[^"]*"$', text, re.M), "instance %d: no Redis URL" % n
    args[args.index("--listen") + 1] = "127.0.0.1:0"
    args[args.index("--metrics-listen") + 1] = "127.0.0.1:0"
    env = dict(os.environ, QELT_ROOM_REDIS_URL="redis://:%s@127.0.0.1:%d/0" % (REDIS_PASSWORD, redis_port))
    return args, env


def start_instance(binary, settings, log):
    """qelt-room-server with exactly these settings (with_room_servers turns
    the limits off): the process, its port and its metrics port."""
    args, env = settings
    p = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, stderr=log, text=True, env=env)
    # "listening on 127.0.0.1:PORT (http), metrics on 127.0.0.1:PORT"
    m = re.match(r"listening on 127\.0\.0\.1:(\d+) \(http\), metrics on 127\.0\.0\.1:(\d+)$", p.stdout.readline())
    if not m:
        p.kill()
        raise RuntimeError("qelt-room-server did not start as expected")
    return p, int(m.group(1)), int(m.group(2))


def site_config(source, port, upstreams, cert, key):
    """The shipped nginx site with this run's addresses and certificate; every
    replaced line must be there, so the file and this test cannot drift apart."""
    with open(os.path.join(source, "deploy/scale-out/nginx/qelt-room.conf")) as f:
        text = f.read()
    swaps = [
        ("    listen 443 ssl;\n", "    listen 127.0.0.1:%d ssl;\n" % port),
        ("    listen [::]:443 ssl;\n", ""),
        ("server 127.0.0.1:8081 ", "server 127.0.0.1:%d " % upstreams[0]),
        ("server 127.0.0.1:8082 ", "server 127.0.0.1:%d " % upstreams[1]),
        ("/etc/letsencrypt/live/rooms.example.com/fullchain.pem", cert),
        ("/etc/letsencrypt/live/rooms.example.com/privkey.pem", key),
    ]
    for old, new in swaps:
        assert text.count(old) == 1, "the nginx example no longer holds %r" % old
        text = text.replace(old, new)
    return text


def start_nginx(d, site, procs):
    prefix = os.path.join(d, "nginx")
    os.makedirs(os.path.join(prefix, "tmp"), exist_ok=True)
    with open(os.path.join(prefix, "qelt-room.conf"), "w") as f:
        f.write(site)
    # A root master would hand the workers to "nobody", who cannot enter the
    # private temporary folder.
    user = ""
    if os.geteuid() == 0:
        user = "user %s %s;\n" % (getpass.getuser(), grp.getgrgid(os.getegid()).gr_name)
    tmp = os.path.join(prefix, "tmp")
    with open(os.path.join(prefix, "nginx.conf"), "w") as f:
        f.write(user + """daemon off;
worker_processes 1;
pid %(p)s/nginx.pid;
error_log %(p)s/error.log warn;
events { worker_connections 512; }
http {
    access_log %(p)s/access.log;
    client_body_temp_path %(t)s/body;
    proxy_temp_path %(t)s/proxy;
    fastcgi_temp_path %(t)s/fastcgi;
    uwsgi_temp_path %(t)s/uwsgi;
    scgi_temp_path %(t)s/scgi;
    include %(p)s/qelt-room.conf;
}
""" % {"p": prefix, "t": tmp})
    p = subprocess.Popen(["nginx", "-p", prefix, "-e", os.path.join(prefix, "error.log"),
                          "-c", os.path.join(prefix, "nginx.conf")],
                         stdout=subprocess.DEVNULL, stderr=open(os.path.join(prefix, "stderr.log"), "w"))
    procs.append(p)
    return p, prefix


def https_context(ca):
    return ssl.create_default_context(cafile=ca)


def syncs(metrics_port):
    """Sync requests an instance has answered, from its own /metrics."""
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_port, timeout=5) as r:
        text = r.read().decode()
    return sum(int(n) for n in re.findall(r'^qelt_room_requests_total\{op="sync",[^}]*\} (\d+)$', text, re.M))


def post_statuses(port, ca, source, count, forge, until=None):
    """HTTP statuses of up to `count` posts in a row from `source` through
    nginx, stopping after status `until`; with `forge` each carries a
    different made-up X-Forwarded-For."""
    c = http.client.HTTPSConnection("localhost", port, context=https_context(ca), timeout=10,
                                    source_address=(source, 0))
    out = []
    try:
        for i in range(count):
            headers = {"Content-Type": "application/octet-stream"}
            if forge:
                headers["X-Forwarded-For"] = "10.%d.%d.%d" % (i // 65536 % 256, i // 256 % 256, i % 256)
            c.request("POST", "/api", body=b"x", headers=headers)
            r = c.getresponse()
            r.read()
            out.append(r.status)
            if r.status == until:
                break
    finally:
        c.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--bot", required=True)
    a = ap.parse_args()
    for binary in (a.server, a.bot):
        if not os.access(binary, os.X_OK):
            print("nginx_e2e: %s is missing" % binary, file=sys.stderr)
            return 77
    for tool in ("nginx", "redis-server"):
        if not shutil.which(tool) and not os.access("/usr/sbin/" + tool, os.X_OK):
            print("nginx_e2e: %s is not installed (scripts/bootstrap installs it)" % tool, file=sys.stderr)
            return 77
    os.environ["PATH"] += os.pathsep + "/usr/sbin"
    d = tempfile.mkdtemp(prefix="qelt-deploy-")
    procs, members = [], []
    log = open(os.path.join(d, "servers.log"), "w")
    nginx_prefix = None
    ok = False
    try:
        ca, _, cert, key = servers.make_certificates(os.path.join(d, "tls"))
        redis_port = start_redis(d, procs)
        instances = []
        for n in (1, 2):
            p, port, metrics_port = start_instance(a.server, instance_settings(a.source, n, redis_port), log)
            procs.append(p)
            instances.append((p, port, metrics_port))
        def healthy():
            with urllib.request.urlopen("https://localhost:%d/healthz" % port, context=https_context(ca),
                                        timeout=2) as r:
                return r.status == 200
        for _ in range(3):  # the free port may be taken before nginx binds it
            port = free_port()
            nginx, nginx_prefix = start_nginx(d, site_config(a.source, port, [i[1] for i in instances], cert, key),
                                              procs)
            try:
                wait_until("nginx answering /healthz", lambda: nginx.poll() is not None or healthy(), 15)
            except AssertionError:
                pass
            if nginx.poll() is None:
                break
        wait_until("nginx answering /healthz", healthy, 1)
        url = "https://localhost:%d/api" % port

        def bot(name, user, partner, extra):
            argv = [a.bot, "--url", url, "--ca-file", ca, "--user-id", str(user), "--slot-id", str(user - 1000),
                    "--team-id", "0", "--name", name, "--game-key", GAME_KEY, "--roster", "1001,1002,1003,1004",
                    "--cells", cells, "--pair-with", str(partner), "--hint-cell", "1", "--duration", "120", *extra]
            b = bots.Bot(name, argv, dict(os.environ))
            members.append(b)
            return b

        cells = bots.cell_folder(d, "cells", [(200, 40, 40), (40, 200, 40), (40, 40, 200)])
        a_bot = bot("A", 1001, 1002, ["--create"])
        first = a_bot.wait_for("its room", lambda l: bots.state(l) and l["connected"] and len(l["code"]) == 8, 30)
        code, id_a = first["code"], first["memberId"]
        b_bot = bot("B", 1002, 1001, ["--join", code])
        id_b = b_bot.wait_for("the room joined", lambda l: bots.state(l) and l["connected"], 30)["memberId"]
        a_bot.wait_for("B paired", bots.paired_with_cells(id_b, 3), 30)
        b_bot.wait_for("A's pick hint", bots.hint_from(id_a, 1), 30)
        a_bot.wait_for("B's pick hint", bots.hint_from(id_b, 1), 30)
        wait_until("both instances serving the room", lambda: all(syncs(m) > 0 for _, _, m in instances), 30)
        before = [syncs(m) for _, _, m in instances]

        # Mid-game, the first instance goes away (as on a restart or a lost machine).
        stopped = instances[0][0]
        stop_time = time.time()
        stopped.send_signal(signal.SIGTERM)
        assert stopped.wait(15) == 0, "instance 1 did not stop cleanly"
        stop_took = time.time() - stop_time

        c_bot = bot("C", 1003, 1004, ["--join", code])
        d_bot = bot("D", 1004, 1003, ["--join", code])
        id_c = c_bot.wait_for("the room joined", lambda l: bots.state(l) and l["connected"], 30)["memberId"]
        id_d = d_bot.wait_for("the room joined", lambda l: bots.state(l) and l["connected"], 30)["memberId"]
        c_bot.wait_for("D paired", bots.paired_with_cells(id_d, 3), 30)
        c_bot.wait_for("D's pick hint", bots.hint_from(id_d, 1), 30)
        d_bot.wait_for("C's pick hint", bots.hint_from(id_c, 1), 30)

        def still_in_room(own, partner):
            def ok(line):
                if not bots.state(line) or not line["connected"] or line["code"] != code:
                    return False
                ids = {m["memberId"] for m in line["members"]}
                mine = bots.member(line, line["memberId"])
                return {id_a, id_b, id_c, id_d} <= ids and mine is not None and mine["pairedWith"] == partner
            return ok
        a_bot.wait_for("all four members, still paired with B", still_in_room(id_a, id_b), 30, fresh=True)
        b_bot.wait_for("all four members, still paired with A", still_in_room(id_b, id_a), 30, fresh=True)
        after = syncs(instances[1][2])
        assert after > before[1], "instance 2 answered no syncs after the stop (%d, %d)" % (before[1], after)
        print("nginx_e2e: room %s: A and B met through nginx on both instances (%d and %d syncs); instance 1 "
              "stopped in %.1f s; A and B stayed, C and D joined, paired and exchanged hints within %.1f s of the "
              "stop (instance 2: %d more syncs)" % (code, before[0], before[1], stop_took, time.time() - stop_time,
                                                    after - before[1]))

        # The rate limit (50/s, bursts of 100) counts the address nginx saw:
        # a client forging a new X-Forwarded-For on every request is still
        # held back, while a client at another address is not.
        started = time.time()
        forged = post_statuses(port, ca, "127.0.0.2", 2000, forge=True, until=429)
        took = time.time() - started
        assert forged[-1] == 429 and set(forged[:-1]) == {200}, \
            "forged X-Forwarded-For escaped the limit: %d posts in %.1f s, last %s" % (len(forged), took, forged[-1])
        other = post_statuses(port, ca, "127.0.0.3", 3, forge=False)
        assert other == [200, 200, 200], "another address was limited: %s" % other
        print("nginx_e2e: posts from 127.0.0.2, each with a new forged X-Forwarded-For: post %d (after %.1f s) "
              "answered 429; 127.0.0.3 unaffected" % (len(forged), took))

        for b in (a_bot, b_bot, c_bot, d_bot):
            assert b.leave(30) == 0, "%s did not leave cleanly" % b.name
        ok = True
        return 0
    except (AssertionError, RuntimeError, subprocess.SubprocessError, OSError) as e:
        print("nginx_e2e: %s" % e, file=sys.stderr)
        return 1
    finally:
        for b in members:
            b.kill()
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        log.close()
        if not ok:
            for name in ["servers.log"] + ([os.path.join(nginx_prefix, "error.log")] if nginx_prefix else []):
                path = os.path.join(d, name)
                if os.path.exists(path):
                    with open(path) as f:
                        sys.stderr.write("-- %s --\n%s" % (name, f.read()[-4000:]))
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
