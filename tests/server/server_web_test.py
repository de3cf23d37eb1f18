#!/usr/bin/env python3
"""corvane-server's web panel: HTTP API, logins, roles, the Origin rule, static files and the live
WebSocket, against the simulator. Runs only in a private network namespace (scripts/netns-run)."""
import base64
import http.client
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from server_support import LineClient, end_processes, private_namespace, wait_port

SERVER, DEVSIM = sys.argv[1], sys.argv[2]
KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]
API_PORT, WEB_PORT = 6117, 6190
ORIGIN = f"http://127.0.0.1:{WEB_PORT}"
USERS = {"adm": ("admin", "admin-pass-1"), "ann": ("operator", "operator-pass-1"), "vic": ("viewer", "viewer-pass-1")}


def call(method, path, body=None, cookie=None, origin=ORIGIN, headers=None, source="127.0.0.1", raw=None):
    """(status, headers, parsed JSON or text) of one request on a connection of its own."""
    c = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=15, source_address=(source, 0))
    h = dict(headers or {})
    if cookie:
        h["Cookie"] = cookie
    if origin:
        h["Origin"] = origin
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    if data is not None:
        h["Content-Type"] = "application/json"
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    text = r.read().decode()
    c.close()
    try:
        return r.status, r.headers, json.loads(text)
    except ValueError:
        return r.status, r.headers, text


class WebSocket:
    """Just enough of a client: the handshake, then the server's unmasked text frames."""

    def __init__(self, cookie, origin=ORIGIN):
        self.sock = socket.create_connection(("127.0.0.1", WEB_PORT), timeout=15)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /api/v1/live HTTP/1.1", f"Host: 127.0.0.1:{WEB_PORT}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13",
                 f"Origin: {origin}", f"Cookie: {cookie}"]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.file = self.sock.makefile("rb")
        self.status = int(self.file.readline().split()[1])
        while self.file.readline() not in (b"\r\n", b""):
            pass

    def message(self):
        while True:
            first, second = self.file.read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.file.read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.file.read(8))[0]
            payload = self.file.read(length)
            if first & 0x0F == 1:
                return json.loads(payload)
            if first & 0x0F == 8:
                raise EOFError("closed")

    def close(self):
        self.sock.close()


class WebFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.root = os.path.join(d, "web")
        os.mkdir(cls.root)
        with open(os.path.join(cls.root, "index.html"), "w") as f:
            f.write("<!doctype html><title>panel</title>")
        with open(os.path.join(cls.root, "app.js"), "w") as f:
            f.write("'use strict';")
        with open(os.path.join(d, "secret.txt"), "w") as f:
            f.write("outside the root")
        os.symlink(os.path.join(d, "secret.txt"), os.path.join(cls.root, "leak.txt"))
        cls.config = os.path.join(d, "corvane.conf")
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {d}/modes.xml\n"
                    f"inventoryPath = {d}/inventory.sqlite\nscanInterval = 2\napiListen = 127.0.0.1:{API_PORT}\n"
                    f"webListen = 127.0.0.1:{WEB_PORT}\nwebRoot = {cls.root}\n")
        # Provisioning as a script does it: the password as one line on standard input.
        for name, (role, password) in USERS.items():
            done = subprocess.run([SERVER, "--config", cls.config, "user", "add", name, "--role", role],
                                  input=password + "\n", capture_output=True, text=True, timeout=30)
            assert done.returncode == 0, done.stderr
        cls.requests = os.path.join(d, "requests.jsonl")
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "3",
                                    "--request-log", cls.requests, "--reboot-ms", "0"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()  # the ready line
        cls.log = open(os.path.join(d, "server.log"), "w+")  # closed in tearDownClass
        cls.start_server()
        cls.cookies = {name: cls.login(name) for name in USERS}
        deadline = time.time() + 15
        while len(call("GET", "/api/v1/state", cookie=cls.cookies["vic"])[2]["devices"]) < 5:
            if time.time() > deadline:
                raise AssertionError("the scan did not find the fleet")
            time.sleep(0.2)

    @classmethod
    def start_server(cls):
        cls.server = subprocess.Popen([SERVER, "--config", cls.config, "--wrong-token-delay-ms", "0",
                                       "--web-read-timeout-ms", "500"] + LOCAL,
                                      stdout=cls.log, stderr=cls.log)
        wait_port(WEB_PORT, cls.server)

    @classmethod
    def tearDownClass(cls):
        end_processes(getattr(cls, "server", None), getattr(cls, "sim", None))
        for f in (getattr(cls, "log", None), getattr(cls, "sim", None) and cls.sim.stderr):
            if f:
                f.close()
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    @classmethod
    def login(cls, name, password=None, source="127.0.0.1"):
        status, headers, body = call("POST", "/api/v1/login", {"user": name, "password": password or USERS[name][1]},
                                     source=source)
        assert status == 200, (status, body)
        return headers["Set-Cookie"].split(";")[0]

    def state(self):
        return call("GET", "/api/v1/state", cookie=self.cookies["adm"])[2]

    def refs(self, kind):
        return [d for d in self.state()["devices"] if d["kind"] == kind]

    def line(self):
        c = LineClient(API_PORT)
        self.addCleanup(c.close)
        return c

    def group_writes(self, mac):
        with open(self.requests) as f:
            return sum(1 for r in map(json.loads, f) if r.get("device") == mac and r.get("code") == 80)


class WebTest(WebFixture):
    def test_a_factory_reset_must_name_the_device(self):
        rx = self.refs("rx")[2]
        path = f"/api/v1/devices/{rx['ref']}/factory-reset"
        # (role, confirm, status)
        for user, confirm, status in (("ann", rx["name"], 403), ("adm", rx["name"] + "x", 400), ("adm", "", 400),
                                      ("adm", rx["name"], 200)):
            with self.subTest(user=user, confirm=confirm):
                got, _, body = call("POST", path, {"confirm": confirm}, cookie=self.cookies[user])
                self.assertEqual(got, status, body)
        self.assertIn("nothing sent", call("POST", path, {"confirm": "no such name"}, cookie=self.cookies["adm"])[2]
                      ["error"]["message"])

    def test_logins(self):
        # (user, password, source, status, message)
        cases = [("ann", USERS["ann"][1], "127.0.0.5", 200, None),
                 ("ann", "not-the-password", "127.0.0.5", 401, "wrong user or password"),
                 ("nobody", "not-the-password", "127.0.0.5", 401, "wrong user or password")]
        for user, password, source, status, message in cases:
            with self.subTest(user=user, password=password):
                got, headers, body = call("POST", "/api/v1/login", {"user": user, "password": password},
                                          source=source)
                self.assertEqual(got, status, body)
                if status == 200:
                    self.assertEqual(body, {"user": "ann", "role": "operator"})
                    cookie = headers["Set-Cookie"]
                    for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
                        self.assertIn(attribute, cookie)
                    self.assertEqual(call("GET", "/api/v1/me", cookie=cookie.split(";")[0])[2],
                                     {"user": "ann", "role": "operator"})
                else:
                    self.assertEqual(body, {"error": {"code": status, "message": message}})
        # An address with many wrong logins is limited, the right password included; others are not.
        for _ in range(10):
            call("POST", "/api/v1/login", {"user": "ann", "password": "wrong-again"}, source="127.0.0.6")
        got, _, body = call("POST", "/api/v1/login", {"user": "ann", "password": USERS["ann"][1]}, source="127.0.0.6")
        self.assertEqual(got, 429, body)
        self.assertIn("too many wrong logins from 127.0.0.6", body["error"]["message"])
        self.login("ann", source="127.0.0.7")
        # Without a session or a token: 401.
        self.assertEqual(call("GET", "/api/v1/state")[0], 401)

    def test_roles_decide_who_routes(self):
        tx = self.refs("tx")[0]
        rx = self.refs("rx")[0]
        before = self.group_writes(rx["mac"])
        got, _, body = call("POST", "/api/v1/routes", {"tx": tx["ref"], "rx": [rx["ref"]]}, cookie=self.cookies["vic"])
        self.assertEqual((got, body["error"]["code"]), (403, 403), body)
        self.assertEqual(self.group_writes(rx["mac"]), before)
        got, _, body = call("POST", "/api/v1/routes", {"tx": tx["ref"], "rx": [rx["ref"]]}, cookie=self.cookies["ann"])
        self.assertEqual((got, body), (200, {"results": [{"rx": rx["ref"], "ok": True}]}))
        self.assertGreater(self.group_writes(rx["mac"]), before)
        # An operator does not lock or rename; the admin may.
        self.assertEqual(call("POST", "/api/v1/locks", {"rx": rx["ref"]}, cookie=self.cookies["ann"])[0], 403)
        self.assertEqual(call("POST", f"/api/v1/devices/{rx['ref']}/name", {"name": "X"},
                              cookie=self.cookies["ann"])[0], 403)

    def test_a_locked_receiver_refuses_the_web_and_the_line_protocol(self):
        tx, rx = self.refs("tx")[1], self.refs("rx")[1]
        got, _, body = call("POST", "/api/v1/locks", {"rx": rx["ref"]}, cookie=self.cookies["adm"])
        self.assertEqual(got, 200, body)
        self.addCleanup(lambda: call("DELETE", f"/api/v1/locks/{rx['ref']}", cookie=self.cookies["adm"]))
        self.assertIn({"rx": rx["ref"], "owner": "web adm"}, self.state()["locks"])
        got, _, body = call("POST", "/api/v1/routes", {"tx": tx["ref"], "rx": [rx["ref"]]}, cookie=self.cookies["ann"])
        self.assertEqual(got, 200)
        result = body["results"][0]
        self.assertEqual((result["ok"], result["error"]["code"]), (False, 423), body)
        self.assertTrue(self.line().cmd(f"matrix set {tx['ref']} {rx['ref']}")[-1].startswith("error 423"))
        # Cleared from the web, the route goes through.
        self.assertEqual(call("DELETE", f"/api/v1/locks/{rx['ref']}", cookie=self.cookies["adm"])[0], 200)
        got, _, body = call("POST", "/api/v1/routes", {"tx": tx["ref"], "rx": [rx["ref"]]}, cookie=self.cookies["ann"])
        self.assertEqual(body["results"][0]["ok"], True, body)

    def test_requests_from_another_site_are_refused(self):
        tx, rx = self.refs("tx")[0], self.refs("rx")[2]
        for origin in ("http://evil.example", f"http://127.0.0.1:{WEB_PORT + 1}", "null", None):
            with self.subTest(origin=origin):
                got, _, body = call("POST", "/api/v1/routes", {"tx": tx["ref"], "rx": [rx["ref"]]},
                                    cookie=self.cookies["ann"], origin=origin)
                self.assertEqual(got, 403, body)
                self.assertEqual(body["error"]["message"], "cross-site request refused")
        ws = WebSocket(self.cookies["vic"], origin="http://evil.example")
        self.addCleanup(ws.close)
        self.assertEqual(ws.status, 403)

    def test_static_files_stay_inside_the_root(self):
        got, headers, body = call("GET", "/")
        self.assertEqual((got, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        self.assertEqual((headers["X-Content-Type-Options"], headers["Referrer-Policy"]), ("nosniff", "no-referrer"))
        self.assertEqual(call("GET", "/app.js")[1]["Content-Type"], "text/javascript; charset=utf-8")
        for path in ("/../corvane.conf", "/%2e%2e/corvane.conf", "/web/../../corvane.conf", "/leak.txt",
                     "/.hidden", "//etc/passwd", "/index.html/"):
            with self.subTest(path=path):
                c = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=10)
                c.putrequest("GET", path, skip_accept_encoding=True)
                c.endheaders()
                r = c.getresponse()
                self.assertEqual(r.status, 404, path)
                self.assertNotIn(b"outside the root", r.read())
                c.close()

    def test_oversized_input_is_refused(self):
        got, _, body = call("POST", "/api/v1/routes", raw=b'{"tx":"' + b"x" * 70000 + b'"}',
                            cookie=self.cookies["ann"])
        self.assertEqual(got, 413, body)
        got, _, _ = call("GET", "/api/v1/state", headers={"X-Filler": "y" * 9000}, cookie=self.cookies["vic"])
        self.assertEqual(got, 431)
        got, _, body = call("POST", "/api/v1/routes", raw=b"{not json", cookie=self.cookies["ann"])
        self.assertEqual(got, 400, body)

    def test_a_silent_or_slow_peer_is_dropped(self):
        for sent in (b"", b"GET / HTTP/1.1\r\nHost: x\r\n", b"POST /api/v1/login HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"):
            with self.subTest(sent=sent):
                s = socket.create_connection(("127.0.0.1", WEB_PORT), timeout=15)
                self.addCleanup(s.close)
                s.sendall(sent)
                self.assertEqual(s.recv(100), b"")  # closed by the server, not by the timeout here

    def test_a_route_from_the_line_protocol_reaches_the_live_feed(self):
        ws = WebSocket(self.cookies["vic"])
        self.addCleanup(ws.close)
        self.assertEqual(ws.status, 101)
        state = ws.message()
        self.assertEqual(state["type"], "state")
        tx, rx = self.refs("tx")[1], self.refs("rx")[2]
        self.assertEqual(self.line().cmd(f"matrix set {tx['ref']} {rx['ref']}")[-1], "ok")
        deadline = time.time() + 10
        while time.time() < deadline:
            event = ws.message()
            if event.get("notify") == "route" and event.get("rx") == rx["ref"]:
                self.assertEqual(event["type"], "event")
                self.assertGreater(event["seq"], state["seq"])
                self.assertEqual(event["tx"], tx["ref"])
                events = call("GET", f"/api/v1/events?since={state['seq']}", cookie=self.cookies["vic"])[2]
                self.assertIn(event["seq"], [e["seq"] for e in events["events"]])
                return
        self.fail("no route event")

    def test_user_list_shows_no_hash_and_tokens_are_shown_once(self):
        listed = subprocess.run([SERVER, "--config", self.config, "user", "list"], capture_output=True, text=True)
        self.assertEqual([line.split("\t")[:2] for line in listed.stdout.splitlines()],
                         [["adm", "admin"], ["ann", "operator"], ["vic", "viewer"]])
        self.assertNotIn("$argon2", listed.stdout)
        made = subprocess.run([SERVER, "--config", self.config, "token", "add", "panel", "--role", "viewer"],
                              capture_output=True, text=True)
        token = made.stdout.strip()
        self.assertRegex(token, "^[0-9a-f]{64}$")
        self.addCleanup(subprocess.run, [SERVER, "--config", self.config, "token", "remove", "panel"])
        self.assertNotIn(token, subprocess.run([SERVER, "--config", self.config, "token", "list"],
                                               capture_output=True, text=True).stdout)
        bearer = {"Authorization": "Bearer " + token}
        self.assertEqual(call("GET", "/api/v1/me", headers=bearer, origin=None)[2],
                         {"user": None, "role": "viewer", "token": "panel"})
        self.assertEqual(call("GET", "/api/v1/me", headers={"Authorization": "Bearer " + "0" * 64}, origin=None)[0],
                         401)


class SessionTest(WebFixture):
    def credentials(self, *args, password=None):
        done = subprocess.run([SERVER, "--config", self.config, "user"] + list(args),
                              input=(password + "\n") if password else None, capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)

    def me(self, cookie):
        status, _, body = call("GET", "/api/v1/me", cookie=cookie)
        return status, body

    def test_sessions_outlive_a_restart_and_end_with_their_user_or_password(self):
        self.credentials("add", "tess", "--role", "viewer", password="tess-pass-1")
        self.credentials("add", "tim", "--role", "operator", password="tim-pass-1")
        kept, removed, renewed = self.cookies["ann"], self.login("tess", "tess-pass-1"), self.login("tim", "tim-pass-1")
        left = self.login("vic")
        self.assertEqual(call("POST", "/api/v1/logout", cookie=left)[0], 200)
        self.credentials("remove", "tess")
        self.credentials("passwd", "tim", password="tim-pass-2")
        type(self).server.terminate()
        type(self).server.wait(5)
        type(self).start_server()
        self.assertEqual(self.me(kept), (200, {"user": "ann", "role": "operator"}))
        for cookie in (removed, renewed, left):
            self.assertEqual(self.me(cookie)[0], 401)
        self.assertEqual(self.me(self.login("tim", "tim-pass-2"))[1]["role"], "operator")


class StartTest(unittest.TestCase):
    def test_a_plain_listener_beyond_loopback_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            config = os.path.join(d, "corvane.conf")
            with open(config, "w") as f:
                f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\ninventoryPath = {d}/inventory.sqlite\n"
                        f"apiListen = 127.0.0.1:{API_PORT + 1}\nwebListen = 0.0.0.0:{WEB_PORT + 2}\n")
            done = subprocess.run([SERVER, "--config", config] + LOCAL, capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 1)
            self.assertIn("webListen 0.0.0.0:%d is reachable from other machines" % (WEB_PORT + 2), done.stderr)


class TlsTest(unittest.TestCase):
    def test_https_beyond_loopback_with_a_secure_cookie(self):
        if not private_namespace():
            self.skipTest("needs a private network namespace (scripts/test)")
        with tempfile.TemporaryDirectory() as d:
            cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
            config = os.path.join(d, "corvane.conf")
            port = WEB_PORT + 3
            with open(config, "w") as f:
                f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\ninventoryPath = {d}/inventory.sqlite\n"
                        f"modeStorePath = {d}/modes.xml\napiListen = 127.0.0.1:{API_PORT + 1}\n"
                        f"webListen = 0.0.0.0:{port}\nwebTlsCert = {cert}\nwebTlsKey = {key}\nwebRoot = {d}\n")
            subprocess.run([SERVER, "--config", config, "user", "add", "tia", "--role", "viewer"],
                           input="tls-pass-1\n", text=True, check=True, capture_output=True)
            with open(os.path.join(d, "server.log"), "w+") as log:
                server = subprocess.Popen([SERVER, "--config", config] + LOCAL, stdout=log, stderr=log)
                self.addCleanup(server.wait, 5)
                self.addCleanup(server.terminate)
                context = ssl.create_default_context(cafile=cert)
                context.check_hostname = False
                deadline = time.time() + 10
                while True:
                    try:
                        c = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=context)
                        c.request("POST", "/api/v1/login", body=json.dumps({"user": "tia", "password": "tls-pass-1"}),
                                  headers={"Origin": f"https://127.0.0.1:{port}"})
                        break
                    except OSError:
                        if time.time() > deadline or server.poll() is not None:
                            raise
                        time.sleep(0.05)
                r = c.getresponse()
                self.assertEqual((r.status, json.loads(r.read())), (200, {"user": "tia", "role": "viewer"}))
                self.assertIn("; Secure", r.headers["Set-Cookie"])
                c.close()
                # Plain HTTP on the TLS port gets no answer.
                plain = socket.create_connection(("127.0.0.1", port), timeout=10)
                plain.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertNotIn(b"HTTP/1.1 200", plain.recv(100))
                plain.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
