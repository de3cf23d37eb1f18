#!/usr/bin/env python3
"""corvane-server's MQTT bridge against a real mosquitto broker and the simulator, in a private network
namespace (scripts/netns-run): retained state, status and last will, commands and bad input, Home
Assistant's entities and their removal."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import mqtt_support
from mqtt_support import Subscriber, private_namespace, wait_port

SERVER, DEVSIM, MOSQUITTO, CLI = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
BROKER_PORT = 18830
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]
# Generated fleet: TX 02C0A5100001-2, RX 02C0A5200003-5.
TX1, TX2 = "02C0A5100001", "02C0A5100002"
RX1, RX2, RX3 = "02C0A5200003", "02C0A5200004", "02C0A5200005"
API_PORT = 6120


def line_command(text):
    """One line-protocol command; its answer lines up to ok/error."""
    with socket.create_connection(("127.0.0.1", API_PORT), timeout=15) as sock:
        sock.sendall(text.encode() + b"\r\n")
        lines, data = [], b""
        while not lines or not (lines[-1].startswith("ok") or lines[-1].startswith("error")):
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
            *done, data = data.split(b"\r\n")
            lines += [d.decode() for d in done]
        return lines


def ha_command(template, option):
    """What Home Assistant sends for an option through the command template."""
    assert template == '{"value": {{ value | tojson }}}', template
    return json.dumps({"value": option})


def publish(topic, payload, *extra):
    mqtt_support.publish(BROKER_PORT, topic, payload, *extra)


class Bridge(unittest.TestCase):
    site = "alpha"

    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.broker = mqtt_support.start_broker(MOSQUITTO, cls.dir.name, [(BROKER_PORT, "127.0.0.1")])
        cls.config = os.path.join(cls.dir.name, "corvane.conf")
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {cls.dir.name}/modes.xml\n"
                    f"inventoryPath = {cls.dir.name}/inventory.sqlite\nscanInterval = 2\n"
                    f"apiListen = 127.0.0.1:{API_PORT}\nmqttUrl = mqtt://127.0.0.1:{BROKER_PORT}\n"
                    f"mqttUser = corvane\nmqttPassword = br0ker-secret\nsite = {cls.site}\n")
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "3",
                                    "--reboot-ms", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()  # the ready line
        cls.log = open(os.path.join(cls.dir.name, "server.log"), "w+")
        cls.server = cls.start_server()

    @classmethod
    def start_server(cls):
        server = subprocess.Popen([SERVER, "--config", cls.config] + LOCAL, stdout=cls.log, stderr=cls.log)
        wait_port(API_PORT, server)
        return server

    @classmethod
    def tearDownClass(cls):
        for p in (getattr(cls, "server", None), getattr(cls, "sim", None), getattr(cls, "broker", None)):
            if p and p.poll() is None:
                p.terminate()
                p.wait(5)
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def sub(self, topic="corvane/#", fmt="%t\t%p"):
        s = Subscriber(BROKER_PORT, topic, fmt)
        self.addCleanup(s.close)
        return s

    def topic(self, rest):
        return f"corvane/{self.site}/{rest}"

    def wait_state(self, s, mac, predicate=lambda d: True):
        m = s.wait(lambda t, p: t == self.topic(f"device/{mac}/state") and p and predicate(json.loads(p)))
        self.assertIsNotNone(m, f"no state of {mac}")
        return json.loads(m[1])

    def test_1_retained_state_and_status(self):
        s = self.sub()
        self.assertIsNotNone(s.wait(lambda t, p: t == self.topic("status") and p == "online"))
        for mac, kind in ((TX1, "tx"), (TX2, "tx"), (RX1, "rx"), (RX2, "rx")):
            state = self.wait_state(s, mac)
            with self.subTest(mac=mac):
                self.assertEqual(state["kind"], kind)
                self.assertEqual(state["mac"], mac)
                for key in ("number", "name", "ip", "group", "id", "online", "lastSeen", "firmware"):
                    self.assertIn(key, state)
        source = s.wait(lambda t, p: t == self.topic(f"rx/{RX1}/source"))
        self.assertIsNotNone(source)
        self.assertEqual(json.loads(source[1])["mac"], TX1)  # RX-01 starts in TX-01's group
        self.log.flush()
        with open(self.log.name) as f:
            self.assertNotIn("br0ker-secret", f.read())

    def test_2_route_from_a_topic(self):
        s = self.sub()
        self.wait_state(s, RX1)
        publish(self.topic(f"rx/{RX1}/source/set"), '{"value": "TX-02", "id": 7}')
        result = s.wait(lambda t, p: t == self.topic("result") and json.loads(p).get("id") == 7)
        self.assertIsNotNone(result)
        self.assertTrue(json.loads(result[1])["ok"], result)
        self.assertIsNotNone(s.wait(lambda t, p: t == self.topic(f"rx/{RX1}/source") and json.loads(p)["mac"] == TX2))
        event = s.wait(lambda t, p: t == self.topic("event") and json.loads(p).get("notify") == "route")
        self.assertIsNotNone(event)
        self.assertEqual(json.loads(event[1])["mac"], RX1)

    def test_3_bad_commands_change_nothing(self):
        s = self.sub()
        results = self.sub(self.topic("result"), "%D\t%p")  # correlation data, payload
        self.wait_state(s, RX2)
        # The retained source follows the state; wait for it before taking the latest one.
        self.assertIsNotNone(s.wait(lambda t, p: t == self.topic(f"rx/{RX2}/source")))
        before = json.loads(s.latest(self.topic(f"rx/{RX2}/source")))
        cases = [
            (f"rx/0000DEADBEEF/source/set", "TX-01", 404),
            (f"rx/not-a-mac/source/set", "TX-01", 404),
            (f"rx/{RX2}/source/set", '{"value": ', 400),
            (f"rx/{RX2}/source/set", '{"value": 5}', 400),
            (f"rx/{RX2}/source/set", "no-such-tx", 404),
            (f"rx/{RX2}/source/set", "", 400),
            ("preset/recall", "nothing-such", 404),
            (f"device/{RX2}/name/set", "x" * 40, 400),
            # As Home Assistant's selects send them: a receiver is not a source, a preset must exist.
            (f"rx/{RX2}/source/set", '{"value": "RX-01"}', 400),
            ("preset/recall", '{"value": "nothing-such"}', 404),
        ]
        for n, (rest, payload, code) in enumerate(cases):
            with self.subTest(topic=rest, payload=payload):
                publish(self.topic(rest), payload, "-D", "publish", "correlation-data", f"case-{n}")
                result = results.wait_new(lambda correlation, p: True)
                self.assertIsNotNone(result)
                self.assertEqual(result[0], f"case-{n}")
                body = json.loads(result[1])
                self.assertEqual(body["topic"], self.topic(rest))
                self.assertFalse(body["ok"], body)
                self.assertEqual(body["error"], code, body)
        time.sleep(0.5)
        self.assertEqual(json.loads(s.latest(self.topic(f"rx/{RX2}/source"))), before)

    def ha_config(self, s, component, node, entity, predicate=lambda c: True):
        topic = f"homeassistant/{component}/{node}/{entity}/config"
        m = s.wait(lambda t, p: t == topic and p and predicate(json.loads(p)))
        self.assertIsNotNone(m, f"no {topic}")
        return json.loads(m[1])

    def test_3a_home_assistant_entities(self):
        s = self.sub("#")
        results = self.sub(self.topic("result"))
        node = "corvane_site_" + self.site
        # Per device a connectivity sensor on its state, all tied to the server's status.
        for mac in (TX1, TX2, RX1, RX2):
            with self.subTest(mac=mac):
                sensor = self.ha_config(s, "binary_sensor", f"corvane_{mac}", "online")
                self.assertEqual(sensor["unique_id"], f"corvane_{mac}_online")
                self.assertEqual(sensor["device_class"], "connectivity")
                self.assertEqual(sensor["state_topic"], self.topic(f"device/{mac}/state"))
                self.assertEqual(sensor["availability"][0]["topic"], self.topic("status"))
                self.assertEqual(sensor["device"]["identifiers"], [f"corvane_{mac}"])
        # Per receiver a select of the transmitters' names; its state is the routed transmitter.
        select = self.ha_config(s, "select", f"corvane_{RX1}", "source")
        self.assertEqual(select["unique_id"], f"corvane_{RX1}_source")
        self.assertEqual(select["options"], ["TX-01", "TX-02"])
        self.assertEqual(select["state_topic"], self.topic(f"rx/{RX1}/source"))
        self.assertIsNone(s.wait(lambda t, p: t == f"homeassistant/select/corvane_{TX1}/source/config", seconds=0.2))
        # The state is the label the source message carries: one of the options.
        self.assertEqual(select["value_template"], "{{ value_json.label }}")
        self.assertIsNotNone(s.wait(lambda t, p: t == select["state_topic"]))
        current = json.loads(s.latest(select["state_topic"]))["label"]
        self.assertIn(current, select["options"])
        other = "TX-01" if current == "TX-02" else "TX-02"
        for option in (other, current):
            with self.subTest(option=option):
                publish(select["command_topic"], ha_command(select["command_template"], option))
                result = results.wait_new(lambda t, p: True)
                self.assertTrue(json.loads(result[1])["ok"], result)
                m = s.wait_new(lambda t, p: t == select["state_topic"] and json.loads(p)["label"] == option)
                self.assertIsNotNone(m, f"{RX1} not shown on {option}")
        # Two transmitters of one name: each is offered as tx:N, which routes too.
        publish(self.topic(f"device/{TX2}/name/set"), "TX-01")
        select = self.ha_config(s, "select", f"corvane_{RX1}", "source", lambda c: "TX-01" not in c["options"])
        self.assertEqual(len(select["options"]), 2)
        self.assertTrue(all(o.startswith("tx:") for o in select["options"]), select["options"])
        # The receiver's source is relabelled with the options.
        self.assertIsNotNone(s.wait(lambda t, p: t == select["state_topic"] and json.loads(p)["label"].startswith("tx:")))
        elsewhere = TX1 if json.loads(s.latest(select["state_topic"]))["mac"] == TX2 else TX2
        target = json.loads(s.latest(self.topic(f"device/{elsewhere}/state")))["ref"]
        self.assertIn(target, select["options"])
        publish(select["command_topic"], ha_command(select["command_template"], target))
        self.assertIsNotNone(s.wait_new(lambda t, p: t == select["state_topic"] and json.loads(p)["mac"] == elsewhere
                                        and json.loads(p)["label"] == target))
        publish(self.topic(f"device/{TX2}/name/set"), "TX-02")
        self.ha_config(s, "select", f"corvane_{RX1}", "source", lambda c: c["options"] == ["TX-01", "TX-02"])
        # Per site a scan button and, once there is a preset, a preset select.
        button = self.ha_config(s, "button", node, "scan")
        self.assertEqual(button["availability"][0]["topic"], self.topic("status"))
        publish(button["command_topic"], button["payload_press"])
        self.assertTrue(json.loads(results.wait_new(lambda t, p: json.loads(p)["command"] == "scan")[1])["ok"])
        self.assertEqual(line_command("preset save evening")[-1], "ok 2 TX, 3 RX")
        presets = self.ha_config(s, "select", node, "preset", lambda c: c["options"] == ["evening"])
        publish(presets["command_topic"], ha_command(presets["command_template"], "evening"))
        self.assertIsNotNone(s.wait_new(lambda t, p: t == presets["state_topic"] and p == "evening"))
        self.assertEqual(line_command("preset delete evening"), ["ok"])
        self.assertIsNotNone(s.wait_new(lambda t, p: t == f"homeassistant/select/{node}/preset/config" and p == ""))

    def test_4_last_will_and_clean_stop(self):
        s = self.sub(self.topic("status"))
        self.assertIsNotNone(s.wait(lambda t, p: p == "online"))
        type(self).server.send_signal(signal.SIGKILL)
        type(self).server.wait(5)
        self.assertIsNotNone(s.wait(lambda t, p: p == "offline", seconds=10), "no last will")
        type(self).server = self.start_server()
        self.assertIsNotNone(s.wait_new(lambda t, p: p == "online"))
        type(self).server.send_signal(signal.SIGTERM)
        self.assertEqual(type(self).server.wait(5), 0)
        self.assertIsNotNone(s.wait_new(lambda t, p: p == "offline"), "no offline after SIGTERM")

    def test_5_forgotten_devices_lose_their_entities(self):
        # Only RX1 stays on the network.
        cls = type(self)
        cls.sim.terminate()
        cls.sim.wait(5)
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "1",
                                    "--reboot-ms", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()
        if cls.server.poll() is not None:
            cls.server = self.start_server()
        s = self.sub("#")
        entities = lambda mac: {f"homeassistant/select/corvane_{mac}/source/config",
                                f"homeassistant/binary_sensor/corvane_{mac}/online/config",
                                self.topic(f"device/{mac}/state"), self.topic(f"rx/{mac}/source")}

        def wait_cleared(mac):
            left = entities(mac)
            while left:
                m = s.wait_new(lambda t, p: t in left and p == "", seconds=20)
                self.assertIsNotNone(m, f"still there: {left}")
                left.discard(m[0])

        # Forgotten while the server runs: gone after its next scan.
        self.wait_state(s, RX3)
        subprocess.run([CLI, "--config", self.config, "devices", "forget", RX3], check=True, timeout=10,
                       capture_output=True)
        wait_cleared(RX3)
        # Forgotten while it was stopped: what the earlier run left on the broker goes too.
        cls.server.terminate()
        self.assertEqual(cls.server.wait(5), 0)
        subprocess.run([CLI, "--config", self.config, "devices", "forget", RX2], check=True, timeout=10,
                       capture_output=True)
        cls.server = self.start_server()
        wait_cleared(RX2)
        self.assertIsNotNone(s.wait(lambda t, p: t == self.topic(f"device/{RX1}/state") and p))

    def test_6_home_assistant_discovery_off(self):
        cls = type(self)
        s = self.sub("#")
        self.ha_config(s, "select", f"corvane_{RX1}", "source")
        cls.server.terminate()
        self.assertEqual(cls.server.wait(5), 0)
        with open(cls.config, "a") as f:
            f.write("haDiscovery = off\n")
        cls.server = self.start_server()
        # What the earlier run announced is withdrawn; the fleet's own topics stay.
        left = {f"homeassistant/select/corvane_{RX1}/source/config",
                f"homeassistant/button/corvane_site_{self.site}/scan/config"}
        left |= {f"homeassistant/binary_sensor/corvane_{mac}/online/config" for mac in (TX1, TX2, RX1)}
        while left:
            m = s.wait_new(lambda t, p: t in left and p == "", seconds=20)
            self.assertIsNotNone(m, f"still announced: {left}")
            left.discard(m[0])
        self.assertIsNotNone(self.sub(self.topic(f"rx/{RX1}/source")).wait(lambda t, p: p != ""))
        # Nothing is left on the broker, and a rename (which relabels every select) announces nothing.
        ha = self.sub("homeassistant/#")
        self.assertTrue(line_command("scan")[-1].startswith("ok"))  # commands need the devices seen
        publish(self.topic(f"device/{TX2}/name/set"), "TX-09")
        self.wait_state(s, TX2, lambda d: d["name"] == "TX-09")
        self.assertIsNone(ha.wait_new(lambda t, p: p != "", seconds=1))
        self.log.flush()
        with open(self.log.name) as f:
            self.assertIn("(Home Assistant discovery off)", f.read())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
