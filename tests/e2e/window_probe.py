"""Drives qelt-test-probe.exe (window facts, control texts, the focus and the clipboard of a prefix, as JSON)
for end-to-end tests that cannot read texts off the screen."""
import json
import subprocess

from panel_support import WINE_RUN


class Probe:
    """A probe running in the prefix of `env`, answering one command at a time."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([WINE_RUN, exe], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def ask(self, line):
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline().decode("utf-8"))

    def window(self, cls):
        return self.ask("window " + cls)

    def controls(self, cls):
        return self.ask("controls " + cls)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def probe_once(exe, env, *commands, timeout=120):
    """Answers to a few commands from a probe started for them alone (for tests that end the prefix's processes
    between steps)."""
    p = subprocess.run([WINE_RUN, exe], env=env, input="".join(c + "\n" for c in commands).encode("utf-8"),
                       capture_output=True, timeout=timeout)
    return [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line.strip()]
