#!/usr/bin/env python3
"""The Sentinel deployment of deploy/sentinel on loopback: a Redis primary
and a replica (the shipped redis.conf lines), three redis-sentinels (the
shipped sentinel.conf, with a down-after-milliseconds of 1 s instead of 5 s)
and two qelt-room-server instances with the shipped flags, every password in
the environment as the shipped file sets it.

qelt-room-bot members play two rooms, each with one member on either
instance, paired and exchanging pick hints. Then the primary is killed with
SIGKILL. During the failover the members see the clients' retry text; after
it, every room is still there and every member sees its teammates and
partner again, and a new member joins. Last, the old primary is started
again and must come back as a replica of the new one.

Prints the times from the kill to the Sentinels' new primary, to the
instances' first good /healthz and to the first successful Sync, and from
the old primary's start to its replica link being up.

Everything runs as the current user in a temporary folder, on loopback, and
is stopped at the end. Exit status: 0 passed, 1 failed, 77 when a binary or
redis-server/redis-sentinel is missing.
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # imports from the source tree leave no __pycache__ there
sys.path.insert(0, os.path.join(HERE, "..", "room"))
sys.path.insert(0, HERE)
import bots_e2e as bots  # noqa: E402
from nginx_e2e import free_port, wait_until, GAME_KEY  # noqa: E402

MASTER = "qelt-rooms"
DOWN_AFTER_MS = 1000
REDIS_PASSWORD = "redis-%d" % os.getpid()
SENTINEL_PASSWORD = "sentinel-%d" % os.getpid()
UNAVAILABLE = "服务器暂时不可用，正在重试"


def shipped(source, name, swaps):
    """A file of deploy/sentinel with this run's lines; every replaced line
    must be there exactly once, so the file and this test cannot drift apart."""
    with open(os.path.join(source, "deploy/sentinel", name)) as f:
        text = f.read()
    for old, new in swaps:
        assert text.count(old) == 1, "deploy/sentinel/%s no longer holds %r" % (name, old)
        text = text.replace(old, new)
    return text


def ask(port, *args, password=REDIS_PASSWORD):
    """One command through redis-cli; its output, or "" when nothing answers."""
    p = subprocess.run(["redis-cli", "-p", str(port), *args], capture_output=True, text=True, timeout=10,
                       env=dict(os.environ, REDISCLI_AUTH=password))
    return p.stdout.strip() if p.returncode == 0 else ""


def replication(port):
    return dict(re.findall(r"^(\w+):(\S*)\r?$", ask(port, "INFO", "replication"), re.M))


def start_redis(source, d, port, procs, replica_of=None):
    folder = os.path.join(d, "redis-%d" % port)
    os.makedirs(folder, exist_ok=True)
    conf = os.path.join(folder, "redis.conf")
    with open(conf, "w") as f:
        f.write(shipped(source, "redis.conf", [
            ("bind 127.0.0.1 10.0.0.5\n", "bind 127.0.0.1\n"),
            ("port 6379\n", "port %d\n" % port),
            ("requirepass REDIS-PASSWORD\n", "requirepass %s\n" % REDIS_PASSWORD),
            ("masterauth REDIS-PASSWORD\n", "masterauth %s\n" % REDIS_PASSWORD),
            ("#replicaof 10.0.0.5 6379\n", "replicaof 127.0.0.1 %d\n" % replica_of if replica_of else ""),
        ]))
        f.write('dir %s\ndaemonize no\nlogfile ""\nloglevel warning\n' % folder)
    p = subprocess.Popen(["redis-server", conf], stdout=subprocess.DEVNULL,
                         stderr=open(os.path.join(folder, "stderr.log"), "a"))
    procs.append(p)
    wait_until("redis-server on %d answering" % port, lambda: ask(port, "PING") == "PONG", 15)
    return p


def start_sentinel(source, d, primary_port, procs):
    port = free_port()
    folder = os.path.join(d, "sentinel-%d" % port)
    os.makedirs(folder)
    conf = os.path.join(folder, "sentinel.conf")
    with open(conf, "w") as f:
        f.write(shipped(source, "sentinel.conf", [
            ("port 26379\n", "port %d\n" % port),
            ("bind 127.0.0.1 10.0.0.5\n", "bind 127.0.0.1\n"),
            ("daemonize yes\n", "daemonize no\n"),
            ("pidfile /run/sentinel/redis-sentinel.pid\n", ""),
            ("logfile /var/log/redis/redis-sentinel.log\n", 'logfile ""\nloglevel warning\n'),
            ("dir /var/lib/redis\n", "dir %s\n" % folder),
            ("requirepass SENTINEL-PASSWORD\n", "requirepass %s\n" % SENTINEL_PASSWORD),
            ("sentinel monitor %s 10.0.0.5 6379 2\n" % MASTER, "sentinel monitor %s 127.0.0.1 %d 2\n"
             % (MASTER, primary_port)),
            ("sentinel auth-pass %s REDIS-PASSWORD\n" % MASTER, "sentinel auth-pass %s %s\n"
             % (MASTER, REDIS_PASSWORD)),
            ("sentinel down-after-milliseconds %s 5000\n" % MASTER, "sentinel down-after-milliseconds %s %d\n"
             % (MASTER, DOWN_AFTER_MS)),
            ("sentinel failover-timeout %s 60000\n" % MASTER, "sentinel failover-timeout %s 10000\n" % MASTER),
        ]))
    procs.append(subprocess.Popen(["redis-sentinel", conf], stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(folder, "stderr.log"), "w")))
    return port


def sentinel_ask(port, *args):
    return ask(port, "SENTINEL", *args, password=SENTINEL_PASSWORD)


def named_primary(sentinel):
    lines = sentinel_ask(sentinel, "get-master-addr-by-name", MASTER).splitlines()
    return int(lines[1]) if len(lines) == 2 else None


def instance_settings(source, sentinels):
    """The shipped flags and environment, on a free port and this run's
    Sentinels and passwords: (arguments, environment)."""
    with open(os.path.join(source, "deploy/sentinel/qelt-room-server")) as f:
        text = f.read()
    values = dict(re.findall(r'^([A-Z_]+)="(.*)"$', text, re.M))
    args = shlex.split(values["QELT_ROOM_SERVER_ARGS"])
    assert "--trust-proxy" in args and "--redis" not in args, args
    assert values.get("QELT_ROOM_REDIS_PASSWORD") and values.get("QELT_ROOM_SENTINEL_PASSWORD"), values
    args[args.index("--listen") + 1] = "127.0.0.1:0"
    if "--metrics-listen" in args:
        args[args.index("--metrics-listen") + 1] = "127.0.0.1:0"
    args[args.index("--redis-sentinel") + 1] = ",".join("127.0.0.1:%d" % p for p in sentinels)
    assert args[args.index("--redis-master") + 1] == MASTER, args
    env = dict(os.environ, QELT_ROOM_REDIS_PASSWORD=REDIS_PASSWORD, QELT_ROOM_SENTINEL_PASSWORD=SENTINEL_PASSWORD)
    env.pop("QELT_ROOM_REDIS_URL", None)
    return args, env


def start_instance(binary, settings, log):
    """qelt-room-server with exactly these settings: the process, its port
    and the port that serves its /metrics (the same unless announced)."""
    args, env = settings
    p = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, stderr=log, text=True, env=env)
    # "listening on 127.0.0.1:PORT (http)[, metrics on 127.0.0.1:PORT]"
    m = re.match(r"listening on 127\.0\.0\.1:(\d+) \(http\)(?:, metrics on 127\.0\.0\.1:(\d+))?$",
                 p.stdout.readline())
    if not m:
        p.kill()
        raise RuntimeError("qelt-room-server did not start as expected")
    return p, int(m.group(1)), int(m.group(2) or m.group(1))


def metrics(port):
    """(successful syncs, 503 answers) from an instance's /metrics."""
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as r:
        text = r.read().decode()
    ok = sum(int(n) for n in re.findall(r'^qelt_room_requests_total\{op="sync",status="0"\} (\d+)$', text, re.M))
    unavailable = sum(int(n) for n in re.findall(r'^qelt_http_responses_total\{code="503"\} (\d+)$', text, re.M))
    return ok, unavailable


def healthy(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/healthz" % port, timeout=5) as r:
            return r.status == 200
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--bot", required=True)
    a = ap.parse_args()
    for binary in (a.server, a.bot):
        if not os.access(binary, os.X_OK):
            print("sentinel_e2e: %s is missing" % binary, file=sys.stderr)
            return 77
    for tool in ("redis-server", "redis-sentinel", "redis-cli"):
        if not shutil.which(tool):
            print("sentinel_e2e: %s is not installed (scripts/bootstrap installs it)" % tool, file=sys.stderr)
            return 77
    d = tempfile.mkdtemp(prefix="qelt-sentinel-")
    procs, members = [], []
    log = open(os.path.join(d, "servers.log"), "w")
    ok = False
    try:
        first_port, second_port = free_port(), free_port()
        primary = start_redis(a.source, d, first_port, procs)
        start_redis(a.source, d, second_port, procs, replica_of=first_port)
        wait_until("the replica in sync", lambda: replication(second_port).get("master_link_status") == "up", 30)
        sentinels = [start_sentinel(a.source, d, first_port, procs) for _ in range(3)]

        def sentinels_ready():
            for s in sentinels:
                others = sentinel_ask(s, "sentinels", MASTER).splitlines().count("name")
                replicas = sentinel_ask(s, "replicas", MASTER).splitlines().count("name")
                if others < 2 or replicas < 1:
                    return False
            return True
        wait_until("the Sentinels knowing each other and the replica", sentinels_ready, 30)

        instances, metrics_ports = [], []
        for _ in range(2):
            p, port, metrics_port = start_instance(a.server, instance_settings(a.source, sentinels), log)
            procs.append(p)
            instances.append(port)
            metrics_ports.append(metrics_port)
        wait_until("both instances healthy", lambda: all(healthy(p) for p in instances), 15)

        cells = bots.cell_folder(d, "cells", [(200, 40, 40), (40, 200, 40), (40, 40, 200)])

        def bot(name, user, partner, instance, extra):
            url = "http://127.0.0.1:%d/api" % instance
            argv = [a.bot, "--url", url, "--user-id", str(user), "--slot-id", str(user % 10), "--team-id", "0",
                    "--name", name, "--game-key", GAME_KEY, "--roster", "1001,1002,1003,1004,1005",
                    "--cells", cells, "--duration", "150", *extra]
            if partner:
                argv += ["--pair-with", str(partner), "--hint-cell", "1"]
            b = bots.Bot(name, argv, dict(os.environ))
            members.append(b)
            return b

        def connected(line):
            return bots.state(line) and line["connected"]

        # Two rooms, each with one member on either instance, paired and
        # exchanging pick hints.
        rooms = []
        for creator, joiner, on in (((1001, "A"), (1002, "B"), 0), ((1003, "C"), (1004, "D"), 1)):
            x = bot(creator[1], creator[0], joiner[0], instances[on], ["--create"])
            line = x.wait_for("its room", lambda l: connected(l) and len(l["code"]) == 8, 30)
            code, id_x = line["code"], line["memberId"]
            y = bot(joiner[1], joiner[0], creator[0], instances[1 - on], ["--join", code])
            id_y = y.wait_for("the room joined", connected, 30)["memberId"]
            rooms.append({"code": code, "bots": [(x, id_x, id_y), (y, id_y, id_x)]})
        for room in rooms:
            for b, own, partner in room["bots"]:
                b.wait_for("its partner paired", bots.paired_with_cells(partner, 3), 30)
                b.wait_for("its partner's pick hint", bots.hint_from(partner, 1), 30)
        wait_until("both instances serving syncs", lambda: all(metrics(m)[0] > 0 for m in metrics_ports), 30)
        # What the rooms hold now is on the replica too (the members' syncs
        # keep writing; losing their last second is what asynchronous
        # replication allows).
        assert ask(first_port, "WAIT", "1", "5000") == "1", "the replica did not confirm"

        before = [metrics(m) for m in metrics_ports]
        killed = time.monotonic()
        primary.send_signal(signal.SIGKILL)
        primary.wait()
        # Each instance's outage begins with its first 503; the syncs it had
        # answered by then are the base its first successful Sync counts from.
        elected = None
        base = [None, None]
        answering = [None, None]
        synced = [None, None]
        deadline = killed + 60
        while time.monotonic() < deadline and (elected is None or None in answering or None in synced):
            if elected is None and named_primary(sentinels[0]) == second_port:
                elected = time.monotonic() - killed
            for i, port in enumerate(instances):
                good, unavailable = metrics(metrics_ports[i])
                if base[i] is None:
                    if unavailable > before[i][1]:
                        base[i] = good
                    continue
                if synced[i] is None and good > base[i]:
                    synced[i] = time.monotonic() - killed
                if answering[i] is None and healthy(port):
                    answering[i] = time.monotonic() - killed
            time.sleep(0.05)
        assert elected is not None, "the Sentinels elected no new primary"
        assert None not in answering and None not in synced, \
            "an instance did not serve again: healthz %s, syncs %s" % (answering, synced)

        # Every member saw the retry text, then its room, teammates and
        # partner again.
        for room in rooms:
            ids = {own for _, own, _ in room["bots"]}
            for b, own, partner in room["bots"]:
                b.wait_for("the retry text", lambda l: bots.state(l) and l["status"] == UNAVAILABLE, 30, fresh=True)

                def back(line, own=own, partner=partner, code=room["code"]):
                    mine = connected(line) and line["code"] == code and bots.member(line, own)
                    return bool(mine) and ids <= {m["memberId"] for m in line["members"]} \
                        and mine["pairedWith"] == partner
                b.wait_for("its room, teammates and partner again", back, 30, fresh=True)
        recovered = time.monotonic() - killed
        # Writes go on: a new member joins the first room through the other instance.
        e = bot("E", 1005, None, instances[1], ["--join", rooms[0]["code"]])
        id_e = e.wait_for("the room joined after the failover", connected, 30)["memberId"]
        rooms[0]["bots"][0][0].wait_for("E in the room", lambda l: connected(l) and bots.member(l, id_e), 30)

        # The old primary comes back (with its append-only file) and the
        # Sentinels make it a replica of the new one.
        restarted = time.monotonic()
        start_redis(a.source, d, first_port, procs)

        def follows():
            r = replication(first_port)
            return r.get("role") == "slave" and r.get("master_port") == str(second_port) \
                and r.get("master_link_status") == "up"
        wait_until("the old primary replicating the new one", follows, 60)
        rejoined = time.monotonic() - restarted
        assert named_primary(sentinels[0]) == second_port, "the Sentinels changed their mind"
        assert all(healthy(p) for p in instances), "an instance stopped serving when the old primary came back"

        for b in members:
            assert b.leave(30) == 0, "%s did not leave cleanly" % b.name
        print("sentinel_e2e: rooms %s and %s, each with a member on either instance; primary killed with SIGKILL "
              "(down-after-milliseconds %d): new primary named after %.1f s, instances answering /healthz after "
              "%.1f s and %.1f s, first successful Sync after %.1f s and %.1f s, every member back with its "
              "teammates after %.1f s; old primary restarted: a replica in sync after %.1f s"
              % (rooms[0]["code"], rooms[1]["code"], DOWN_AFTER_MS, elected, answering[0], answering[1],
                 synced[0], synced[1], recovered, rejoined))
        ok = True
        return 0
    except (AssertionError, RuntimeError, subprocess.SubprocessError, OSError, KeyError, ValueError) as e:
        print("sentinel_e2e: %s" % e, file=sys.stderr)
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
            with open(os.path.join(d, "servers.log")) as f:
                sys.stderr.write("-- servers.log --\n%s" % f.read()[-6000:])
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
