#!/usr/bin/env python3
"""The CLI while corvane-server holds the device ports: its device commands go through the server's
local socket. Runs only in a private network namespace (scripts/netns-run)."""
import json
import os
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SERVER, DEVSIM, CLI = sys.argv[1], sys.argv[2], sys.argv[3]
sys.argv[1:] = [SERVER, DEVSIM]
import server_protocol_test as base  # noqa: E402  (its fixture reads the two programs from sys.argv)

RX1, RX2 = "02C0A5200003", "02C0A5200004"
RX2_IP, TX1_IP = "127.0.0.13", "127.0.0.10"


class LocalSocketFixture(base.ServerFixture):
    @classmethod
    def sim_arguments(cls):
        return ["--tx", "2", "--rx", "3", "--reboot-ms", "0"]

    @classmethod
    def setUpClass(cls):
        if "run_dir" not in cls.__dict__:
            cls.run_dir = tempfile.TemporaryDirectory()
        cls.folder = os.path.join(cls.run_dir.name, "corvane")
        cls.path = os.path.join(cls.folder, "server.sock")
        cls.extra_config = f"localSocket = {cls.path}\n"
        super().setUpClass()
        # Opened just after the TCP port; a socket file alone may be the one left behind.
        deadline = time.time() + 10
        while f"local socket {cls.path}" not in cls.log_text(cls):
            if time.time() > deadline:
                raise RuntimeError("no local socket: " + cls.log_text(cls))
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.run_dir.cleanup()

    def cli(self, *args):
        return subprocess.run([CLI, "--config", self.config] + base.LOCAL + list(args), capture_output=True,
                              text=True, timeout=60)

    def setUp(self):
        self.session = self.client()
        self.wait_devices(self.session)

    def device_setting(self, mac, key):
        """What the device itself holds now, read by the server."""
        return self.session.cmd(f"config get {mac} {key}")[0].split(" ", 1)[1]


class ThroughServer(LocalSocketFixture):
    port = 6131

    def test_route_and_rename_act_on_the_devices_with_the_cli_s_own_output(self):
        self.assertEqual(self.session.cmd("notify on"), ["ok"])
        done = self.cli("set", RX1, "--group", "2", "--name", "Hall A")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f'ok      IptvRxSetDeviceName {RX1} "Hall A"\nok      IptvRxSetGroupId {RX1} 2\n')
        self.assertEqual(self.device_setting(RX1, "group"), "2")
        self.assertEqual(self.device_setting(RX1, "name"), '"Hall A"')
        # The server heard of it: its sessions are told, as of any change it makes.
        self.assertTrue(self.session.wait_notice(lambda n: isinstance(n, str) and n.startswith("notify name")
                                                 and '"Hall A"' in n), self.session.notices)

    def test_settings_and_show_by_address(self):
        done = self.cli("rx", RX2_IP, "set", "osd=off")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "ok      1 setting changed\n")
        self.assertEqual(self.device_setting(RX2, "osd"), "off")
        shown = self.cli("--json", "rx", RX2_IP, "show")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        settings = json.loads(shown.stdout)
        self.assertEqual((settings["mac"], settings["osd"], settings["failed"]), (RX2, "off", []))

    def test_scan_prints_the_tables(self):
        done = self.cli("--json", "scan", "--kind", "rx")
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual(result["tx"], [])
        self.assertEqual([d["mac"] for d in result["rx"]], [RX1, RX2, "02C0A5200005"])
        text = self.cli("scan")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertTrue(text.stdout.startswith("TX devices: 2\n"), text.stdout)
        self.assertIn("RX devices: 3\n", text.stdout)

    def test_what_the_server_cannot_do_names_the_service_and_sends_nothing(self):
        cases = [
            (["tx", RX2_IP, "show"], "is a receiver (02C0A5200004), not a transmitter"),
            (["set", RX1, "--device-id", "9"], "`corvane set --device-id` cannot run while corvane-server holds"),
            (["net", RX1, "--ip", "127.0.0.99"], "`corvane net` cannot run while corvane-server holds"),
            (["tx", TX1_IP, "factory-reset"], "`corvane tx IP factory-reset` cannot run while corvane-server"),
            (["rx", "127.0.0.99", "show"], "no answer from rx 127.0.0.99 (corvane-server's last scan did not see"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.cli(*args)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stderr)
                self.assertNotIn("in use by another program", done.stderr)
        self.assertEqual(self.device_setting(RX1, "ip"), "127.0.0.12")

    def test_schedules_go_through_the_server_and_without_one_the_cli_says_where_they_live(self):
        self.assertEqual(self.session.cmd("preset save all")[-1], "ok 2 TX, 3 RX")
        added = self.cli("schedule", "add", "weekdays", "30 8 * * mon-fri", "preset", "all")
        self.assertEqual(added.returncode, 0, added.stderr)
        self.assertTrue(added.stdout.startswith("added weekdays; next run "), added.stdout)
        cases = [
            (["schedule", "add", "x", "61 8 * * *", "preset", "all"], 2, 'minute: "61" is outside 0-59'),
            (["schedule", "add", "x", "sunset", "-30min", "preset", "all"], 2, "sunset needs the site"),
            (["schedule", "add", "x", "30 8 * * *", "preset", "none-such"], 1, 'no preset named "none-such"'),
            (["schedule", "rename", "weekdays"], 2, "is not list, next, add, delete, enable or disable"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = self.cli(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
        listed = self.cli("schedule", "list")
        self.assertEqual(listed.stdout, "weekdays  on   30 8 * * mon-fri  preset all  last: \n", listed.stderr)
        upcoming = json.loads(self.cli("--json", "schedule", "next").stdout)
        self.assertEqual([e["name"] for e in upcoming["next"]], ["weekdays"])
        self.assertTrue(upcoming["next"][0]["utc"].endswith("Z"), upcoming)
        self.assertEqual(self.cli("schedule", "disable", "weekdays").stdout, "disabled weekdays\n")
        self.assertEqual(self.cli("schedule", "delete", "weekdays").stdout, "deleted weekdays\n")

        alone = os.path.join(self.run_dir.name, "alone.conf")
        with open(alone, "w") as f:
            f.write(f"cipherKey = {base.KEY}\ncipherIv = {base.IV}\nlocalSocket = {self.run_dir.name}/none.sock\n")
        done = subprocess.run([CLI, "--config", alone] + base.LOCAL + ["schedule", "list"], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("schedules live in corvane-server", done.stderr)

    def test_the_socket_is_owner_only(self):
        self.assertTrue(stat.S_ISSOCK(os.stat(self.path).st_mode))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)

    def test_another_user_is_refused_by_its_user_id(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to connect as another user")
        # Opened up for this test alone, so that only the peer check stands in the way.
        os.chmod(self.run_dir.name, 0o711)
        os.chmod(self.folder, 0o711)
        os.chmod(self.path, 0o666)
        try:
            probe = ("import socket; s = socket.socket(socket.AF_UNIX); s.connect(%r);"
                     "print(s.makefile('rb').readline().decode().strip())" % self.path)
            done = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                   sys.executable, "-c", probe], capture_output=True, text=True, timeout=10)
        finally:
            os.chmod(self.path, 0o600)
            os.chmod(self.folder, 0o700)
            os.chmod(self.run_dir.name, 0o700)
        self.assertEqual(done.stdout.strip(), "error 403 uid 65534 may not use this server's local socket",
                         done.stderr)
        self.assertIn("local socket: uid 65534 refused", self.log_text())


class LeftBehind(LocalSocketFixture):
    """A socket file of a server that died (nobody listens) is replaced, and removed at exit."""
    port = 6132

    @classmethod
    def setUpClass(cls):
        cls.run_dir = tempfile.TemporaryDirectory()
        os.mkdir(os.path.join(cls.run_dir.name, "corvane"), 0o700)
        dead = socket.socket(socket.AF_UNIX)
        dead.bind(os.path.join(cls.run_dir.name, "corvane", "server.sock"))
        dead.close()
        super().setUpClass()

    def test_the_socket_left_behind_is_replaced_then_removed_at_exit(self):
        self.assertEqual(self.cli("rx", RX2_IP, "reboot").stdout, f"rebooting rx {RX2_IP}\n")
        self.server.terminate()
        self.server.wait(5)
        self.assertFalse(os.path.exists(self.path))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
