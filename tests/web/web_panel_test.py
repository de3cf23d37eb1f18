#!/usr/bin/env python3
"""The web panel in headless Chromium against corvane-server and the simulator: routing by click and
keyboard, live updates between pages and from the other front ends, roles, locks, reconnecting.
Runs only in a private network namespace (scripts/netns-run). Exits 77 (skipped) when selenium,
Chromium or the server's web panel is missing."""
import http.cookiejar
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVER, DEVSIM, CLI, WEB_ROOT = sys.argv[1:5]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
sys.argv[1:] = [SERVER, DEVSIM]
import server_protocol_test as base  # noqa: E402
from server_support import end_processes, wait_port  # noqa: E402
import headless_chromium  # noqa: E402

API_PORT, WEB_PORT = 6143, 6180
ORIGIN = f"http://127.0.0.1:{WEB_PORT}"
USERS = {"ann": "operator", "vic": "viewer", "ada": "admin"}
PASSWORD = "correct horse"


def missing():
    """Why this test cannot run here, or None."""
    why = headless_chromium.missing()
    if why:
        return why
    shown = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=30)
    if "webListen" not in shown.stdout + shown.stderr:
        return "corvane-server has no web panel yet (no webListen setting in --help)"
    return None


class Api:
    """A program's session on the web API (a cookie, the page's Origin)."""

    def __init__(self, user):
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.call("POST", "/login", {"user": user, "password": PASSWORD})

    def call(self, method, path, body=None):
        request = urllib.request.Request(f"{ORIGIN}/api/v1{path}", method=method,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Origin": ORIGIN, "Content-Type": "application/json"})
        try:
            with self.opener.open(request, timeout=15) as answer:
                return answer.status, json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")


class WebPanel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not base.private_namespace():
            raise unittest.SkipTest("needs a private network namespace (scripts/test)")
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.config = os.path.join(d, "corvane.conf")
        cls.requests = os.path.join(d, "requests.jsonl")
        with open(cls.config, "w") as f:
            f.write(f"cipherKey = {base.KEY}\ncipherIv = {base.IV}\nmodeStorePath = {d}/modes.xml\n"
                    f"inventoryPath = {d}/inventory.sqlite\nscanInterval = 2\napiListen = 127.0.0.1:{API_PORT}\n"
                    f"localSocket = {d}/corvane/server.sock\nwebListen = 127.0.0.1:{WEB_PORT}\nwebRoot = {WEB_ROOT}\n")
        for user, role in USERS.items():
            added = subprocess.run([SERVER, "--config", cls.config, "user", "add", user, "--role", role],
                                   input=PASSWORD + "\n", capture_output=True, text=True, timeout=30)
            assert added.returncode == 0, added.stderr
        cls.sim = subprocess.Popen([DEVSIM, "--config", cls.config, "--loopback", "--tx", "2", "--rx", "3",
                                    "--reboot-ms", "0", "--request-log", cls.requests],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.sim.stderr.readline()  # the ready line
        cls.log = open(os.path.join(d, "server.log"), "w+")
        cls.start_server()
        cls.driver = headless_chromium.start(f"{d}/chromium")
        cls.driver.set_script_timeout(15)

    @classmethod
    def start_server(cls):
        cls.server = subprocess.Popen([SERVER, "--config", cls.config] + base.LOCAL, stdout=cls.log, stderr=cls.log)
        wait_port(API_PORT, cls.server)
        wait_port(WEB_PORT, cls.server)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "driver", None):
            cls.driver.quit()
        end_processes(getattr(cls, "server", None), getattr(cls, "sim", None))
        if hasattr(cls, "dir"):
            cls.dir.cleanup()

    def setUp(self):
        self.line = base.Client(API_PORT)
        self.addCleanup(self.line.close)
        refs = self.wait_fleet()
        self.tx1, self.tx2 = refs["TX-01"], refs["TX-02"]
        self.rx1, self.rx2, self.rx3 = refs["RX-01"], refs["RX-02"], refs["RX-03"]
        self.assertEqual(self.line.cmd(f"matrix set {self.tx1} {self.rx1} {self.rx2} {self.rx3}"), ["ok"])

    def wait_fleet(self):
        """Name -> ref; each ref's MAC and group id kept aside."""
        deadline = time.time() + 15
        while time.time() < deadline:
            lines = self.line.cmd("device list")
            if lines[-1] == "ok 5 devices":
                words = [line.split() for line in lines[:-1]]
                self.macs = {w[0]: w[1] for w in words}
                self.groups = {w[0]: next(x[6:] for x in w if x.startswith("group=")) for w in words}
                return {line.split('"')[1]: line.split()[0] for line in lines[:-1]}
            time.sleep(0.2)
        self.fail("the background scan did not find the fleet")

    # -- the page --------------------------------------------------------------------------------

    def until(self, condition, what, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"waited {seconds} s for {what}; page: {self.js('return document.body.innerText')[:600]!r}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]); return !!e && e.offsetParent !== null;",
                       element_id)

    def open_page(self, user):
        """A fresh page's matrix, logged in as user (logging the page's current user out first)."""
        self.driver.get(ORIGIN + "/")  # a load, not a move to a fragment of the page already there
        self.js("location.hash = '#matrix'")
        self.until(lambda: self.shown("login-user") or self.shown("view-matrix"), "the login form or the matrix")
        if self.shown("view-matrix") and not self.js("return document.getElementById('who').textContent")\
                .startswith(user + " "):
            self.js("document.getElementById('logout').click()")
            self.until(lambda: self.shown("login-user"), "the login form")
        if self.shown("login-user"):
            self.log_in(user, PASSWORD)
        self.until(lambda: self.js("return document.getElementById('connection').textContent") == "live",
                   "the live connection")
        self.until(lambda: self.cell(self.rx1, self.tx1), "the grid")

    def log_in(self, user, password):
        from selenium.webdriver.common.by import By
        for field, text in (("login-user", user), ("login-password", password)):
            box = self.driver.find_element(By.ID, field)
            box.clear()
            box.send_keys(text)
        self.driver.find_element(By.ID, "login-submit").click()

    def cell(self, rx, tx):
        return self.js("""
            const head = document.querySelector(`[role=columnheader][data-tx="${arguments[1]}"]`);
            const row = document.querySelector(`[role=row][data-rx="${arguments[0]}"]`);
            return head && row && row.querySelector(
                `[role=gridcell][aria-colindex="${head.getAttribute('aria-colindex')}"]`);""", rx, tx)

    def routed(self, rx, tx):
        """The page shows rx taking tx (and no other transmitter)."""
        return self.js("""
            const row = document.querySelector(`[role=row][data-rx="${arguments[0]}"]`);
            if (!row) return false;
            const on = [...row.querySelectorAll('[role=gridcell][aria-selected=true]')];
            const head = document.querySelector(`[role=columnheader][data-tx="${arguments[1]}"]`);
            return on.length === 1 && on[0].getAttribute('aria-colindex') === head.getAttribute('aria-colindex');""",
                       rx, tx)

    def wait_routed(self, rx, tx):
        self.until(lambda: self.routed(rx, tx), f"{rx} shown taking {tx}")

    def row_badges(self, rx):
        return self.js("""return [...document.querySelectorAll(`[role=row][data-rx="${arguments[0]}"] .badge`)]
                          .map(b => b.textContent);""", rx)

    # -- the devices ------------------------------------------------------------------------------

    def source_of(self, rx):
        for line in self.line.cmd(f"matrix get {rx}")[:-1]:
            words = line.split()
            if words[0] == rx:
                return words[1]
        return None

    def mac_of(self, ref):
        return self.macs[ref]

    def group_writes(self, mac):
        with open(self.requests) as f:
            return sum(1 for r in map(json.loads, f) if r.get("device") == mac and r.get("code") == 80)

    # -- the cases --------------------------------------------------------------------------------

    def test_a_wrong_password_is_refused_then_the_login_shows_the_matrix(self):
        self.driver.get(ORIGIN + "/")
        self.until(lambda: self.shown("login-user") or self.shown("logout"), "the login form or the page")
        if self.shown("logout"):
            self.js("document.getElementById('logout').click()")
        self.until(lambda: self.shown("login-user"), "the login form")
        self.log_in("ann", "wrong")
        self.until(lambda: self.js("return document.getElementById('login-status').textContent")
                   == "wrong user or password", "the refusal")
        self.open_page("ann")
        self.assertEqual(self.js("return document.getElementById('who').textContent"), "ann (operator)")
        self.wait_routed(self.rx1, self.tx1)

    def test_clicking_a_cell_routes_and_every_open_page_shows_it(self):
        self.open_page("ann")
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.open_page("ann")
        second = self.driver.current_window_handle
        try:
            self.driver.switch_to.window(first)
            mac = self.mac_of(self.rx1)
            writes = self.group_writes(mac)
            self.cell(self.rx1, self.tx2).click()
            self.wait_routed(self.rx1, self.tx2)
            self.until(lambda: self.source_of(self.rx1) == self.tx2, "the server's route")
            self.assertGreater(self.group_writes(mac), writes, "no set-group request reached the receiver")
            self.driver.switch_to.window(second)
            self.wait_routed(self.rx1, self.tx2)
        finally:
            self.driver.switch_to.window(second)
            self.driver.close()
            self.driver.switch_to.window(first)

    def test_routes_by_the_cli_and_the_line_protocol_appear_on_the_page(self):
        self.open_page("ann")
        self.assertEqual(self.line.cmd(f"matrix set {self.tx2} {self.rx3}"), ["ok"])
        self.wait_routed(self.rx3, self.tx2)
        done = subprocess.run([CLI, "--config", self.config] + base.LOCAL +
                              ["set", self.mac_of(self.rx2), "--group", self.groups[self.tx2]],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.wait_routed(self.rx2, self.tx2)

    def test_the_grid_s_roles_and_keyboard(self):
        self.open_page("ann")
        columns = self.js("return [...document.querySelectorAll('[role=grid] [role=columnheader][data-tx]')]"
                          ".map(h => h.textContent)")
        self.assertEqual(columns, ["TX-01", "TX-02"])
        rows = self.js("return [...document.querySelectorAll('[role=grid] [role=rowheader] .name')]"
                       ".map(h => h.textContent)")
        self.assertEqual(rows, ["RX-01", "RX-02", "RX-03"])
        self.assertEqual(self.js("return document.querySelectorAll('[role=grid] [role=row] [role=gridcell]').length"), 6)
        for rx in (self.rx1, self.rx2, self.rx3):
            self.assertTrue(self.routed(rx, self.tx1), rx)
        self.assertEqual(self.js("return document.querySelectorAll('[role=gridcell][tabindex=\"0\"]').length"), 1)

        from selenium.webdriver.common.keys import Keys
        self.js("document.querySelector('[role=gridcell][tabindex=\"0\"]').focus()")
        where = "const a = document.activeElement; return [a.closest('[role=row]').dataset.rx, " \
                "a.getAttribute('aria-colindex'), a.tabIndex];"
        self.assertEqual(self.js(where), [self.rx1, "2", 0])
        self.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_DOWN)
        self.assertEqual(self.js(where), [self.rx2, "3", 0])
        self.assertEqual(self.js("return document.querySelectorAll('[role=gridcell][tabindex=\"0\"]').length"), 1)
        self.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)  # at the edge: stays
        self.assertEqual(self.js(where), [self.rx2, "3", 0])
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_routed(self.rx2, self.tx2)
        self.until(lambda: self.source_of(self.rx2) == self.tx2, "the server's route")

    def test_take_mode_sends_the_staged_routes_together_and_several_receivers_take_one_source(self):
        self.assertEqual(self.line.cmd(f"matrix set {self.tx2} {self.rx2}"), ["ok"])
        self.open_page("ann")
        self.wait_routed(self.rx2, self.tx2)
        self.js("document.getElementById('take-mode').click()")
        writes = {rx: self.group_writes(self.mac_of(rx)) for rx in (self.rx1, self.rx2)}
        self.cell(self.rx1, self.tx2).click()
        self.cell(self.rx2, self.tx1).click()
        staged = "return [...document.querySelectorAll('[role=gridcell].staged')].map(c => c.getAttribute('aria-label'))"
        self.assertEqual(sorted(self.js(staged)), ["TX-01 to RX-02, staged", "TX-02 to RX-01, staged"])
        self.assertEqual(self.js("return document.getElementById('take').textContent"), "Take (2)")
        # Staged only: nothing reached a device yet.
        self.assertEqual((self.source_of(self.rx1), self.source_of(self.rx2)), (self.tx1, self.tx2))
        self.assertEqual({rx: self.group_writes(self.mac_of(rx)) for rx in writes}, writes)
        self.js("document.getElementById('take').click()")
        self.wait_routed(self.rx1, self.tx2)
        self.wait_routed(self.rx2, self.tx1)
        self.until(lambda: (self.source_of(self.rx1), self.source_of(self.rx2)) == (self.tx2, self.tx1),
                   "the server's routes")
        self.assertEqual(self.js(staged), [])

        self.js("document.getElementById('take-mode').click()")
        for rx in (self.rx1, self.rx3):
            self.js("document.querySelector(`[role=row][data-rx='${arguments[0]}'] input.pick`).click()", rx)
        self.js("const s = document.getElementById('selection-tx'); s.value = arguments[0];"
                "s.dispatchEvent(new Event('change')); document.getElementById('route-selected').click()", self.tx2)
        self.wait_routed(self.rx3, self.tx2)
        self.until(lambda: self.source_of(self.rx3) == self.tx2, "the server's route")
        self.assertEqual(self.source_of(self.rx1), self.tx2)

    def test_a_name_that_looks_like_markup_is_shown_as_text(self):
        self.open_page("ann")
        name = '<img src=x id=inj><i>Hall</i>'
        self.assertEqual(self.line.cmd(f'name set {self.rx3} "{name}"'), ["ok"])
        self.addCleanup(lambda: self.line.cmd(f'name set {self.rx3} "RX-03"'))
        self.until(lambda: self.js("return document.querySelector(`[role=row][data-rx='${arguments[0]}'] "
                                   "[role=rowheader] .name`).textContent", self.rx3) == name, "the new name")
        self.js("location.hash = '#devices'")
        self.until(lambda: self.shown("device-table"), "the devices")
        self.assertIn(name, self.js("return document.getElementById('device-table').textContent"))
        self.assertEqual(self.js("return document.querySelectorAll('#inj, #app i').length"), 0)

    def test_an_admin_changes_a_setting_and_a_refusal_shows_beside_its_field(self):
        self.open_page("ada")
        self.js("location.hash = arguments[0]", "#device/" + self.rx3)
        self.until(lambda: self.shown("setting-osd"), "the receiver's settings")
        status = "return document.querySelector('#view-device .status').textContent"
        apply = ("const i = document.getElementById('setting-osd'); i.value = arguments[0];"
                 "document.querySelector('#settings-form button[type=submit]').click()")
        self.js(apply, "sideways")
        self.until(lambda: self.js("return document.getElementById('setting-osd-refusal').textContent"),
                   "the refusal beside osd")
        self.assertTrue(self.js(status).startswith("Settings refused: "), self.js(status))
        self.js(apply, "off")
        self.until(lambda: self.js(status) == "1 setting(s) changed.", "the change")
        self.assertEqual(self.line.cmd(f"config get {self.rx3} osd")[0].split(" ", 1)[1], "off")
        self.assertEqual(self.js("return document.getElementById('setting-osd-refusal').textContent"), "")

    def test_every_control_of_every_view_has_an_accessible_name(self):
        self.open_page("ada")
        unnamed = """return [...document.querySelectorAll('button, input, select')].filter(e =>
            !e.getAttribute('aria-label') && !(e.labels && e.labels.length) &&
            !(e.tagName === 'BUTTON' && e.textContent.trim())).map(e => e.id || e.outerHTML.slice(0, 80));"""
        for view in ("#matrix", "#simple", "#presets", "#devices", "#events", "#device/" + self.rx2):
            with self.subTest(view=view):
                self.js("location.hash = arguments[0]", view)
                self.until(lambda: self.shown("view-" + view[1:].split("/")[0]), view)
                if view.startswith("#device/"):
                    self.until(lambda: self.shown("setting-osd") and self.shown("reset-confirm"), "the device page")
                self.assertEqual(self.js(unnamed), [])

    def test_a_preset_saved_on_the_page_is_recalled_after_its_preview(self):
        self.open_page("ada")
        self.js("location.hash = '#presets'")
        self.until(lambda: self.shown("preset-name"), "the presets")
        self.js("document.getElementById('preset-name').value = 'all on one';"
                "document.querySelector('#preset-save button[type=submit]').click()")
        self.until(lambda: "all on one" in self.js("return document.getElementById('preset-list').textContent"),
                   "the saved preset")
        self.assertIn('"all on one"', " ".join(self.line.cmd("preset list")))
        self.assertEqual(self.line.cmd(f"matrix set {self.tx2} {self.rx1}"), ["ok"])
        self.js("document.querySelector('#preset-list button[aria-label=\"Recall preset all on one\"]').click()")
        self.until(lambda: self.shown("recall-confirm"), "the recall preview")
        preview = self.js("return document.getElementById('preset-preview').textContent")
        self.assertIn("RX-01", preview)
        self.assertIn("1 receiver(s) will change", preview)
        self.assertEqual(self.source_of(self.rx1), self.tx2)  # the preview sends nothing
        self.js("document.getElementById('recall-confirm').click()")
        self.wait_routed(self.rx1, self.tx1)
        self.until(lambda: self.source_of(self.rx1) == self.tx1, "the recalled route")

    def test_a_locked_receiver_refuses_the_page_and_shows_why(self):
        self.open_page("ann")
        self.assertEqual(self.line.cmd(f"lock set {self.rx2}"), ["ok"])
        self.addCleanup(lambda: self.line.cmd(f"lock clear {self.rx2}"))
        self.until(lambda: "locked" in self.row_badges(self.rx2), "the lock on the page")
        mac = self.mac_of(self.rx2)
        writes = self.group_writes(mac)
        self.cell(self.rx2, self.tx2).click()
        self.until(lambda: "failed" in self.row_badges(self.rx2), "the refusal on the page")
        status = self.js("return document.querySelector('#view-matrix .status').textContent")
        self.assertIn("locked", status)
        self.assertTrue(self.routed(self.rx2, self.tx1))
        self.assertEqual(self.source_of(self.rx2), self.tx1)
        self.assertEqual(self.group_writes(mac), writes)
        self.assertEqual(self.line.cmd(f"lock clear {self.rx2}"), ["ok"])
        self.until(lambda: "locked" not in self.row_badges(self.rx2), "the lifted lock on the page")

    def test_a_viewer_sees_no_routing_controls_and_the_api_refuses(self):
        self.open_page("vic")
        self.assertEqual(self.js("return document.getElementById('who').textContent"), "vic (viewer)")
        for control in ("take-mode", "route-selected", "take"):
            self.assertFalse(self.shown(control), control)
        self.assertEqual(self.js("return document.querySelectorAll('#matrix input, #matrix button').length"), 0)
        writes = self.group_writes(self.mac_of(self.rx1))
        self.cell(self.rx1, self.tx2).click()
        self.js("location.hash = '#simple'")
        self.until(lambda: self.shown("simple-list"), "the simple view")
        self.assertEqual(self.js("return document.querySelectorAll('#simple-list select').length"), 0)
        self.assertEqual(self.js("return document.querySelectorAll('#simple-list output').length"), 3)
        status, answer = Api("vic").call("POST", "/routes", {"tx": self.tx2, "rx": [self.rx1]})
        self.assertEqual(status, 403, answer)
        self.assertEqual(answer["error"]["code"], 403)
        self.assertEqual(self.source_of(self.rx1), self.tx1)
        self.assertEqual(self.group_writes(self.mac_of(self.rx1)), writes)

    def test_the_page_reconnects_and_reads_the_state_again_after_a_restart(self):
        self.open_page("ann")
        cls = type(self)
        self.line.close()
        cls.server.terminate()
        cls.server.wait(5)
        self.until(lambda: self.js("return document.getElementById('connection').textContent") == "stale",
                   "the stale mark")
        # Changed while nobody listened: the CLI reaches the devices itself.
        done = subprocess.run([CLI, "--config", self.config] + base.LOCAL +
                              ["set", self.mac_of(self.rx3), "--group", self.groups[self.tx2]],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        cls.start_server()
        # The session outlives the restart: back without a login.
        self.until(lambda: self.js("return document.getElementById('connection').textContent") == "live",
                   "the page back", 20)
        self.assertFalse(self.shown("login-user"))
        self.until(lambda: self.routed(self.rx3, self.tx2), "the route made while the server was down", 20)


if __name__ == "__main__":
    why = missing()
    if why:
        print(f"SKIPPED: {why}")
        sys.exit(77)
    sys.exit(0 if unittest.main(argv=[sys.argv[0], "-v"], exit=False).result.wasSuccessful() else 1)
