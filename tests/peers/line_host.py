"""The Python peer tests' view of a child that speaks JSON lines: this
project's command-line hosts (dlnactl, mediactl) and peers that report that
way. One reader thread collects the lines; tests wait on them with a deadline.
"""
import json
import os
import subprocess
import threading
import time

# The limit of a wait for what must come: it only turns a hang into a failure.
HANG_GUARD = 120

# How long a peer (rygel, minidlna, a GUPnP control point or device) may take
# to start, announce itself or be found on a loaded machine; one that comes
# at once costs nothing of it.
PEER_START = 90


class Lines:
    """The JSON lines of a stream, in order; lines that are not JSON (or not
    UTF-8) go to .bad instead."""

    def __init__(self, stream):
        self.lines = []
        self.bad = []
        self.cond = threading.Condition()
        self.stream = stream
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.stream:
            with self.cond:
                try:
                    self.lines.append(json.loads(raw.decode("utf-8") if isinstance(raw, bytes) else raw))
                except ValueError:
                    self.bad.append(raw)
                self.cond.notify_all()

    def mark(self):
        """The index the next line will have."""
        with self.cond:
            return len(self.lines)

    def wait(self, pred, timeout=20, since=0):
        """The first line from index `since` on that pred accepts; None when
        none came. What is awaited must come: the limit only turns a hang into
        a failure, and a loaded machine may take far longer than `timeout`."""
        end = time.time() + max(timeout, HANG_GUARD)
        with self.cond:
            while True:
                for obj in self.lines[since:]:
                    if pred(obj):
                        return obj
                left = end - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)


class Host(Lines):
    """A host as a child process: JSON lines out, command lines in.

    argv: the host and its options; stderr: a file name for its log (default
    DLNACTL_STDERR or nowhere); env: variables to add."""

    # A sanitized host starting its stack on a loaded machine can take far
    # longer than any later step: until its first line, waits allow this much.
    START_TIMEOUT = 120

    def __init__(self, argv, stderr=None, env=None):
        err = stderr or os.environ.get("DLNACTL_STDERR", os.devnull)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(err, "w"), env=dict(os.environ, **(env or {})))
        super().__init__(self.proc.stdout)

    def wait(self, pred, timeout=20, since=0):
        if self.mark() == 0:
            timeout = max(timeout, self.START_TIMEOUT)
        return super().wait(pred, timeout, since)

    def send(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def call(self, text, timeout=40):
        """Sends a command and answers its reply line ({} when none came)."""
        cmd = text.split()[0]
        mark = self.mark()
        self.send(text)
        return self.wait(lambda o: o.get("cmd") == cmd, timeout, since=mark) or {}

    def quit(self, timeout=15):
        """quit; the exit status."""
        self.call("quit", timeout)
        return self.proc.wait(timeout=timeout)

    def close(self, timeout=15):
        """quit, then kill when it does not exit in time."""
        if self.proc.poll() is None:
            try:
                self.quit(timeout)
            except Exception:
                self.proc.kill()
                self.proc.wait()
