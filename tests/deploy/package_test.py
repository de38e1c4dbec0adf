#!/usr/bin/env python3
"""The Debian package of qelt-room-server, as scripts/package-server makes it
from a built server: control fields, files with owners and modes, maintainer
scripts, a stripped binary that runs, the flags in /etc/default and the
example instances' files accepted by the server, and the systemd units'
settings (read from the files, checked by `systemd-analyze verify` and
scored by `systemd-analyze security --offline`; nothing is started under
systemd).

Exit status: 0 passed, 1 failed, 77 when the server binary is missing.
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

UNIT_DIR = "lib/systemd/system"

# path in the package -> mode; every file and folder belongs to root:root.
EXPECTED_FILES = {
    "usr/bin/qelt-room-server": "-rwxr-xr-x",
    UNIT_DIR + "/qelt-room-server.service": "-rw-r--r--",
    UNIT_DIR + "/qelt-room-server@.service": "-rw-r--r--",
    "etc/default/qelt-room-server": "-rw-------",  # may hold the Redis password
    "usr/share/doc/qelt-room-server/README.md": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/nginx/qelt-room.conf": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/qelt-room-server-1": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/qelt-room-server-2": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/sentinel/redis.conf": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/sentinel/sentinel.conf": "-rw-r--r--",
    "usr/share/doc/qelt-room-server/examples/sentinel/qelt-room-server": "-rw-r--r--",
}

# Settings both units must hold: key -> the exact list of values.
HARDENING = {
    "DynamicUser": ["yes"],
    "NoNewPrivileges": ["yes"],
    "ProtectSystem": ["strict"],
    "ProtectHome": ["yes"],
    "PrivateTmp": ["yes"],
    "PrivateDevices": ["yes"],
    "Restart": ["on-failure"],
    "AmbientCapabilities": ["CAP_NET_BIND_SERVICE"],
    "CapabilityBoundingSet": ["CAP_NET_BIND_SERVICE"],
    "ExecStart": ["/usr/bin/qelt-room-server $QELT_ROOM_SERVER_ARGS"],
    "ExecReload": ["/bin/kill -HUP $MAINPID"],
}
ABSENT = ["User", "Group", "PrivateUsers", "ReadWritePaths", "StateDirectory"]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def read_unit(path):
    """{section: {key: [values]}}; later lines add to a key's list."""
    sections, current = {}, None
    with open(path) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), {})
                continue
            key, _, value = line.partition("=")
            current.setdefault(key.strip(), []).append(value.strip())
    return sections


def check_unit(path, env_file):
    unit = read_unit(path)
    service = unit.get("Service", {})
    expected = dict(HARDENING, EnvironmentFile=[env_file])
    for key, values in expected.items():
        check(service.get(key) == values, "%s: %s=%s, wanted %s" % (os.path.basename(path), key,
                                                                     service.get(key), values))
    for key in ABSENT:
        check(key not in service, "%s: %s must not be set" % (os.path.basename(path), key))
    check(unit.get("Install", {}).get("WantedBy") == ["multi-user.target"], "%s: WantedBy" % path)


def metrics_on_loopback(args, what):
    """The flags serve /metrics, and only on the loopback address."""
    check("--metrics-listen" in args and args[args.index("--metrics-listen") + 1].startswith("127.0.0.1:"),
          "%s: /metrics not bound to 127.0.0.1: %s" % (what, args))


def server_accepts(binary, settings, d):
    """Starts the server as the unit would with these environment file
    settings (on free loopback ports instead of the ones given) and stops it."""
    args = shlex.split(settings["QELT_ROOM_SERVER_ARGS"])
    env = dict(os.environ, **settings)
    with open(os.path.join(d, "accepts.err"), "w") as err:
        p = subprocess.Popen([binary, *args, "--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0"],
                             stdout=subprocess.PIPE, stderr=err, text=True, env=env)
        line = p.stdout.readline()
        p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            rc = -1
    if not line.startswith("listening on ") or ", metrics on 127.0.0.1:" not in line or rc != 0:
        with open(os.path.join(d, "accepts.err")) as f:
            raise AssertionError("server refused %s: %r, exit %d, %s" % (args, line, rc, f.read()))


def env_file(path):
    """The variables an environment file sets (NAME="value" lines)."""
    out = {}
    with open(path) as f:
        for line in f:
            m = re.match(r'^([A-Z_]+)="(.*)"\s*$', line)
            if m:
                out[m.group(1)] = m.group(2)
    check("QELT_ROOM_SERVER_ARGS" in out, "%s sets no QELT_ROOM_SERVER_ARGS" % path)
    return out


def systemd_checks(root, d):
    """verify and security on copies whose ExecStart is the unpacked binary
    (the host has no /usr/bin/qelt-room-server)."""
    if not shutil.which("systemd-analyze"):
        print("package_test: systemd-analyze missing; unit files checked by reading only")
        return
    units = os.path.join(d, "units")
    os.makedirs(units)
    binary = os.path.join(root, "usr/bin/qelt-room-server")
    for name, as_name in (("qelt-room-server.service", "qelt-room-server.service"),
                          ("qelt-room-server@.service", "qelt-room-server@1.service")):
        with open(os.path.join(root, UNIT_DIR, name)) as f:
            text = f.read().replace("/usr/bin/qelt-room-server", binary)
        path = os.path.join(units, as_name)
        with open(path, "w") as f:
            f.write(text)
        v = run(["systemd-analyze", "verify", "--recursive-errors=no", path])
        check(v.returncode == 0 and not v.stderr.strip(), "systemd-analyze verify %s: %s%s"
              % (as_name, v.stdout, v.stderr))
        s = run(["systemd-analyze", "security", "--offline=true", path])
        m = re.search(r"Overall exposure level for \S+: ([0-9.]+)", s.stdout + s.stderr)
        check(m is not None, "systemd-analyze security: %s%s" % (s.stdout, s.stderr))
        # 0 is fully locked down, 10 not at all; systemd calls up to 2 "OK".
        check(float(m.group(1)) <= 2.0, "%s: exposure %s\n%s" % (as_name, m.group(1), s.stdout))
        print("package_test: %s: verify clean, exposure %s" % (as_name, m.group(1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, help="source tree (scripts/package-server, CMakeLists.txt)")
    ap.add_argument("--server", required=True, help="built qelt-room-server")
    a = ap.parse_args()
    if not os.access(a.server, os.X_OK):
        print("package_test: %s is missing" % a.server, file=sys.stderr)
        return 77
    d = tempfile.mkdtemp(prefix="qelt-package-")
    try:
        made = run([os.path.join(a.source, "scripts/package-server"), "--binary", a.server, "--out", d])
        check(made.returncode == 0, "package-server failed: %s" % made.stderr)
        deb = made.stdout.strip().splitlines()[-1]
        with open(os.path.join(a.source, "CMakeLists.txt")) as f:
            version = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
        check(os.path.basename(deb) == "qelt-room-server_%s_%s.deb"
              % (version, run(["dpkg", "--print-architecture"]).stdout.strip()), deb)

        fields = {k: run(["dpkg-deb", "-f", deb, k]).stdout.strip()
                  for k in ("Package", "Version", "Depends", "Architecture")}
        check(fields["Package"] == "qelt-room-server" and fields["Version"] == version, fields)
        for dep in ("libssl3", "libhiredis", "libstdc++6", "ssl-cert"):
            check(dep in fields["Depends"], "Depends lacks %s: %s" % (dep, fields["Depends"]))

        listing = {}
        for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
            parts = line.split(None, 5)
            listing[parts[5].lstrip("./").split(" -> ")[0]] = (parts[0], parts[1])
        for path, mode in EXPECTED_FILES.items():
            check(listing.get(path) == (mode, "root/root"), "%s: %s, wanted %s root/root"
                  % (path, listing.get(path), mode))
        check(all(owner == "root/root" for _, owner in listing.values()), "owners: %s" % listing)

        info = run(["dpkg-deb", "-I", deb]).stdout
        for script in ("postinst", "prerm", "postrm"):
            check(re.search(r"\*\s+%s\s+#!/bin/sh" % script, info), "%s missing or not executable:\n%s"
                  % (script, info))
        root = os.path.join(d, "root")
        run(["dpkg-deb", "-R", deb, root]).check_returncode()
        with open(os.path.join(root, "DEBIAN/conffiles")) as f:
            check(f.read().split() == ["/etc/default/qelt-room-server"], "conffiles")
        for script in ("postinst", "prerm", "postrm"):
            syntax = run(["sh", "-n", os.path.join(root, "DEBIAN", script)])
            check(syntax.returncode == 0, "%s: %s" % (script, syntax.stderr))

        binary = os.path.join(root, "usr/bin/qelt-room-server")
        sections = run(["readelf", "-S", "-W", binary]).stdout
        check(".symtab" not in sections and ".debug_info" not in sections, "the binary is not stripped")
        check(run([binary, "--help"]).returncode == 0, "--help")

        check_unit(os.path.join(root, UNIT_DIR, "qelt-room-server.service"), "/etc/default/qelt-room-server")
        check_unit(os.path.join(root, UNIT_DIR, "qelt-room-server@.service"), "/etc/default/qelt-room-server-%i")
        defaults = env_file(os.path.join(root, "etc/default/qelt-room-server"))
        metrics_on_loopback(shlex.split(defaults["QELT_ROOM_SERVER_ARGS"]), "/etc/default/qelt-room-server")
        server_accepts(binary, defaults, d)
        for n in (1, 2):
            settings = env_file(os.path.join(root, "usr/share/doc/qelt-room-server/examples/qelt-room-server-%d" % n))
            check("--trust-proxy" in settings["QELT_ROOM_SERVER_ARGS"] and "QELT_ROOM_REDIS_URL" in settings,
                  "instance %d: %s" % (n, settings))
            metrics_on_loopback(shlex.split(settings["QELT_ROOM_SERVER_ARGS"]), "instance %d" % n)
            server_accepts(binary, settings, d)
        # The Sentinel example's flags and passwords are accepted; its
        # Sentinels are not there, so it starts answering 503.
        settings = env_file(os.path.join(root, "usr/share/doc/qelt-room-server/examples/sentinel/qelt-room-server"))
        check("--redis-sentinel" in settings["QELT_ROOM_SERVER_ARGS"] and "QELT_ROOM_REDIS_PASSWORD" in settings
              and "QELT_ROOM_SENTINEL_PASSWORD" in settings, "Sentinel example: %s" % settings)
        metrics_on_loopback(shlex.split(settings["QELT_ROOM_SERVER_ARGS"]), "Sentinel example")
        server_accepts(binary, settings, d)
        systemd_checks(root, d)
        print("package_test: %s holds the server, its units and flags as intended" % os.path.basename(deb))
        return 0
    except (AssertionError, subprocess.SubprocessError, OSError) as e:
        print("package_test: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
