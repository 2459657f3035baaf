"""dlnactl as a child process for the Python peer tests: JSON lines out,
command lines in, one reader thread collecting the lines."""
import json
import os
import subprocess
import threading
import time


class Host:
    def __init__(self, argv, stderr=None, env=None):
        """argv: dlnactl and its options; stderr: a file name for the stack's
        log (default DLNACTL_STDERR or nowhere); env: extra variables."""
        err = stderr or os.environ.get("DLNACTL_STDERR", os.devnull)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(err, "w"), text=True, env=dict(os.environ, **(env or {})))
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(json.loads(line))
                self.cond.notify_all()

    def wait(self, pred, timeout=15, since=0):
        """The first line from index `since` on that pred accepts, waiting up to
        timeout seconds; None when none came."""
        end = time.time() + timeout
        with self.cond:
            while True:
                for obj in self.lines[since:]:
                    if pred(obj):
                        return obj
                left = end - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def call(self, text, timeout=40):
        """Sends a command and answers its reply line ({} when none came)."""
        cmd = text.split()[0]
        with self.cond:
            mark = len(self.lines)
        self.send(text)
        return self.wait(lambda o: o.get("cmd") == cmd, timeout, since=mark) or {}

    def close(self, timeout=15):
        """quit, then kill when it does not exit in time."""
        if self.proc.poll() is None:
            try:
                self.call("quit", timeout)
                self.proc.wait(timeout=timeout)
            except Exception:
                self.proc.kill()
                self.proc.wait()
