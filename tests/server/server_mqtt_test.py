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


def ha_select_state(config, payload, shown):
    """What Home Assistant's MQTT select shows after a message on its state topic, having shown
    `shown`: its value template rendered; "None" (any case) is no option (unknown); an empty text
    or one that is not an option is ignored."""
    template = config.get("value_template")
    if template is None:
        text = payload
    else:
        assert template == "{{ value_json.label or 'None' }}", template
        text = json.loads(payload)["label"] or "None"
    if text.lower() == "none":
        return None
    return text if text in config["options"] else shown


class Bridge(unittest.TestCase):
    site = "alpha"

    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.broker = cls.start_broker()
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
    def start_broker(cls):
        # It keeps what it holds across a restart, as a broker in service does.
        return mqtt_support.start_broker(MOSQUITTO, cls.dir.name, [(BROKER_PORT, "127.0.0.1")], persistence=True)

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
        self.assertIsNotNone(s.wait(lambda t, p: t == select["state_topic"]))
        current = ha_select_state(select, s.latest(select["state_topic"]), None)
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

    def test_3b_retained_commands_never_act(self):
        s = self.sub()
        results = self.sub(self.topic("result"))
        self.assertEqual(line_command("preset save replayed")[-1], "ok 2 TX, 3 RX")
        self.assertEqual(line_command(f"matrix set {TX2} {RX2}")[-1], "ok")
        source = self.topic(f"rx/{RX2}/source")
        self.assertIsNotNone(s.wait(lambda t, p: t == source and p and json.loads(p)["mac"] == TX2))
        name = self.wait_state(s, RX2)["name"]
        commands = [(f"rx/{RX2}/source/set", "TX-01"),
                    (f"rx/{RX2}/source/set".lower(), '{"value": "TX-01", "id": 3}'),
                    (f"device/{RX2}/name/set", "Replayed"),
                    ("preset/recall", "replayed"),
                    ("scan", "scan")]

        def refusals(seconds):
            """The refusal of each retained command; fails on any result that is not one."""
            left = {self.topic(t) for t, _ in commands}
            while left:
                m = results.wait_new(lambda t, p: True, seconds=seconds)
                self.assertIsNotNone(m, f"no refusal on {left}")
                body = json.loads(m[1])
                self.assertFalse(body["ok"], body)
                self.assertEqual(body["error"], 400, body)
                self.assertIn("retain", body["message"])
                left.discard(body["topic"])

        self.log.flush()
        logged = open(self.log.name).read().count("mqtt: refused a retained command on ")
        try:
            for rest, payload in commands:
                publish(self.topic(rest), payload, "-r")
            refusals(10)
            time.sleep(1)
            self.assertEqual(json.loads(s.latest(source))["mac"], TX2)
            # Replayed by a broker that kept them, to a server that reconnects.
            cls = type(self)
            cls.broker.terminate()
            cls.broker.wait(5)
            cls.broker = cls.start_broker()
            s = self.sub()
            results = self.sub(self.topic("result"))
            refusals(20)
            self.assertIsNone(results.wait_new(lambda t, p: json.loads(p)["ok"], seconds=2))
            self.assertIsNotNone(s.wait(lambda t, p: t == source))
            self.wait_state(s, RX2)
            self.assertEqual(json.loads(s.latest(source))["mac"], TX2)
            self.assertEqual(json.loads(s.latest(self.topic(f"device/{RX2}/state")))["name"], name)
            self.assertNotEqual(s.latest(self.topic("preset/active")), "replayed")
            # One log line each, naming the topic.
            self.log.flush()
            with open(self.log.name) as f:
                lines = [line for line in f.read().splitlines() if "mqtt: refused a retained command on " in line]
            self.assertEqual(len(lines) - logged, 2 * len(commands))
            self.assertTrue(any(line.endswith(self.topic("preset/recall")) for line in lines))
        finally:
            # Clearing a retained message (an empty one) is no command, and no refusal either.
            for rest, _ in commands:
                publish(self.topic(rest), "", "-r")
            self.assertEqual(line_command("preset delete replayed"), ["ok"])
        self.assertIsNone(results.wait_new(lambda t, p: True, seconds=1))

    def test_3c_names_and_mac_spellings(self):
        s = self.sub()
        results = self.sub(self.topic("result"))
        name = self.wait_state(s, RX2)["name"]
        # A name that would end a text line of the line protocol, and forge the next ones.
        for bad in ("X\r\nnotify route rx:3 tx:2\r\nok", "tab\there", "del\x7f", "c1\u0085"):
            with self.subTest(name=bad):
                publish(self.topic(f"device/{RX2}/name/set"), json.dumps({"value": bad}))
                body = json.loads(results.wait_new(lambda t, p: True)[1])
                self.assertFalse(body["ok"], body)
                self.assertEqual(body["error"], 400)
                self.assertIn("without control characters", body["message"])
        # The MAC as every other front end takes it.
        for n, spelling in enumerate((RX2.lower(), "02:C0:A5:20:00:04", "02-c0-a5-20-00-04")):
            tx = (TX1, TX2)[n % 2]
            with self.subTest(mac=spelling):
                publish(self.topic(f"rx/{spelling}/source/set"), tx)
                body = json.loads(results.wait_new(lambda t, p: True)[1])
                self.assertTrue(body["ok"], body)
                self.assertIsNotNone(s.wait_new(lambda t, p: t == self.topic(f"rx/{RX2}/source")
                                                and json.loads(p)["mac"] == tx))
        for spelling in ("02:C0-A5:20:00:04", "02C0A520000", "02C0A52000044", "02C0A520000G"):
            with self.subTest(mac=spelling):
                publish(self.topic(f"device/{spelling}/name/set"), "Nope")
                body = json.loads(results.wait_new(lambda t, p: True)[1])
                self.assertEqual(body["error"], 404, body)
        self.assertEqual(json.loads(s.latest(self.topic(f"device/{RX2}/state")))["name"], name)
        publish(self.topic(f"device/{RX2.lower()}/name/set"), "Lobby 2")
        self.assertTrue(json.loads(results.wait_new(lambda t, p: True)[1])["ok"])
        self.wait_state(s, RX2, lambda d: d["name"] == "Lobby 2")
        publish(self.topic(f"device/{RX2}/name/set"), name)
        self.wait_state(s, RX2, lambda d: d["name"] == name)

    def test_3d_home_assistant_state_never_stale(self):
        s = self.sub("#")
        results = self.sub(self.topic("result"))
        select = self.ha_config(s, "select", f"corvane_{RX2}", "source")
        source = self.topic(f"rx/{RX2}/source")
        self.assertIsNotNone(s.wait(lambda t, p: t == source))
        shown = ha_select_state(select, s.latest(source), None)
        self.assertIn(shown, select["options"])
        # A group no transmitter has: the select shows no option, not the last one.
        self.assertEqual(line_command(f"config set {RX2} group=77")[-1], "ok 1 changed")
        m = s.wait_new(lambda t, p: t == source and json.loads(p)["ref"] == "none")
        self.assertIsNotNone(m)
        self.assertIsNone(json.loads(m[1])["label"])
        self.assertIsNone(ha_select_state(select, m[1], shown))
        publish(select["command_topic"], ha_command(select["command_template"], "TX-01"))
        self.assertTrue(json.loads(results.wait_new(lambda t, p: True)[1])["ok"])
        m = s.wait_new(lambda t, p: t == source and json.loads(p)["mac"] == TX1)
        self.assertEqual(ha_select_state(select, m[1], None), "TX-01")
        # A receiver that takes a transmitter's name takes it out of the options, and back.
        rx3 = self.wait_state(s, RX3)["name"]
        for rx_name, options in (("TX-02", ["TX-01", "tx:2"]), (rx3, ["TX-01", "TX-02"])):
            with self.subTest(rx_name=rx_name):
                publish(self.topic(f"device/{RX3}/name/set"), rx_name)
                self.ha_config(s, "select", f"corvane_{RX1}", "source", lambda c: c["options"] == options)
        # The active preset deleted: no option, and the topic no longer names it.
        for name in ("first", "second"):
            self.assertEqual(line_command(f"preset save {name}")[-1], "ok 2 TX, 3 RX")
        presets = self.ha_config(s, "select", f"corvane_site_{self.site}", "preset",
                                 lambda c: c["options"] == ["first", "second"])
        publish(presets["command_topic"], ha_command(presets["command_template"], "first"))
        m = s.wait_new(lambda t, p: t == presets["state_topic"] and p == "first")
        self.assertEqual(ha_select_state(presets, m[1], None), "first")
        self.assertEqual(line_command("preset delete second"), ["ok"])
        self.ha_config(s, "select", f"corvane_site_{self.site}", "preset", lambda c: c["options"] == ["first"])
        self.assertEqual(s.latest(presets["state_topic"]), "first")
        self.assertEqual(line_command("preset delete first"), ["ok"])
        m = s.wait_new(lambda t, p: t == presets["state_topic"])
        self.assertIsNone(ha_select_state(presets, m[1], "first"))

    def test_3e_a_schedule_entry_is_a_switch(self):
        s = self.sub("#")
        results = self.sub(self.topic("result"))
        self.assertEqual(line_command("preset save lights")[-1], "ok 2 TX, 3 RX")
        name = "Hall/doors #1"  # a name that is no topic level
        self.assertTrue(line_command(f'schedule add "{name}" 0 7 * * * preset lights')[-1].startswith("ok next "))
        node = f"corvane_site_{self.site}"
        switch = self.ha_config(s, "switch", node, "schedule_" + name.encode().hex())
        self.assertEqual(switch["name"], "Schedule " + name)
        listed = s.wait(lambda t, p: t == self.topic("schedules") and p and json.loads(p))
        self.assertEqual([(e["name"], e["enabled"]) for e in json.loads(listed[1])], [(name, True)])
        self.assertIsNotNone(s.wait(lambda t, p: t == switch["state_topic"] and p == "ON"))
        # Home Assistant turns it off: the same action as `schedule disable`.
        publish(switch["command_topic"], switch["payload_off"])
        self.assertTrue(json.loads(results.wait_new(lambda t, p: True)[1])["ok"])
        self.assertIsNotNone(s.wait_new(lambda t, p: t == switch["state_topic"] and p == "OFF"))
        self.assertEqual(line_command("schedule list")[0], f'"{name}" off "0 7 * * *" preset lights last ""')
        publish(self.topic("schedule/zz/set"), "ON")
        self.assertEqual(json.loads(results.wait_new(lambda t, p: True)[1])["error"], 404)
        # Deleted: the switch and its state go.
        self.assertEqual(line_command(f'schedule delete "{name}"'), ["ok"])
        config = f"homeassistant/switch/{node}/schedule_{name.encode().hex()}/config"
        self.assertIsNotNone(s.wait_new(lambda t, p: t == config and p == ""))
        self.assertIsNotNone(s.wait_new(lambda t, p: t == self.topic("schedules") and p == "[]"))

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


class BrokerAccess(unittest.TestCase):
    """Which broker the server agrees to take commands from; each case ends before any connection."""

    def test_another_machine_needs_a_login(self):
        if not private_namespace():
            self.skipTest("needs a private network namespace (scripts/test)")
        cases = [  # extra settings, exit code (None: it runs), what its error names
            ("mqttUrl = mqtt://192.0.2.10\n", 1, "mqttAllowAnonymous = yes"),
            ("mqttUrl = mqtts://[2001:db8::1]\n", 1, "mqttUser"),
            ("mqttUrl = mqtt://192.0.2.10\nmqttAllowAnonymous = maybe\n", 1, "mqttAllowAnonymous"),
            ("mqttUrl = mqtt://192.0.2.10\nmqttAllowAnonymous = yes\n", None, ""),
            ("mqttUrl = mqtt://192.0.2.10\nmqttUser = corvane\nmqttPassword = pw\n", None, "unencrypted"),
            ("mqttUrl = mqtt://127.0.0.1:1\n", None, ""),
        ]
        with tempfile.TemporaryDirectory() as d:
            for extra, code, said in cases:
                with self.subTest(settings=extra):
                    config = os.path.join(d, "corvane.conf")
                    with open(config, "w") as f:
                        f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {d}/modes.xml\n"
                                f"inventoryPath = {d}/inventory.sqlite\napiListen = 127.0.0.1:{API_PORT + 2}\n"
                                f"site = gamma\n" + extra)
                    with open(os.path.join(d, "out"), "w+") as out:
                        server = subprocess.Popen([SERVER, "--config", config] + LOCAL, stdout=out, stderr=out)
                        try:
                            if code is None:
                                wait_port(API_PORT + 2, server)
                                server.terminate()
                                self.assertEqual(server.wait(5), 0)
                            else:
                                self.assertEqual(server.wait(10), code)
                        finally:
                            if server.poll() is None:
                                server.kill()
                                server.wait(5)
                        out.seek(0)
                        self.assertIn(said, out.read())


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


def make_certificates(d):
    """A CA, a broker certificate it signed for 127.0.0.1, and a CA that signed nothing here."""
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *curve, "-keyout", f"{ca}.key", "-out", f"{ca}.crt", "-days", "2",
                "-subj", f"/CN=test {ca}", cwd=d)
    openssl("req", *curve, "-keyout", "broker.key", "-out", "broker.csr", "-subj", "/CN=127.0.0.1", cwd=d)
    with open(os.path.join(d, "san.cnf"), "w") as f:
        f.write("subjectAltName = IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "broker.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "broker.crt", "-days", "2", "-extfile", "san.cnf", cwd=d)


def acl_recipe():
    """The broker ACL docs/mqtt.md gives, as the file it shows."""
    docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "mqtt.md")
    with open(docs) as f:
        lines = f.read().splitlines()
    start = lines.index("    # /etc/mosquitto/corvane.acl")
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip() + "\n"


class SecuredBroker(unittest.TestCase):
    """The bridge over TLS (mqtts://, mqttCaFile) to a broker that logs clients in and holds them to
    the ACL docs/mqtt.md gives: the server may do what it does, Home Assistant only what it needs."""
    site = "hall"
    TLS_PORT, PLAIN_PORT, API = 18850, 18851, API_PORT + 1
    LOGIN = {"corvane": "s3rver-pw", "homeassistant": "h4-pw"}

    @classmethod
    def setUpClass(cls):
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        make_certificates(d)
        passwords = os.path.join(d, "passwords")
        for n, (user, password) in enumerate(cls.LOGIN.items()):
            subprocess.run(["mosquitto_passwd", *(["-c"] if n == 0 else []), "-b", passwords, user, password],
                           check=True, capture_output=True, timeout=10)
        with open(os.path.join(d, "corvane.acl"), "w") as f:
            f.write(acl_recipe())
        tls = [f"cafile {d}/ca.crt", f"certfile {d}/broker.crt", f"keyfile {d}/broker.key"]
        cls.broker = mqtt_support.start_broker(
            MOSQUITTO, d, [(cls.TLS_PORT, "127.0.0.1", tls), (cls.PLAIN_PORT, "127.0.0.1")],
            lines=["allow_anonymous false", f"password_file {passwords}", f"acl_file {d}/corvane.acl"])
        cls.config = os.path.join(d, "corvane.conf")
        cls.write_config("ca.crt")
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "1",
                                    "--reboot-ms", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()
        cls.log = open(os.path.join(d, "server.log"), "w+")
        cls.server = cls.start_server()

    @classmethod
    def write_config(cls, ca):
        d = cls.dir.name
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {d}/modes.xml\n"
                    f"inventoryPath = {d}/inventory.sqlite\nscanInterval = 2\napiListen = 127.0.0.1:{cls.API}\n"
                    f"mqttUrl = mqtts://127.0.0.1:{cls.TLS_PORT}\nmqttCaFile = {d}/{ca}\n"
                    f"mqttUser = corvane\nmqttPassword = {cls.LOGIN['corvane']}\nsite = {cls.site}\n")

    @classmethod
    def start_server(cls):
        server = subprocess.Popen([SERVER, "--config", cls.config] + LOCAL, stdout=cls.log, stderr=cls.log)
        wait_port(cls.API, server)
        return server

    @classmethod
    def tearDownClass(cls):
        for p in (getattr(cls, "server", None), getattr(cls, "sim", None), getattr(cls, "broker", None)):
            if p and p.poll() is None:
                p.terminate()
                p.wait(5)
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def login(self, user):
        return ["-u", user, "-P", self.LOGIN[user]]

    def sub(self, user, topic):
        s = Subscriber(self.PLAIN_PORT, topic, extra=self.login(user))
        self.addCleanup(s.close)
        return s

    def publish(self, user, topic, payload, *extra):
        mqtt_support.publish(self.PLAIN_PORT, topic, payload, *self.login(user), *extra)

    def topic(self, rest):
        return f"corvane/{self.site}/{rest}"

    def test_1_home_assistant_sees_and_commands(self):
        # Each filter within what the ACL lets it read.
        ha = self.sub("homeassistant", self.topic("#"))
        discovery = self.sub("homeassistant", "homeassistant/#")
        self.assertIsNotNone(ha.wait(lambda t, p: t == self.topic("status") and p == "online"), "not online over TLS")
        select = discovery.wait(lambda t, p: t == f"homeassistant/select/corvane_{RX1}/source/config" and p)
        self.assertIsNotNone(select)
        self.assertIsNotNone(ha.wait(lambda t, p: t == self.topic(f"device/{RX1}/state")))
        config = json.loads(select[1])
        self.assertIsNotNone(ha.wait(lambda t, p: t == config["state_topic"]))
        current = ha_select_state(config, ha.latest(config["state_topic"]), None)
        self.assertIn(current, config["options"])
        # Elsewhere, then back: each a change the state shows.
        for option in [o for o in config["options"] if o != current] + [current]:
            with self.subTest(option=option):
                self.publish("homeassistant", config["command_topic"], ha_command(config["command_template"], option))
                m = ha.wait_new(lambda t, p: t == self.topic("result"))
                self.assertTrue(json.loads(m[1])["ok"], m)
                m = ha.wait_new(lambda t, p: t == config["state_topic"] and json.loads(p)["label"] == option)
                self.assertIsNotNone(m)

    def test_2_home_assistant_cannot_forge(self):
        server_view = self.sub("corvane", self.topic("#"))
        discovery = self.sub("homeassistant", "homeassistant/#")
        self.assertIsNotNone(server_view.wait(lambda t, p: t == self.topic("status") and p == "online"))
        self.assertIsNotNone(discovery.wait(lambda t, p: t.endswith("/config")))
        forged = [(self.topic("status"), "offline"),
                  (self.topic(f"device/{RX1}/state"), '{"online": false}'),
                  (self.topic(f"rx/{RX1}/source"), '{"label": "forged"}'),
                  (self.topic("result"), '{"ok": true}'),
                  (f"homeassistant/select/corvane_{RX1}/source/config", '{"options": ["forged"]}')]
        for topic, payload in forged:
            self.publish("homeassistant", topic, payload, "-r")
        self.assertIsNone(server_view.wait_new(lambda t, p: (t, p) in forged, seconds=1.5))
        self.assertIsNone(discovery.wait_new(lambda t, p: (t, p) in forged, seconds=0.5))
        # Nor may anyone without a login read or act.
        anonymous = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.PLAIN_PORT),
                                    "-t", self.topic("#"), "-C", "1", "-W", "3"],
                                   capture_output=True, text=True, timeout=10)
        self.assertNotEqual(anonymous.returncode, 0)
        self.assertEqual(anonymous.stdout, "")

    def test_3_broker_certificate_checked(self):
        cls = type(self)
        ha = self.sub("homeassistant", self.topic("status"))
        self.assertIsNotNone(ha.wait(lambda t, p: p == "online"))
        cls.server.terminate()
        self.assertEqual(cls.server.wait(5), 0)
        self.assertIsNotNone(ha.wait_new(lambda t, p: p == "offline"))
        # A CA that did not sign the broker's certificate: no connection.
        cls.write_config("other-ca.crt")
        try:
            cls.server = cls.start_server()
            self.assertIsNone(ha.wait_new(lambda t, p: p == "online", seconds=4))
            self.assertIsNone(cls.server.poll())
        finally:
            cls.server.terminate()
            cls.server.wait(5)
            cls.write_config("ca.crt")
            cls.server = cls.start_server()
        self.assertIsNotNone(ha.wait_new(lambda t, p: p == "online"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
