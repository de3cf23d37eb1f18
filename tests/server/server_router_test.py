#!/usr/bin/env python3
"""The router listener of corvane-server against the simulator, through clients written from the
router protocol's published description: blocks of a header line ending in ':' and lines up to an
empty line; ACK or NAK answers a client's block. Runs only in a private network namespace."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from server_support import LineClient, end_processes, private_namespace

SERVER, DEVSIM = sys.argv[1], sys.argv[2]
KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]
# Generated fleet: TX 02C0A5100001-2, RX 02C0A5200003-5; this receiver does not answer a route.
SILENT_RX = "02C0A5200005"
API_PORT, ROUTER_PORT = 6107, 9990


class RouterClient:
    """A panel: reads blocks as the router sends them, sends blocks, waits for ACK/NAK."""

    def __init__(self, port=ROUTER_PORT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")
        self.state = {}  # header -> {index: value}, kept as the router's blocks arrive
        self.blocks = []  # every block after the prelude, in order

    def block(self):
        header = self.file.readline()
        if not header:
            raise EOFError("router closed the connection")
        header = header.decode().rstrip("\n")
        lines = []
        while True:
            raw = self.file.readline()
            if not raw:
                raise EOFError("router closed inside a block")
            text = raw.decode().rstrip("\n")
            if text == "":
                return header, lines
            lines.append(text)

    def keep(self, header, lines):
        if header.endswith(":") and header[:-1] in ("INPUT LABELS", "OUTPUT LABELS", "VIDEO OUTPUT LOCKS",
                                                     "VIDEO OUTPUT ROUTING"):
            table = self.state.setdefault(header[:-1], {})
            for line in lines:
                index, value = line.split(" ", 1)
                table[int(index)] = value

    def prelude(self):
        blocks = []
        while True:
            header, lines = self.block()
            blocks.append((header, lines))
            self.keep(header, lines)
            if header == "END PRELUDE:":
                return blocks

    def send(self, header, lines=()):
        self.sock.sendall((header + ":\n" + "".join(l + "\n" for l in lines) + "\n").encode())

    def answer(self):
        """ACK or NAK; blocks pushed before it are kept."""
        while True:
            header, lines = self.block()
            if header in ("ACK", "NAK") and not lines:
                return header
            self.keep(header, lines)
            self.blocks.append((header, lines))

    def wait(self, header, index, value, seconds=10):
        deadline = time.time() + seconds
        self.sock.settimeout(seconds)
        while self.state.get(header, {}).get(index) != value:
            if time.time() > deadline:
                raise AssertionError(f"{header} {index} stayed {self.state.get(header, {}).get(index)!r}")
            h, lines = self.block()
            self.keep(h, lines)
            self.blocks.append((h, lines))
        self.sock.settimeout(10)

    def close(self):
        self.sock.close()


class RouterFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.config = os.path.join(cls.dir.name, "corvane.conf")
        cls.status = os.path.join(cls.dir.name, "status.json")
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {cls.dir.name}/modes.xml\n"
                    f"inventoryPath = {cls.dir.name}/inventory.sqlite\nscanInterval = 2\n"
                    f"apiListen = 127.0.0.1:{API_PORT}\nrouterListen = on\n")
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "3",
                                    "--status", cls.status, "--fault", SILENT_RX + ":silent",
                                    "--fault", SILENT_RX + ":codes=[80]"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()  # the ready line
        cls.log = open(os.path.join(cls.dir.name, "server.log"), "w+")
        cls.server = subprocess.Popen([SERVER, "--config", cls.config] + LOCAL, stdout=cls.log, stderr=cls.log)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", ROUTER_PORT), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or cls.server.poll() is not None:
                    raise
                time.sleep(0.05)
        line = LineClient(API_PORT)
        deadline = time.time() + 15
        while (lines := line.cmd("device list"))[-1] != "ok 5 devices" and time.time() < deadline:
            time.sleep(0.2)
        line.close()
        if lines[-1] != "ok 5 devices":
            raise AssertionError("the scan did not find the fleet: " + repr(lines))

    @classmethod
    def tearDownClass(cls):
        end_processes(getattr(cls, "server", None), getattr(cls, "sim", None))
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def router(self):
        c = RouterClient()
        c.prelude()
        self.addCleanup(c.close)
        return c

    def line(self):
        c = LineClient(API_PORT)
        self.addCleanup(c.close)
        return c

    def inventory(self):
        """Per device: ref, MAC, name, kind and router index, from the line protocol."""
        devices = []
        for text in self.line().cmd("device list")[:-1]:
            ref, mac = text.split()[:2]
            name = text.split('"')[1]
            index = text.split('"')[0].split("router=")[1].strip()
            devices.append({"ref": ref, "mac": mac, "name": name, "index": None if index == "-" else int(index)})
        return devices

    def by_index(self, kind):
        return {d["index"]: d for d in self.inventory() if d["ref"].startswith(kind + ":")}

    def sim_group(self, mac):
        for _ in range(50):
            try:
                with open(self.status) as f:
                    fleet = json.load(f)
                break
            except ValueError:  # read while the simulator rewrote it
                time.sleep(0.02)
        for d in fleet["devices"]:
            if d["mac"].replace(":", "") == mac:
                return d["group"]
        raise KeyError(mac)

    def wait_sim_group(self, mac, group):
        deadline = time.time() + 5
        while self.sim_group(mac) != group and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.sim_group(mac), group)


class Router(RouterFixture):
    def test_prelude_parses_and_matches_the_inventory(self):
        c = RouterClient()
        self.addCleanup(c.close)
        blocks = dict(c.prelude())
        self.assertEqual(blocks["PROTOCOL PREAMBLE:"], ["Version: 2.8"])
        device = dict(l.split(": ", 1) for l in blocks["VIDEOHUB DEVICE:"])
        self.assertEqual((device["Video inputs"], device["Video outputs"]), ("2", "3"))
        self.assertRegex(device["Unique ID"], r"^[0-9A-F]{12}$")
        inputs, outputs = self.by_index("tx"), self.by_index("rx")
        self.assertEqual(sorted(inputs), [0, 1])
        self.assertEqual(sorted(outputs), [0, 1, 2])
        self.assertEqual(c.state["INPUT LABELS"], {i: d["name"] for i, d in inputs.items()})
        self.assertEqual(c.state["OUTPUT LABELS"], {i: d["name"] for i, d in outputs.items()})
        # Each output's input is the transmitter matrix get names as its source.
        routes = dict(l.split() for l in self.line().cmd("matrix get")[:-1])
        tx_index = {d["ref"]: i for i, d in inputs.items()}
        want = {i: str(tx_index[routes[d["ref"]]]) for i, d in outputs.items() if routes[d["ref"]] in tx_index}
        self.assertEqual(c.state["VIDEO OUTPUT ROUTING"], want)
        self.assertEqual(set(c.state["VIDEO OUTPUT LOCKS"].values()), {"U"})
        self.assertIn("END PRELUDE:", blocks)
        c.send("PING")
        self.assertEqual(c.answer(), "ACK")

    def test_route_by_block_reaches_the_receiver_and_every_client(self):
        a, b = self.router(), self.router()
        outputs = self.by_index("rx")
        output = next(i for i, d in outputs.items() if d["mac"] != SILENT_RX)
        rx = outputs[output]["mac"]
        current = a.state["VIDEO OUTPUT ROUTING"].get(output)
        target = "1" if current == "0" else "0"
        tx = self.by_index("tx")[int(target)]["mac"]
        line = self.line()
        a.send("VIDEO OUTPUT ROUTING", [f"{output} {target}"])
        self.assertEqual(a.answer(), "ACK")
        a.wait("VIDEO OUTPUT ROUTING", output, target)
        b.wait("VIDEO OUTPUT ROUTING", output, target)
        self.wait_sim_group(rx, self.sim_group(tx))
        # A route from the line protocol is pushed too.
        back = "0" if target == "1" else "1"
        back_ref = self.by_index("tx")[int(back)]["ref"]
        self.assertEqual(line.cmd(f"matrix set {back_ref} {outputs[output]['ref']}"), ["ok"])
        b.wait("VIDEO OUTPUT ROUTING", output, back)

    def test_a_label_renames_the_device_through_the_name_rule(self):
        a, b = self.router(), self.router()
        inputs = self.by_index("tx")
        a.send("INPUT LABELS", ["1 Stage left"])
        self.assertEqual(a.answer(), "ACK")
        b.wait("INPUT LABELS", 1, "Stage left")
        self.assertEqual(self.by_index("tx")[1]["name"], "Stage left")
        for label in ["1 " + "x" * 33, "1 \x01bell"]:
            with self.subTest(label=label[:8]):
                a.send("INPUT LABELS", [label])
                self.assertEqual(a.answer(), "NAK")
        self.assertEqual(self.by_index("tx")[1]["name"], "Stage left")
        self.assertEqual(inputs[1]["mac"], self.by_index("tx")[1]["mac"])

    def test_a_lock_refuses_other_clients_and_every_front_end(self):
        a, b = self.router(), self.router()
        outputs = self.by_index("rx")
        output = next(i for i, d in outputs.items() if d["mac"] != SILENT_RX)
        ref = outputs[output]["ref"]
        a.send("VIDEO OUTPUT LOCKS", [f"{output} O"])
        self.assertEqual(a.answer(), "ACK")
        a.wait("VIDEO OUTPUT LOCKS", output, "O")
        b.wait("VIDEO OUTPUT LOCKS", output, "L")
        before = self.sim_group(outputs[output]["mac"])
        other = "1" if b.state["VIDEO OUTPUT ROUTING"].get(output) == "0" else "0"
        b.send("VIDEO OUTPUT ROUTING", [f"{output} {other}"])
        self.assertEqual(b.answer(), "NAK")
        b.send("VIDEO OUTPUT LOCKS", [f"{output} U"])  # not its lock
        self.assertEqual(b.answer(), "NAK")
        line = self.line()
        refused = line.cmd(f"matrix set tx:1 {ref}")
        self.assertTrue(refused[-1].startswith("error 423 ") and ref in refused[-1] and "locked" in refused[-1],
                        refused)
        self.assertEqual(self.sim_group(outputs[output]["mac"]), before)
        listed = line.cmd("lock list")
        self.assertEqual(listed[-1], "ok 1 locked")
        self.assertTrue(listed[0].startswith(ref + ' "router client '), listed)
        # Its holder may still route it.
        a.send("VIDEO OUTPUT ROUTING", [f"{output} {other}"])
        self.assertEqual(a.answer(), "ACK")
        b.send("VIDEO OUTPUT LOCKS", [f"{output} F"])
        self.assertEqual(b.answer(), "ACK")
        a.wait("VIDEO OUTPUT LOCKS", output, "U")
        # The line protocol's lock is pushed as one nobody connected holds.
        self.assertEqual(line.cmd(f"lock set {ref}"), ["ok"])
        a.wait("VIDEO OUTPUT LOCKS", output, "L")
        a.send("VIDEO OUTPUT ROUTING", [f"{output} {other}"])
        self.assertEqual(a.answer(), "NAK")
        self.assertEqual(line.cmd(f"lock clear {ref}"), ["ok"])
        b.wait("VIDEO OUTPUT LOCKS", output, "U")

    def test_a_preset_recall_that_would_move_a_locked_receiver_sends_nothing(self):
        outputs = self.by_index("rx")
        rx = next(d for d in outputs.values() if d["mac"] != SILENT_RX)
        inputs = self.by_index("tx")
        line = self.line()
        self.assertEqual(line.cmd(f"matrix set {inputs[0]['ref']} {rx['ref']}"), ["ok"])
        self.assertEqual(line.cmd("preset save routed-to-0")[-1][:2], "ok")
        self.assertEqual(line.cmd(f"matrix set {inputs[1]['ref']} {rx['ref']}"), ["ok"])
        moved = self.sim_group(inputs[1]["mac"])
        self.wait_sim_group(rx["mac"], moved)
        self.assertEqual(line.cmd(f"lock set {rx['ref']}"), ["ok"])
        refused = line.cmd("preset recall routed-to-0")
        self.assertEqual(refused[-1], f'error 423 {rx["ref"]} locked by "line protocol"; nothing sent')
        self.assertEqual(self.sim_group(rx["mac"]), moved)
        self.assertEqual(line.cmd(f"lock clear {rx['ref']}"), ["ok"])
        self.assertEqual(line.cmd("preset recall routed-to-0")[-1][:2], "ok")
        self.wait_sim_group(rx["mac"], self.sim_group(inputs[0]["mac"]))

    def test_refused_blocks_get_nak_and_the_connection_goes_on(self):
        a = self.router()
        silent = next(i for i, d in self.by_index("rx").items() if d["mac"] == SILENT_RX)
        cases = [
            ("VIDEO OUTPUT ROUTING", ["99 0"]),  # no such output
            ("VIDEO OUTPUT ROUTING", ["0 99"]),  # no such input
            ("VIDEO OUTPUT ROUTING", ["0 x"]),
            ("VIDEO OUTPUT LOCKS", ["0 Z"]),
            ("OUTPUT LABELS", ["7 Nowhere"]),
            ("NO SUCH BLOCK", ["1 2"]),
            ("VIDEOHUB DEVICE", ["Video inputs: 9"]),
            ("VIDEO OUTPUT ROUTING", [f"{silent} 0"]),  # the receiver does not answer
        ]
        for header, lines in cases:
            with self.subTest(header=header, lines=lines):
                a.send(header, lines)
                self.assertEqual(a.answer(), "NAK")
        a.send("PING")
        self.assertEqual(a.answer(), "ACK")
        a.send("VIDEO OUTPUT LOCKS")  # a header alone asks for the block
        self.assertEqual(a.answer(), "ACK")
        header, lines = a.block()
        self.assertEqual((header, len(lines)), ("VIDEO OUTPUT LOCKS:", 3))


class Guard(unittest.TestCase):
    def test_an_address_other_machines_reach_needs_router_allow_anonymous(self):
        if not private_namespace():
            self.skipTest("needs a private network namespace (scripts/test)")
        with tempfile.TemporaryDirectory() as d:
            config = os.path.join(d, "corvane.conf")
            with open(config, "w") as f:
                f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\ninventoryPath = {d}/inventory.sqlite\n"
                        f"apiListen = 127.0.0.1:6199\nrouterListen = 0.0.0.0:9991\n")
            run = subprocess.run([SERVER, "--config", config] + LOCAL, capture_output=True, text=True, timeout=20)
            self.assertEqual(run.returncode, 1)
            self.assertIn("routerAllowAnonymous = yes", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
