#!/usr/bin/env python3
"""corvane-server against the simulator, through a real TCP client. Runs only in a private network
namespace (scripts/netns-run): both programs use loopback and the fixed device ports."""
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from server_support import end_processes, private_namespace  # noqa: F401  (the suites built on this one use it)

SERVER, DEVSIM = sys.argv[1], sys.argv[2]
KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
# Generated fleet: TX 02C0A5100001-2, RX 02C0A5200003-5 (inventory numbers follow the scan order).
SILENT_RX = "02C0A5200005"
# Answers discovery late, so a scan stopped early has not seen it yet.
LATE_RX = "02C0A5200003"
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]


class Client:
    def __init__(self, port, timeout=15, source=None):
        """source: the loopback address to come from, so per-address limits of one test do not
        reach the others."""
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.file = self.sock.makefile("rb")
        self.notices = []

    def line(self):
        raw = self.file.readline()
        if not raw:
            raise EOFError("server closed the session")
        assert raw.endswith(b"\r\n"), raw
        return raw[:-2].decode()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode() + b"\r\n")

    def answer(self):
        """Lines up to the closing ok/error line (text mode); notices are kept aside."""
        lines = []
        while True:
            text = self.line()
            if text.startswith("notify "):
                self.notices.append(text)
            elif text.startswith("{"):
                obj = json.loads(text)
                if "notify" in obj:
                    self.notices.append(obj)
                else:
                    return obj
            else:
                lines.append(text)
                if text == "ok" or text.startswith("ok ") or text.startswith("error "):
                    return lines

    def cmd(self, text):
        self.send(text)
        return self.answer()

    def wait_notice(self, predicate, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            for n in self.notices:
                if predicate(n):
                    return n
            self.sock.settimeout(max(0.1, deadline - time.time()))
            try:
                text = self.line()
            except socket.timeout:
                break
            self.notices.append(json.loads(text) if text.startswith("{") else text)
        self.sock.settimeout(15)
        return None

    def closed_by_server(self, seconds=15):
        """Reads until the server ends the session; the lines it sent last."""
        self.sock.settimeout(seconds)
        lines = []
        try:
            while True:
                raw = self.file.readline()
                if not raw:
                    return lines
                lines.append(raw.decode(errors="replace").rstrip("\r\n"))
        except ConnectionResetError:
            return lines

    def request(self, rid, command):
        """A JSON request (json on first); its answer."""
        self.send(json.dumps({"id": rid, "cmd": command}))
        return self.answer()

    def has_input(self):
        return bool(select.select([self.sock], [], [], 0)[0])

    def close(self):
        self.sock.close()


class ServerFixture(unittest.TestCase):
    extra_config = ""
    extra_args = []
    port = 6107

    @classmethod
    def sim_arguments(cls):
        return ["--tx", "2", "--rx", "3", "--reboot-ms", "0", "--fault", SILENT_RX + ":silent",
                "--fault", SILENT_RX + ":codes=[80]",
                "--fault", LATE_RX + ":replyDelayMs=300", "--fault", LATE_RX + ":codes=[254]"]

    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.config = os.path.join(cls.dir.name, "corvane.conf")
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {cls.dir.name}/modes.xml\n"
                    f"inventoryPath = {cls.dir.name}/inventory.sqlite\nscanInterval = 2\n"
                    f"apiListen = {cls.listen()}\n{cls.extra_config}")
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback"] + cls.sim_arguments(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()  # the ready line
        cls.log = open(os.path.join(cls.dir.name, "server.log"), "w+")
        cls.server = subprocess.Popen([SERVER, "--config", cls.config] + LOCAL + cls.extra_args,
                                      stdout=cls.log, stderr=cls.log)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or cls.server.poll() is not None:
                    raise
                time.sleep(0.05)

    @classmethod
    def listen(cls):
        return f"127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        end_processes(getattr(cls, "server", None), getattr(cls, "sim", None))
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def client(self, source=None):
        c = Client(self.port, source=source)
        self.addCleanup(c.close)
        return c

    def log_text(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def wait_devices(self, c, count=5):
        deadline = time.time() + 15
        while time.time() < deadline:
            lines = c.cmd("device list")
            if lines[-1] == f"ok {count} devices":
                return {l.split()[5].split('"')[0] if False else l.split('"')[1]: l.split()[0] for l in lines[:-1]}
            time.sleep(0.2)
        self.fail("the background scan did not find the fleet: " + repr(lines))


class Protocol(ServerFixture):
    extra_args = ["--stall-timeout-ms", "1000"]

    def test_a_subnegotiation_without_its_end_does_not_swallow_what_follows(self):
        c = self.client()
        c.send(b"\xff\xfa\x18" + b"x" * 300 + b"\r\nping\r\n")
        self.assertEqual(c.answer(), ["error 400 Telnet subnegotiation longer than 64 bytes; line ignored"])
        self.assertEqual(c.answer(), ["ok pong"])

    def test_a_client_that_never_reads_is_stopped_then_closed(self):
        reader = self.client()
        hog = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(hog.close)
        # Small buffers on the client's side, so what piles up does so in the server.
        hog.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        hog.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        hog.connect(("127.0.0.1", self.port))
        hog.settimeout(2)
        chunk = b"help\r\n" * 1000
        sent = 0
        with self.assertRaises((socket.timeout, ConnectionResetError, BrokenPipeError)):
            while sent < 64 * 1024 * 1024:
                hog.sendall(chunk)
                sent += len(chunk)
        # It stopped reading long before a reply for every line could be held.
        self.assertLess(sent, 16 * 1024 * 1024)
        self.assertEqual(reader.cmd("ping"), ["ok pong"])
        hog.settimeout(20)
        try:
            while hog.recv(65536):
                pass
        except ConnectionResetError:
            pass
        self.assertEqual(reader.cmd("ping"), ["ok pong"])
        lines = [l for l in self.log_text().splitlines() if "does not read its answers" in l]
        self.assertEqual(len(lines), 1, lines)

    def test_quit_ends_the_session_before_a_pipelined_line(self):
        c = self.client()
        c.send(b"quit\r\nping\r\nping\r\n")
        self.assertEqual(c.closed_by_server(), ["ok bye"])
    def test_ping_help_and_line_endings(self):
        c = self.client()
        self.assertEqual(c.cmd("ping"), ["ok pong"])
        c.send(b"ping\n")  # LF alone
        self.assertEqual(c.answer(), ["ok pong"])
        c.send(b"\xff\xfb\x01\xff\xfd\x03pi\xff\xf1ng\r\n")  # Telnet negotiation around and inside
        self.assertEqual(c.answer(), ["ok pong"])
        self.assertEqual(c.cmd("help")[-1], "ok")

    def test_answers_after_a_long_output_arrive_whole(self):
        # Answers that pile up while a write is under way go out as one large buffer, let go once sent;
        # the next answer must not be sent from the old buffer's offset.
        c = self.client()
        help_lines = c.cmd("help")
        self.assertGreater(sum(len(line) + 2 for line in help_lines) * 20, 4096)
        for _ in range(3):
            c.send("help\r\n" * 20)
            for _ in range(20):
                self.assertEqual(c.answer(), help_lines)
            self.assertEqual(c.cmd("ping"), ["ok pong"])

    def test_bad_input_gets_one_numbered_error_and_the_session_stays_usable(self):
        c = self.client()
        cases = [
            (b"frobnicate\r\n", "error 400 "),
            (b"ping extra\r\n", "error 400 "),
            (b"matrix set tx:1\r\n", "error 400 "),
            (b"device get\r\n", "error 400 "),
            (b"json maybe\r\n", "error 400 "),
            (b"device get rx:999\r\n", "error 404 "),
            (b"x" * 5000 + b"\r\n", "error 413 "),
            (b"\x00\x01\x02\x80\x81garbage\r\n", "error 400 "),
            (b"preset recall nothing-such\r\n", "error 404 "),
        ]
        for data, prefix in cases:
            with self.subTest(data=data[:20]):
                c.send(data)
                lines = c.answer()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(prefix), lines)
                self.assertEqual(c.cmd("ping"), ["ok pong"])

    def test_control_characters_cannot_smuggle_a_second_command(self):
        c = self.client()
        c.send(b"ping\rreboot tx:1\r\n")  # a bare CR does not end the line
        lines = c.answer()
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("error 400"), lines)

    def test_pipelined_commands_are_answered_in_order(self):
        c = self.client()
        c.send(b"ping\r\ndevice list tx\r\nping\r\njson on\r\nping\r\n")
        self.assertEqual(c.answer(), ["ok pong"])
        self.assertTrue(c.answer()[-1].startswith("ok "))
        self.assertEqual(c.answer(), ["ok pong"])
        self.assertEqual(c.answer(), {"ok": True})
        self.assertEqual(c.answer(), {"ok": True, "pong": True})

    def test_json_requests_carry_their_id_back(self):
        c = self.client()
        self.assertEqual(c.cmd("json on"), {"ok": True})
        self.assertEqual(c.request(7, "ping"), {"id": 7, "ok": True, "pong": True})
        self.assertEqual(c.cmd("ping"), {"ok": True, "pong": True})  # a plain line still works
        missing = c.request("panel-1", "device get rx:999")
        self.assertEqual(missing["id"], "panel-1")
        self.assertFalse(missing["ok"])
        self.assertEqual(missing["error"]["code"], 404)
        self.assertIn("rx:999", missing["error"]["message"])
        # Refused requests: still one answer each, with the id when it could be read.
        for line, rid in [('{"id":8,"cmd":"ping\\r\\nreboot tx:1"}', 8),
                          ('{"id":9}', 9),
                          ('{"id":[1],"cmd":"ping"}', None),
                          ('{"id":10,"cmd":"ping"', None),
                          ('{"id":11,"cmd":""}', 11)]:
            with self.subTest(line=line):
                c.send(line)
                answer = c.answer()
                self.assertEqual(answer.get("id"), rid, answer)
                self.assertEqual(answer["error"]["code"], 400, answer)
                self.assertEqual(c.request(12, "ping"), {"id": 12, "ok": True, "pong": True})
        # Pipelined: each answer names its request.
        c.send("".join(json.dumps({"id": k, "cmd": cmd}) + "\r\n"
                       for k, cmd in enumerate(["ping", "device list tx", "frobnicate", "ping"])))
        answers = [c.answer() for _ in range(4)]
        self.assertEqual([a["id"] for a in answers], [0, 1, 2, 3])
        self.assertEqual([a["ok"] for a in answers], [True, True, False, True])

    def test_version(self):
        c = self.client()
        lines = c.cmd("version")
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r"^ok corvane-server \d+\.\d+\.\d+ protocol 2$")
        c.cmd("json on")
        answer = c.request(1, "version")
        self.assertEqual((answer["id"], answer["program"], answer["protocol"]), (1, "corvane-server", 2))
        self.assertEqual(lines[0].split()[2], answer["version"])

    def test_many_sessions(self):
        clients = [Client(self.port) for _ in range(64)]
        try:
            for c in clients:
                c.send("ping")
            for c in clients:
                self.assertEqual(c.answer(), ["ok pong"])
        finally:
            for c in clients:
                c.close()


class Devices(ServerFixture):
    def test_quit_then_a_pipelined_rename_is_not_run(self):
        c, other = self.client(), self.client()
        refs = self.wait_devices(other)
        tx = refs["TX-02"]
        c.send(f'quit\r\nname set {tx} "Quit ran"\r\n')
        self.assertEqual(c.closed_by_server(), ["ok bye"])
        time.sleep(0.3)
        # Through the device thread, after anything the closed session could have left there.
        self.assertEqual(other.cmd(f"config get {tx} name"), ['name "TX-02"', "ok"])

    def test_names_are_quoted_and_read_back_and_bad_ones_refused(self):
        c, watcher = self.client(), self.client()
        refs = self.wait_devices(c)
        tx = refs["TX-02"]
        self.assertEqual(watcher.cmd("notify on"), ["ok"])
        self.addCleanup(lambda: c.cmd(f"name set {tx} TX-02"))
        self.assertEqual(c.cmd(f'name set {tx} "Say \\"hi\\" \\\\o/"'), ["ok"])
        quoted = '"Say \\"hi\\" \\\\o/"'
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f"notify name {tx} {quoted}"))
        line = c.cmd(f"device get {quoted}")
        self.assertEqual(line[0].split()[0], tx)
        self.assertTrue(line[0].endswith(" " + quoted), line)
        c.cmd("json on")
        self.assertEqual(c.cmd(f"device get {tx}")["device"]["name"], 'Say "hi" \\o/')
        c.cmd("json off")
        for text in [f'name set {tx} ""', f'name set {tx} "a\\r\\nok"', f'name set {tx} "tab\\there"',
                     f'name set {tx} "{"x" * 33}"', f'config set {tx} "name=a\\nb"', f"config set {tx} name=",
                     'device get "\\r\\nok"']:
            with self.subTest(text=text):
                answer = c.cmd(text)
                self.assertEqual(len(answer), 1, answer)
                self.assertRegex(answer[0], r"^error 40[04] ")
        self.assertEqual(c.cmd(f"config get {tx} name"), [f"name {quoted}", "ok"])

    def test_route_name_salvo_preset_and_events_seen_by_a_second_session(self):
        c, watcher = self.client(), self.client()
        refs = self.wait_devices(c)
        tx1, tx2 = refs["TX-01"], refs["TX-02"]
        rx1, rx2, rx3 = refs["RX-01"], refs["RX-02"], refs["RX-03"]
        self.assertEqual(watcher.cmd("notify on"), ["ok"])

        self.assertEqual(c.cmd(f"matrix set {tx2} {rx1}"), ["ok"])
        self.assertEqual(c.cmd(f"matrix get {rx1}"), [f"{rx1} {tx2}", "ok"])
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f"notify route {rx1} {tx2}"))

        self.assertEqual(c.cmd(f'name set {rx2} "Lobby left"'), ["ok"])
        self.assertEqual(c.cmd('device get "Lobby left"')[0].split()[0], rx2)
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f'notify name {rx2} "Lobby left"'))

        # The silent receiver fails; the others of the salvo are still routed.
        lines = c.cmd(f"matrix salvo {tx1}={rx1} {tx2}={rx3},{rx2}")
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("error 502 1 of 3 routes failed: " + rx3 + " ("), lines)
        self.assertEqual(c.cmd("matrix get"), [f"{rx1} {tx1}", f"{rx2} {tx2}", f"{rx3} {tx1}", "ok"])

        self.assertEqual(c.cmd("preset save evening")[-1], "ok 2 TX, 3 RX")
        self.assertEqual(c.cmd("preset list"), ['"evening"', "ok"])
        self.assertEqual(c.cmd(f"matrix set {tx2} {rx1} {rx2}"), ["ok"])
        self.assertEqual(c.cmd("preset recall evening"), ["ok 1 sent"])
        self.assertEqual(c.cmd(f"matrix get {rx1} {rx2}"), [f"{rx1} {tx1}", f"{rx2} {tx2}", "ok"])
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == 'notify preset "evening"'))

        c.cmd("json on")
        status = c.cmd("status")
        self.assertTrue(status["ok"])
        self.assertEqual(len(status["devices"]), 5)
        self.assertEqual(status["presets"], ["evening"])

    def test_salvo_failures_are_listed_and_a_wrong_reference_sends_nothing(self):
        c = self.client()
        refs = self.wait_devices(c)
        tx1, tx2, rx1, rx3 = refs["TX-01"], refs["TX-02"], refs["RX-01"], refs["RX-03"]
        self.assertEqual(c.cmd(f"matrix set {tx2} {rx1}"), ["ok"])
        lines = c.cmd(f"matrix salvo {tx1}={rx1},rx:999")
        self.assertEqual(lines, ["error 404 1 of 2 routes failed: rx:999 (no device rx:999); nothing sent"])
        self.assertEqual(c.cmd(f"matrix get {rx1}"), [f"{rx1} {tx2}", "ok"])
        c.cmd("json on")
        answer = c.request(3, f"matrix salvo {tx1}={rx1} {tx2}={rx3}")
        self.assertEqual(answer["id"], 3)
        self.assertEqual(answer["error"]["code"], 502)
        self.assertEqual(answer["failed"], [{"rx": rx3, "tx": tx2, "error": {"code": 502, "message": "no answer"}}])
        answer = c.request(4, f"matrix salvo {tx2}=rx:999,{rx1} tx:998={rx1}")
        self.assertEqual(answer["error"]["code"], 404)
        self.assertEqual([(f["rx"], f["tx"], f["error"]["code"]) for f in answer["failed"]],
                         [("rx:999", tx2, 404), (rx1, "tx:998", 404)])
        self.assertEqual(c.request(5, f"matrix get {rx1}")["routes"][0]["tx"], tx1)

    def test_notify_since_replays_then_goes_on_live_without_gap_or_duplicate(self):
        c, all_along = self.client(), self.client()
        refs = self.wait_devices(c)
        tx1, tx2, rx2 = refs["TX-01"], refs["TX-02"], refs["RX-02"]
        for s in (c, all_along):
            s.cmd("json on")
        all_along.cmd("notify on")
        status = c.request(1, "status")
        since = status["seq"]
        self.assertIsInstance(since, int)
        self.assertEqual(c.request(2, f'name set {rx2} "Replayed"')["ok"], True)
        self.addCleanup(lambda: self.client().cmd(f'name set {rx2} "RX-02"'))  # other tests find it by name
        # Six routes that each change something, the last five on their way while a third session
        # asks for what it missed; the receiver ends where it was.
        was = tx1 if c.request(3, f"matrix get {rx2}")["routes"][0]["tx"] == tx1 else tx2
        other = tx2 if was == tx1 else tx1
        self.assertEqual(c.request(4, f"matrix set {other} {rx2}")["ok"], True)
        c.send("".join(json.dumps({"id": 10 + k, "cmd": f"matrix set {other if k % 2 else was} {rx2}"}) + "\r\n"
                       for k in range(5)))
        late = self.client()
        late.cmd("json on")
        late.send(f"notify since {since}")
        replayed = late.answer()
        self.assertTrue(replayed["ok"], replayed)
        self.assertGreaterEqual(replayed["replayed"], 2)
        for k in range(5):
            self.assertTrue(c.answer()["ok"])

        def routes(session):
            return [n["seq"] for n in session.notices
                    if n.get("notify") == "route" and n.get("rx") == rx2 and n["seq"] > since]

        # Each session gets its notices in the log's order: once both have the last route, both
        # have everything before it.
        for s in (all_along, late):
            self.assertIsNotNone(s.wait_notice(lambda n: len(routes(s)) >= 6), s.notices)
        last = max(routes(all_along))
        self.assertIn(last, routes(late))
        seqs = [n["seq"] for n in late.notices if "seq" in n and n["seq"] <= last]
        self.assertEqual(seqs, sorted(set(seqs)), "in order, each once")
        self.assertTrue(all(q > since for q in seqs))
        self.assertEqual(seqs, [n["seq"] for n in all_along.notices if since < n.get("seq", 0) <= last])
        names = [n for n in late.notices if n.get("notify") == "name" and n.get("name") == "Replayed"]
        self.assertEqual(len(names), 1)
        # Text mode, and what is refused.
        text = self.client()
        self.assertEqual(text.cmd(f"notify since {seqs[-1]}"), ["ok 0 replayed"])
        for bad in ["notify since", "notify since -1", "notify since x", "notify since 1 2"]:
            with self.subTest(bad=bad):
                self.assertTrue(text.cmd(bad)[0].startswith("error 400"))

    def test_config_get_and_set(self):
        c, watcher = self.client(), self.client()
        refs = self.wait_devices(c)
        rx = refs["RX-01"]
        self.assertEqual(watcher.cmd("notify on"), ["ok"])
        lines = c.cmd(f"config get {rx}")
        self.assertEqual(lines[-1], "ok", lines)
        values = dict(line.split(" ", 1) for line in lines[:-1])
        self.assertIn("screen", values)
        new = "off" if values["screen"] == "on" else "on"
        self.assertEqual(c.cmd(f"config set {rx} screen={new}"), ["ok 1 changed"])
        self.assertEqual(c.cmd(f"config get {rx} screen"), [f"screen {new}", "ok"])
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f"notify config {rx} screen {new}"))
        # Nothing is sent unless every KEY=VALUE is good.
        for line, prefix in [(f"config set {rx} nosuch=1", "error 400"),
                             (f"config set {rx} screen={values['screen']} screen=maybe", "error 400"),
                             (f"config set {rx} firmware=2.0", "error 400"),
                             (f"config set {rx} screen", "error 400"),
                             (f"config get {rx} nosuch", "error 400"),
                             (f"config get {refs['TX-01']} screen", "error 400"),
                             ("config set", "error 400"),
                             ("config get rx:999", "error 404")]:
            with self.subTest(line=line):
                answer = c.cmd(line)
                self.assertEqual(len(answer), 1, answer)
                self.assertTrue(answer[0].startswith(prefix), answer)
        self.assertEqual(c.cmd(f"config get {rx} screen"), [f"screen {new}", "ok"])

    def test_a_transmitters_group_is_its_own_and_its_change_moves_routes(self):
        c, watcher = self.client(), self.client()
        refs = self.wait_devices(c)
        tx1, tx2, rx1 = refs["TX-01"], refs["TX-02"], refs["RX-01"]
        self.assertEqual(c.cmd(f"matrix set {tx1} {rx1}"), ["ok"])
        group = c.cmd(f"config get {tx1} group")[0].split()[1]
        taken = c.cmd(f"config get {tx2} group")[0].split()[1]
        answer = c.cmd(f"config set {tx1} group={taken}")
        self.assertEqual(len(answer), 1, answer)
        self.assertTrue(answer[0].startswith(f"error 400 group: {taken} is also the group of transmitter TX-02 ("),
                        answer)
        self.assertTrue(answer[0].endswith("(force allows it); nothing sent"), answer)
        self.assertEqual(watcher.cmd("notify on"), ["ok"])
        self.addCleanup(lambda: self.client().cmd(f"config set {tx1} group={group}"))
        self.assertEqual(c.cmd(f"config set {tx1} group=4097"), ["ok 1 changed"])
        # The receiver that followed the old group has no source now; other sessions are told.
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f"notify route {rx1} none"), watcher.notices)
        self.assertIsNotNone(watcher.wait_notice(lambda n: n == f"notify config {tx1} group 4097"))
        self.assertEqual(c.cmd(f"matrix get {rx1}"), [f"{rx1} none", "ok"])

    def test_routes_while_background_scans_run(self):
        # Scans run back to back (scanInterval 2, a scan takes 2 s); each route stops the one under
        # way, which must leave the device tables as they were, not cleared or without the receiver
        # that answers discovery late.
        c = self.client()
        refs = self.wait_devices(c)
        for k in range(16):
            tx = refs["TX-01"] if k % 2 else refs["TX-02"]
            with self.subTest(k=k):
                self.assertEqual(c.cmd(f"matrix set {tx} {refs['RX-01']}"), ["ok"])
            time.sleep(0.15)

    def test_a_second_server_gets_ports_in_use(self):
        second = subprocess.run([SERVER, "--config", self.config] + LOCAL, capture_output=True, text=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.assertIn("in use by another program", second.stderr)


class Fairness(ServerFixture):
    port = 6112

    def test_a_salvo_to_a_silent_receiver_holds_up_no_other_session(self):
        a, b = self.client(), self.client()
        refs = self.wait_devices(b)
        silent = refs["RX-03"]
        # Each route waits about 2 s for the receiver that never answers (it keeps TX-01's group, so
        # every route to TX-02 is sent).
        a.send("matrix salvo " + " ".join(f"{refs['TX-02']}={silent}" for _ in range(6)))
        time.sleep(0.2)  # the salvo's first exchange is under way
        for command in ["device list", f"device get {refs['RX-01']}", f"matrix get {refs['RX-01']}", "status",
                        "preset list", "help", "ping"]:
            with self.subTest(command=command):
                self.assertTrue(b.cmd(command)[-1].startswith("ok"))
                self.assertFalse(a.has_input(), "the salvo was still running")
        # A route of another session goes in between two of the salvo's exchanges.
        self.assertEqual(b.cmd(f"matrix set {refs['TX-02']} {refs['RX-01']}"), ["ok"])
        self.assertEqual(b.cmd(f"matrix get {refs['RX-01']}"), [f"{refs['RX-01']} {refs['TX-02']}", "ok"])
        self.assertFalse(a.has_input(), "the salvo was still running")
        lines = a.answer()
        self.assertTrue(lines[0].startswith("error 502 6 of 6 routes failed: "), lines)
        # The same session's next command came after its salvo.
        self.assertEqual(a.cmd("ping"), ["ok pong"])


class Login(ServerFixture):
    port = 6108
    extra_config = "apiToken = s3cret-token\n"

    @classmethod
    def listen(cls):
        return f"0.0.0.0:{cls.port}"  # beyond loopback: only lo exists in this namespace

    def test_login_required_beyond_loopback(self):
        c = self.client()
        self.assertEqual(c.cmd("ping"), ["ok pong"])
        self.assertTrue(c.cmd("device list")[0].startswith("error 401"))
        started = time.time()
        self.assertTrue(c.cmd("login wrong")[0].startswith("error 403"))
        self.assertGreaterEqual(time.time() - started, 0.9)
        self.assertEqual(c.cmd("login s3cret-token"), ["ok"])
        self.assertTrue(c.cmd("device list")[-1].startswith("ok"))
        self.log.flush()
        with open(self.log.name) as f:
            text = f.read()
        self.assertIn("wrong token", text)
        self.assertNotIn("s3cret-token", text)

    def test_sessions_waiting_for_a_login_are_capped_per_address(self):
        crowd = [self.client("127.0.0.7") for _ in range(8)]
        for c in crowd:
            self.assertEqual(c.cmd("ping"), ["ok pong"])
        refused = self.client("127.0.0.7")
        self.assertEqual(refused.closed_by_server(),
                         ["error 503 too many sessions from 127.0.0.7 waiting for a login"])
        self.assertEqual(self.client("127.0.0.8").cmd("ping"), ["ok pong"])
        self.assertEqual(crowd[0].cmd("login s3cret-token"), ["ok"])
        self.assertEqual(self.client("127.0.0.7").cmd("ping"), ["ok pong"])

    def test_no_token_beyond_loopback_is_refused(self):
        config = os.path.join(self.dir.name, "open.conf")
        with open(config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\napiListen = 0.0.0.0:6109\n")
        r = subprocess.run([SERVER, "--config", config] + LOCAL, capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn("apiToken", r.stderr)


class Shutdown(ServerFixture):
    port = 6110

    def test_sigterm_during_a_command_stops_within_two_seconds(self):
        c, idle = self.client(), self.client()
        c.send("scan")
        self.assertEqual(idle.cmd("ping"), ["ok pong"])
        time.sleep(0.2)
        started = time.time()
        self.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait(5), 0)
        self.assertLess(time.time() - started, 2.0)
        # Both are told why before the session closes, the busy one in place of its answer.
        self.assertEqual(c.closed_by_server(), ["error 503 shutting down"])
        self.assertEqual(idle.closed_by_server(), ["error 503 shutting down"])



class ShutdownDuringSalvo(ServerFixture):
    port = 6111

    def test_sigterm_during_a_salvo_to_a_silent_receiver_stops_within_two_seconds(self):
        c = self.client()
        refs = self.wait_devices(c)
        silent = refs["RX-03"]
        # Each route waits ~2 s for the receiver that never answers.
        c.send("matrix salvo " + " ".join(f"{refs['TX-01' if k % 2 else 'TX-02']}={silent}" for k in range(8)))
        time.sleep(0.1)  # the first route's exchange has just begun
        started = time.time()
        self.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait(5), 0)
        self.assertLess(time.time() - started, 2.0)
        self.log.flush()
        with open(self.log.name) as f:
            self.assertIn("stopped", f.read())

class SessionLimits(ServerFixture):
    port = 6112
    extra_config = "apiToken = s3cret-token\n"
    extra_args = ["--login-timeout-ms", "2000", "--wrong-token-delay-ms", "20"]

    @classmethod
    def listen(cls):
        return f"0.0.0.0:{cls.port}"

    def test_a_session_that_does_not_log_in_is_closed_and_one_that_did_may_idle(self):
        idle, member = self.client("127.0.0.11"), self.client("127.0.0.11")
        self.assertEqual(idle.cmd("ping"), ["ok pong"])
        self.assertEqual(member.cmd("login s3cret-token"), ["ok"])
        self.assertEqual(idle.closed_by_server(), ["error 401 no login within 2 s; closed"])
        self.assertEqual(member.cmd("ping"), ["ok pong"])

    def test_wrong_tokens_are_counted_per_address_across_sessions(self):
        guessers = [self.client("127.0.0.9") for _ in range(6)]
        for k, c in enumerate(guessers):
            c.send("".join(f"login guess-{k}-{j}\r\n" for j in range(3)).encode())
        answers = [line for c in guessers for _ in range(3) for line in c.answer()]
        self.assertEqual(answers.count("error 403 wrong token"), 10, answers)
        locked = [a for a in answers if a != "error 403 wrong token"]
        self.assertEqual(len(locked), 8, answers)
        for a in locked:
            self.assertRegex(a, r"^error 403 too many wrong tokens from 127\.0\.0\.9; try again in \d+ s$")
        # Locked: even the right token is not tried; another address is not held.
        self.assertRegex(self.client("127.0.0.9").cmd("login s3cret-token")[0], "^error 403 too many wrong tokens")
        self.assertEqual(self.client("127.0.0.10").cmd("login s3cret-token"), ["ok"])
        text = self.log_text()
        self.assertEqual(len([l for l in text.splitlines() if "127.0.0.9" in l]), 1, text)
        self.assertNotIn("guess-", text)


class ForgedNames(ServerFixture):
    port = 6113
    FORGED = "X\r\nnotify route rx:3 tx:2\r\nok"

    @classmethod
    def sim_arguments(cls):
        fleet = os.path.join(cls.dir.name, "fleet.json")
        with open(fleet, "w") as f:
            json.dump({"devices": [{"kind": "tx", "mac": "02C0A5100001", "name": "TX-01", "group": 1},
                                   {"kind": "rx", "mac": "02C0A5200002", "name": cls.FORGED, "group": 1}]}, f)
        return ["--fleet", fleet]

    def test_a_name_a_device_holds_stays_one_quoted_field(self):
        c, watcher = self.client(), self.client()
        self.assertEqual(watcher.cmd("notify on"), ["ok"])
        deadline = time.time() + 15
        while (lines := c.cmd("device list"))[-1] != "ok 2 devices" and time.time() < deadline:
            time.sleep(0.2)
        quoted = '"X\\r\\nnotify route rx:3 tx:2\\r\\nok"'
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(lines[1].startswith("rx:2 02C0A5200002 ") and lines[1].endswith(" " + quoted), lines)
        self.assertEqual(c.cmd(f"device get {quoted}")[0], lines[1])
        status = c.cmd("status")
        closing = [l for l in status if l.split(" ")[0] in ("ok", "notify")]
        self.assertEqual(len(closing), 1, status)
        self.assertTrue(closing[0].startswith("ok seq "), status)
        c.cmd("json on")
        self.assertEqual(c.cmd("device get rx:2")["device"]["name"], self.FORGED)
        self.assertEqual(watcher.cmd("ping"), ["ok pong"])
        self.assertFalse([n for n in watcher.notices if "notify route" in str(n)], watcher.notices)


class Schedules(ServerFixture):
    """The schedule runner in the server: a one-off entry fires by itself and routes a receiver; a
    restart runs what is within the grace and logs what is older. The schedules' clock is moved
    (--schedule-clock-offset-s) so that a run is due seconds after the entry is made."""
    port = 6119
    extra_config = "scheduleZone = UTC\nscheduleGrace = 10\n"
    DUE = 1938160800  # 2031-06-02T10:00:00Z

    @classmethod
    def sim_arguments(cls):
        cls.requests = os.path.join(cls.dir.name, "requests.jsonl")
        return ["--tx", "2", "--rx", "2", "--reboot-ms", "0", "--request-log", cls.requests]

    def restart(self, clock):
        """The server again, its schedules' clock at `clock` (seconds since the epoch) now."""
        self.server.terminate()
        self.server.wait(5)
        offset = int(clock - time.time())
        type(self).server = subprocess.Popen(
            [SERVER, "--config", self.config, "--schedule-clock-offset-s", str(offset)] + LOCAL,
            stdout=self.log, stderr=self.log)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.time() > deadline or self.server.poll() is not None:
                    raise
                time.sleep(0.05)

    def group_writes(self, mac):
        with open(self.requests) as f:
            return sum(1 for r in map(json.loads, f) if r.get("device") == mac and r.get("code") == 80)

    def outcome(self, c, name):
        for line in c.cmd("schedule list")[:-1]:
            if line.startswith(name + " "):
                return line.split(" last ", 1)[1]
        self.fail(f"no entry {name}")

    def test_entries_run_on_their_own_and_a_restart_keeps_the_grace(self):
        c = self.client()
        refs = self.wait_devices(c, 4)
        tx1, tx2, rx1 = refs["TX-01"], refs["TX-02"], refs["RX-01"]
        rx1_mac = c.cmd(f"device get {rx1}")[0].split()[1]
        self.assertEqual(c.cmd(f"matrix set {tx2} {rx1}"), ["ok"])
        self.assertEqual(c.cmd("preset save swap")[-1], "ok 2 TX, 2 RX")
        self.assertEqual(c.cmd(f"matrix set {tx1} {rx1}"), ["ok"])

        self.restart(self.DUE - 15)
        c = self.client()
        self.wait_devices(c, 4)
        self.assertEqual(c.cmd("notify on"), ["ok"])
        writes = self.group_writes(rx1_mac)
        self.assertEqual(c.cmd("schedule add once at 2031-06-02T10:00 preset swap"),
                         ["ok next 2031-06-02T10:00:00Z"])
        self.assertEqual(c.cmd("schedule add daily 0 10 * * * preset swap"), ["ok next 2031-06-02T10:00:00Z"])
        self.assertEqual(c.cmd("schedule next"), ["daily 2031-06-02T10:00:00+00:00 2031-06-02T10:00:00Z",
                                                  "once 2031-06-02T10:00:00+00:00 2031-06-02T10:00:00Z",
                                                  "ok zone UTC"])
        ran = [c.wait_notice(lambda n, name=name: isinstance(n, str) and
                             n.startswith(f"notify schedule {name} ran preset swap "), 30)
               for name in ("once", "daily")]
        self.assertTrue(all(ran), c.notices)
        # Both due at once, run in name order: the first routes, the second finds nothing to send.
        self.assertEqual(ran, ["notify schedule once ran preset swap 0 sent",
                               "notify schedule daily ran preset swap 1 sent"])
        self.assertEqual(c.cmd(f"matrix get {rx1}"), [f"{rx1} {tx2}", "ok"])
        self.assertEqual(self.group_writes(rx1_mac), writes + 1)
        self.assertEqual(c.cmd("schedule next")[:2], ["daily 2031-06-03T10:00:00+00:00 2031-06-03T10:00:00Z",
                                                      "once none"])

        # Down over the next day's run, back 30 minutes after it: missed, logged, not run.
        self.assertEqual(c.cmd(f"matrix set {tx1} {rx1}"), ["ok"])
        self.restart(self.DUE + 86400 + 1800)
        c = self.client()
        deadline = time.time() + 10
        while not self.outcome(c, "daily").startswith('"missed') and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.outcome(c, "daily"), '"missed 2031-06-03T10:00:00Z"')
        self.assertIn('schedule "daily": missed 2031-06-03T10:00:00Z', self.log_text())
        # Back 5 minutes after the one after it: within the grace, it runs once at start.
        self.restart(self.DUE + 2 * 86400 + 300)
        c = self.client()
        self.wait_devices(c, 4)
        deadline = time.time() + 15
        while not self.outcome(c, "daily").startswith('"ran') and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.outcome(c, "daily").startswith('"ran 2031-06-04T10:00:00Z: '), self.outcome(c, "daily"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
