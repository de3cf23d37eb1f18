#!/usr/bin/env python3
"""Two sites on one broker: two corvane-servers with different sites, each with its own simulated
fleet (the same MACs in both), seen by one subscriber; a command for one site reaches only its
devices.

The arrangement: the device ports are fixed, so each site needs a network namespace of its own.
The test runs in the private namespace scripts/netns-run gives it (checked: loopback only), which
holds the broker. Each site is a child namespace (an `unshare -n` process that lives as long as
its stdin) linked to this one by a veth pair on a /30 of its own; its server and simulator run in
it through nsenter, both on that namespace's loopback (--local-ip 127.0.0.1, --loopback), so device
traffic never crosses a veth and only the broker connection does. The broker listens on loopback
(for the subscriber) and on this side of each pair. It starts after the servers, which must keep
trying to reach it."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import mqtt_support
from mqtt_support import Subscriber, private_namespace

SERVER, DEVSIM, MOSQUITTO = sys.argv[1], sys.argv[2], sys.argv[3]
KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
BROKER_PORT = 18850
SITES = {"alpha": 1, "beta": 2}  # site: its link's subnet 10.77.N.0/30
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]
# Generated in both fleets: TX 02C0A5100001-2, RX 02C0A5200003-4.
TX2, RX1 = "02C0A5100002", "02C0A5200003"
DISCOVERY_CODE = 254


class Site:
    def __init__(self, name, subnet, directory):
        self.name = name
        here, there = f"10.77.{subnet}.1", f"10.77.{subnet}.2"
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "ip link set lo up && echo ready && exec cat"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.holder.stdout.readline().strip() != "ready":
            raise RuntimeError("cannot make a network namespace")
        ours, theirs = f"cvt{subnet}a", f"cvt{subnet}b"  # the suite's veth names (cvt…)
        for command in (["ip", "link", "add", ours, "type", "veth", "peer", "name", theirs],
                        ["ip", "link", "set", theirs, "netns", str(self.holder.pid)],
                        ["ip", "addr", "add", f"{here}/30", "dev", ours], ["ip", "link", "set", ours, "up"]):
            subprocess.run(command, check=True, timeout=10)
        for command in (["ip", "addr", "add", f"{there}/30", "dev", theirs], ["ip", "link", "set", theirs, "up"]):
            subprocess.run(self.inside(command), check=True, timeout=10)
        self.broker_address = here
        self.dir = os.path.join(directory, name)
        os.mkdir(self.dir)
        self.config = os.path.join(self.dir, "corvane.conf")
        with open(self.config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {self.dir}/modes.xml\n"
                    f"inventoryPath = {self.dir}/inventory.sqlite\nscanInterval = 2\n"
                    f"mqttUrl = mqtt://{here}:{BROKER_PORT}\nsite = {name}\n"
                    # The broker is on another host, for this test anonymous.
                    "mqttAllowAnonymous = yes\n")
        self.requests = os.path.join(self.dir, "requests.jsonl")
        self.sim = subprocess.Popen(self.inside([DEVSIM, "--config", self.config, "--loopback", "--tx", "2", "--rx",
                                                 "2", "--request-log", self.requests]),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.sim.stderr.readline()  # the ready line
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.server = subprocess.Popen(self.inside([SERVER, "--config", self.config] + LOCAL),
                                       stdout=self.log, stderr=self.log)

    def inside(self, command):
        return ["nsenter", "-t", str(self.holder.pid), "-n"] + command

    def device_requests(self):
        """Every request the fleet took that was not discovery."""
        with open(self.requests) as f:
            return [r for r in map(json.loads, f) if r.get("code") != DISCOVERY_CODE]

    def stop(self):
        for p in (self.server, self.sim):
            if p.poll() is None:
                p.terminate()
                p.wait(5)
        self.log.close()
        self.sim.stderr.close()
        self.holder.stdin.close()  # its namespace and veth end go with it
        self.holder.wait(5)
        self.holder.stdout.close()


class TwoSites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Links and listeners are made here: never outside a namespace of the test's own.
        if not private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        cls.sites = {}
        try:
            listeners = [(BROKER_PORT, "127.0.0.1")] + [(BROKER_PORT, f"10.77.{n}.1") for n in SITES.values()]
            for name, subnet in SITES.items():
                cls.sites[name] = Site(name, subnet, cls.dir.name)
            cls.broker = mqtt_support.start_broker(MOSQUITTO, cls.dir.name, listeners)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for site in getattr(cls, "sites", {}).values():
            site.stop()
        if getattr(cls, "broker", None) and cls.broker.poll() is None:
            cls.broker.terminate()
            cls.broker.wait(5)
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def test_one_subscriber_sees_both_sites_and_a_command_reaches_only_its_site(self):
        s = Subscriber(BROKER_PORT, "corvane/#")
        self.addCleanup(s.close)
        for name in SITES:
            with self.subTest(site=name):
                self.assertIsNotNone(s.wait(lambda t, p: t == f"corvane/{name}/status" and p == "online", 20))
                self.assertIsNotNone(s.wait(lambda t, p: t == f"corvane/{name}/device/{RX1}/state" and p))
                self.assertIsNotNone(s.wait(lambda t, p: t == f"corvane/{name}/rx/{RX1}/source" and p))
        sources = {name: json.loads(s.latest(f"corvane/{name}/rx/{RX1}/source")) for name in SITES}
        self.assertEqual({n: src["mac"] for n, src in sources.items()}, {"alpha": "02C0A5100001", "beta": "02C0A5100001"})

        alpha, beta = self.sites["alpha"], self.sites["beta"]
        before = len(alpha.device_requests()), len(beta.device_requests())
        mqtt_support.publish(BROKER_PORT, f"corvane/beta/rx/{RX1}/source/set", '{"value": "TX-02", "id": 1}')
        result = s.wait(lambda t, p: t == "corvane/beta/result" and json.loads(p).get("id") == 1)
        self.assertIsNotNone(result)
        self.assertTrue(json.loads(result[1])["ok"], result)
        self.assertIsNotNone(s.wait_new(lambda t, p: t == f"corvane/beta/rx/{RX1}/source" and
                                        json.loads(p)["mac"] == TX2))

        # Site B's receiver was sent the route; site A's fleet was sent nothing but discovery.
        sent = beta.device_requests()[before[1]:]
        self.assertTrue(any((r.get("device") or "").upper() == RX1 for r in sent), sent)
        time.sleep(0.5)
        self.assertEqual(alpha.device_requests()[before[0]:], [])
        self.assertIsNone(s.wait(lambda t, p: t == "corvane/alpha/result", seconds=0.2))
        self.assertEqual(json.loads(s.latest(f"corvane/alpha/rx/{RX1}/source"))["mac"], "02C0A5100001")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
