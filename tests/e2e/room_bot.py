"""A native qelt-room-bot driven from end-to-end tests: its JSON lines are kept for the test to wait on."""
import json
import queue
import subprocess
import threading
import time


class Bot:
    """A native qelt-room-bot hosting a room; its JSON lines are kept."""

    def __init__(self, argv):
        self.lines = queue.Queue()
        self.last = None
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.lines.put(json.loads(raw))
            except ValueError:
                pass

    def wait_for(self, ok, timeout):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=0.3)
            except queue.Empty:
                continue
            if "event" not in line:
                self.last = line
            if ok(line):
                return line
        return None

    def stop(self):
        """Leaves its room as a player would, or is killed when it cannot."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"leave\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
