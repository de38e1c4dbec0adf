#!/usr/bin/env python3
"""Runs a command beside fresh qelt-room-server processes on loopback.

Makes a CA and a server certificate for localhost and 127.0.0.1 for this run
only, starts two plain-HTTP services and one HTTPS service on free ports, and
passes their URLs to the command in the environment:

  QELT_ROOM_HTTP        http://127.0.0.1:PORT/api
  QELT_ROOM_HTTP_SPARE  a second, independent plain service
  QELT_ROOM_HTTPS       https://localhost:PORT/api
  QELT_ROOM_HTTPS_IP    https://127.0.0.1:PORT/api (same service)
  QELT_ROOM_HTTPS_STRANGER  an HTTPS service whose CA nobody trusts
  QELT_ROOM_CA          the CA as PEM (the libcurl build trusts it by option)
  QELT_ROOM_CA_DER      the same CA as DER

With --wine-prefix the CA is added to that Wine prefix's machine root store
for the run (through --trust-tool under scripts/wine-run) and removed after;
the host's trust store is never touched. Exit status: the command's, 1 when
the setup fails, 77 when the server binary is missing (a skipped test).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def run_quiet(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def make_certificates(d):
    """A CA and a server certificate it signed. The address is also named as
    a DNS entry because Wine's certificate check compares host names with DNS
    entries only."""
    os.makedirs(d)
    ca_key, ca_pem = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
    key, csr, pem = os.path.join(d, "server.key"), os.path.join(d, "server.csr"), os.path.join(d, "server.pem")
    ext = os.path.join(d, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_quiet(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
               "-subj", "/CN=QELT-SWAP test CA %d" % os.getpid(),
               "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_quiet(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"])
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1\n")
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
               "-out", pem, "-days", "2", "-extfile", ext])
    der = os.path.join(d, "ca.der")
    run_quiet(["openssl", "x509", "-in", ca_pem, "-outform", "DER", "-out", der])
    return ca_pem, der, pem, key


def start_server(binary, extra, log):
    argv = [binary, "--listen", "127.0.0.1:0", "--rate", "0", "--rate-bytes", "0", "--failed-joins", "0",
            "--create-limit", "0", *extra]
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    # "listening on 127.0.0.1:PORT (http|https)"
    if not line.startswith("listening on "):
        p.kill()
        raise RuntimeError("qelt-room-server did not start: %r" % line)
    port = int(line.split()[2].rsplit(":", 1)[1])
    return p, port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True, help="qelt-room-server binary")
    ap.add_argument("--wine-run", help="scripts/wine-run, for --trust-tool")
    ap.add_argument("--wine-prefix", help="Wine prefix whose root store trusts the CA for the run")
    ap.add_argument("--trust-tool", help="Windows helper: add|remove CA.der")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        ap.error("no command")
    if not os.access(a.server, os.X_OK):
        print("with_room_servers: %s is missing; build the native qelt-room-server first" % a.server,
              file=sys.stderr)
        return 77

    d = tempfile.mkdtemp(prefix="qelt-room-")
    servers = []
    env = dict(os.environ)
    trusted = False
    show_log = True
    log_path = os.path.join(d, "servers.log")
    log = open(log_path, "w")
    try:
        ca_pem, ca_der, pem, key = make_certificates(os.path.join(d, "trusted"))
        _, _, stranger_pem, stranger_key = make_certificates(os.path.join(d, "stranger"))
        p1, port1 = start_server(a.server, [], log)
        servers.append(p1)
        p2, port2 = start_server(a.server, [], log)
        servers.append(p2)
        p3, port3 = start_server(a.server, ["--tls-cert", pem, "--tls-key", key], log)
        servers.append(p3)
        p4, port4 = start_server(a.server, ["--tls-cert", stranger_pem, "--tls-key", stranger_key], log)
        servers.append(p4)
        env.update({
            "QELT_ROOM_HTTP": "http://127.0.0.1:%d/api" % port1,
            "QELT_ROOM_HTTP_SPARE": "http://127.0.0.1:%d/api" % port2,
            "QELT_ROOM_HTTPS": "https://localhost:%d/api" % port3,
            "QELT_ROOM_HTTPS_IP": "https://127.0.0.1:%d/api" % port3,
            "QELT_ROOM_HTTPS_STRANGER": "https://localhost:%d/api" % port4,
            "QELT_ROOM_CA": ca_pem,
            "QELT_ROOM_CA_DER": ca_der,
        })
        if a.wine_prefix:
            env["QELT_WINEPREFIX"] = a.wine_prefix
            subprocess.run([a.wine_run, a.trust_tool, "add", ca_der], env=env, check=True)
            trusted = True
        rc = subprocess.run(command, env=env).returncode
        for p in servers:
            if p.poll() is not None:
                print("with_room_servers: a server exited early (%d)" % p.returncode, file=sys.stderr)
                rc = rc or 1
        show_log = rc != 0
        return rc
    except (RuntimeError, subprocess.CalledProcessError, OSError) as e:
        print("with_room_servers: %s" % e, file=sys.stderr)
        return 1
    finally:
        if trusted:
            subprocess.run([a.wine_run, a.trust_tool, "remove", ca_der], env=env)
        for p in servers:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        log.close()
        with open(log_path) as f:
            text = f.read().strip()
        if text and show_log:
            print("-- server log --\n" + text, file=sys.stderr)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
