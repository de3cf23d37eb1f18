"""What the suites that start corvane-server share: the namespace check, waiting for a port, a plain
line-protocol client and the tear-down of the programs they started."""
import socket
import time


def private_namespace():
    """True when this network namespace has loopback only (scripts/netns-run): nothing can leave it."""
    with open("/proc/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def wait_port(port, proc, seconds=10, host="127.0.0.1"):
    deadline = time.time() + seconds
    while True:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            if time.time() > deadline or proc.poll() is not None:
                raise
            time.sleep(0.05)


def end_processes(*procs):
    """Terminates the programs a fixture started (None for one it did not get to start)."""
    for p in procs:
        if p and p.poll() is None:
            p.terminate()
            p.wait(5)


class LineClient:
    """A line session that reads answers and skips notices."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.file = self.sock.makefile("rb")

    def cmd(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        lines = []
        while True:
            line = self.file.readline().decode().rstrip("\r\n")
            if line.startswith("notify "):
                continue
            lines.append(line)
            if line == "ok" or line.startswith("ok ") or line.startswith("error "):
                return lines

    def close(self):
        self.sock.close()
