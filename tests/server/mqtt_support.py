"""What the MQTT tests share: the namespace check, a mosquitto broker started with a configuration
of the test's own, a mosquitto_sub reader and mosquitto_pub."""
import os
import queue
import socket
import subprocess
import threading
import time

from server_support import private_namespace, wait_port  # noqa: F401  (the MQTT suites take them from here)


def start_broker(mosquitto, directory, listeners, persistence=False, lines=("allow_anonymous true",)):
    """mosquitto with one listener per (port, address, [listener lines]); ready to use. persistence: it
    keeps what it holds in directory across a restart (start_broker again with the same arguments).
    lines: the rest of its configuration (anonymous clients by default)."""
    conf = os.path.join(directory, "mosquitto.conf")
    with open(conf, "w") as f:
        # As root (also mapped root in a user namespace) it would switch to a user of its own.
        f.write("user root\n" if os.geteuid() == 0 else "")
        for port, address, *options in listeners:
            f.write(f"listener {port} {address}\n")
            for option in (options[0] if options else ()):
                f.write(option + "\n")
        for line in lines:
            f.write(line + "\n")
        if persistence:
            f.write(f"persistence true\npersistence_location {directory}/\n")
        else:
            f.write("persistence false\n")
    broker = subprocess.Popen([mosquitto, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for port, address, *_ in listeners:
        wait_port(port, broker, host=address)
    return broker


class Subscriber:
    """mosquitto_sub on a filter; every message as (topic, payload), in order."""

    def __init__(self, port, topic, fmt="%t\t%p", extra=()):
        """fmt: two mosquitto_sub fields; the first comes as the topic (%D: the correlation data).
        extra: more mosquitto_sub options (a login, TLS)."""
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic,
                                      "-F", fmt, "-V", "mqttv5", *extra],
                                     stdout=subprocess.PIPE, text=True)
        self.messages = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition("\t")
            self.messages.put((topic, payload))

    def wait(self, predicate, seconds=15):
        """The first message (already seen or new) for which predicate(topic, payload) holds."""
        for m in self.seen:
            if predicate(*m):
                return m
        return self.wait_new(predicate, seconds)

    def wait_new(self, predicate, seconds=15):
        """The first message not looked at yet for which predicate(topic, payload) holds."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                m = self.messages.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                break
            self.seen.append(m)
            if predicate(*m):
                return m
        return None

    def latest(self, topic):
        """The last payload seen on topic after draining what has arrived."""
        while True:
            try:
                self.seen.append(self.messages.get_nowait())
            except queue.Empty:
                break
        found = [p for t, p in self.seen if t == topic]
        return found[-1] if found else None

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()


def publish(port, topic, payload, *extra):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-m", payload,
                    "-V", "mqttv5", *extra], check=True, timeout=10)
