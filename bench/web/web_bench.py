#!/usr/bin/env python3
"""The web panel against the line protocol doing the same work, on a simulated fleet: page load to a
usable matrix, a cell click to the set-group request on the wire, a route to every open page, and the
server's memory per open page. Prints medians (and worsts) with the line protocol's figure and the
goal beside each.

    scripts/netns-run /usr/bin/python3 bench/web/web_bench.py build/bin web [--tx 256 --rx 2048 --pages 50]

Runs only in a private network namespace (the simulator and the server use loopback and the fixed
device ports). Exits 77 when selenium, Chromium or the namespace is missing."""
import argparse
import datetime
import json
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
import headless_chromium  # noqa: E402

KEY, IV = "5f0c2a97e3b8d1466a2e9c0b7d4f1835", "9b1d3f5a7c2e4068"
LOCAL = ["--local-ip", "127.0.0.1", "--mask", "255.0.0.0"]
API_PORT, WEB_PORT = 6243, 6280
ORIGIN = f"http://127.0.0.1:{WEB_PORT}"
USER, PASSWORD = "bench", "correct horse battery"
GROUP_WRITE = 80  # the receiver's set-group request code

# Runs before the page's own scripts: the time from navigation start until the grid has its cells
# and the live feed has delivered the state (a click then routes).
READY_PROBE = """
(() => {
  const ready = () => document.querySelector('#matrix [role=gridcell]') &&
      (document.getElementById('connection') || {}).textContent === 'live';
  const watch = new MutationObserver(() => {
    if (window.__benchReady === undefined && ready()) { window.__benchReady = performance.now(); watch.disconnect(); }
  });
  document.addEventListener('DOMContentLoaded', () =>
      ready() ? (window.__benchReady = performance.now())
              : watch.observe(document.documentElement,
                              { subtree: true, childList: true, characterData: true, attributes: true }));
  document.addEventListener('click', () => { window.__benchClick = Date.now(); }, true);
  // When the page's script is handed a message, before its own listener runs: delivery against drawing.
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => {
        if (window.__benchDelivered === null) window.__benchDelivered = Date.now();
      });
    }
  };
})();
"""

# Whether the page shows rx (arguments[0]) taking tx (arguments[1]): its cell is selected.
SHOWN = """
const shown = ([rx, tx]) => {
  const head = document.querySelector(`[role=columnheader][data-tx="${tx}"]`);
  const row = document.querySelector(`[role=row][data-rx="${rx}"]`);
  const cell = head && row &&
      row.querySelector(`[role=gridcell][aria-colindex="${head.getAttribute('aria-colindex')}"]`);
  return !!cell && cell.getAttribute('aria-selected') === 'true';
};
"""

# Marks, by the wall clock, when the page comes to show the route; answers whether it already does.
ROUTE_PROBE = SHOWN + """
const args = [...arguments];
window.__benchSeen = null;
window.__benchDelivered = null;
if (window.__benchWatch) window.__benchWatch.disconnect();
window.__benchWatch = new MutationObserver(() => {
  if (window.__benchSeen === null && shown(args)) { window.__benchSeen = Date.now(); window.__benchWatch.disconnect(); }
});
window.__benchWatch.observe(document.getElementById('matrix'), { subtree: true, childList: true, attributes: true });
return shown(args);
"""


COLUMN = "return document.querySelector(`#matrix [role=columnheader][data-tx=\"${arguments[0]}\"]`)" \
         ".getAttribute('aria-colindex')"


def missing():
    with open("/proc/net/dev") as f:
        if [line.split(":")[0].strip() for line in f.readlines()[2:]] != ["lo"]:
            return "needs a private network namespace (scripts/netns-run)"
    return headless_chromium.missing()


def now_ms():
    return time.time() * 1000.0


def median(values):
    return statistics.median(values) if values else float("nan")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def wait_until(condition, what, seconds=60):
    deadline = time.time() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.time() > deadline:
            raise RuntimeError(f"waited {seconds} s for {what}")
        time.sleep(0.02)


class Line:
    """A line-protocol session."""

    def __init__(self, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", API_PORT), timeout=timeout)
        self.file = self.sock.makefile("rb")

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def read(self):
        raw = self.file.readline()
        if not raw:
            raise EOFError("the server closed the session")
        return raw[:-2].decode()

    def cmd(self, text):
        """The answer's lines up to the closing ok/error line; notices are skipped."""
        self.send(text)
        lines = []
        while True:
            line = self.read()
            if line.startswith("notify ") or line.startswith('{"notify"'):
                continue
            lines.append(line)
            if line == "ok" or line.startswith("ok ") or line.startswith("error ") or line.startswith("{"):
                return lines

    def close(self):
        self.sock.close()


class RequestLog:
    """The simulator's request log, read on from where the last look ended."""

    def __init__(self, path):
        self.file = open(path)
        self.pending = ""

    def skip(self):
        self.file.read()
        self.pending = ""

    def group_write(self, mac, seconds=10):
        """Wall-clock ms at which the simulator saw a set-group request for mac: the middle of the
        millisecond the log names (it writes whole milliseconds)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.pending += self.file.read()
            *lines, self.pending = self.pending.split("\n")
            for line in lines:
                r = json.loads(line)
                if r.get("device") == mac and r.get("code") == GROUP_WRITE:
                    stamp = datetime.datetime.strptime(r["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
                    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000.0 + 0.5
            time.sleep(0.002)
        raise RuntimeError(f"no set-group request for {mac} within {seconds} s")


class Fleet:
    """corvane-devsim with the fleet on loopback and corvane-server with its web panel."""

    def __init__(self, bin_dir, web_root, tx, rx, d):
        self.server_bin = os.path.join(bin_dir, "corvane-server")
        config = os.path.join(d, "corvane.conf")
        self.requests = os.path.join(d, "requests.jsonl")
        with open(config, "w") as f:
            f.write(f"cipherKey = {KEY}\ncipherIv = {IV}\nmodeStorePath = {d}/modes.xml\n"
                    f"inventoryPath = {d}/inventory.sqlite\nscanInterval = 9999\n"
                    f"apiListen = 127.0.0.1:{API_PORT}\nlocalSocket = {d}/corvane/server.sock\n"
                    f"webListen = 127.0.0.1:{WEB_PORT}\nwebRoot = {os.path.abspath(web_root)}\n")
        added = subprocess.run([self.server_bin, "--config", config, "user", "add", USER, "--role", "operator"],
                               input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        if added.returncode != 0:
            raise RuntimeError(f"user add: {added.stderr.strip()}")
        self.sim = subprocess.Popen([os.path.join(bin_dir, "corvane-devsim"), "--config", config, "--loopback",
                                     "--tx", str(tx), "--rx", str(rx), "--reboot-ms", "0",
                                     "--request-log", self.requests],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.sim.stderr.readline()  # the ready line
        self.log = open(os.path.join(d, "server.log"), "w+")
        self.server = subprocess.Popen([self.server_bin, "--config", config] + LOCAL,
                                       stdout=self.log, stderr=self.log)
        for port in (API_PORT, WEB_PORT):
            wait_until(lambda: self.listening(port), f"the server on port {port}", 30)

    def listening(self, port):
        if self.server.poll() is not None:
            raise RuntimeError("corvane-server ended; its log:\n" + open(self.log.name).read()[-2000:])
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def scan(self, line, tx, rx):
        """Scans until the inventory holds the whole fleet; (tx refs, rx ref -> MAC)."""
        for _ in range(5):
            words = line.cmd("scan")[-1].replace(",", "").split()  # ok N TX M RX
            if words[:1] == ["ok"] and int(words[1]) >= tx and int(words[3]) >= rx:
                break
        else:
            raise RuntimeError(f"five scans did not find {tx} TX and {rx} RX: {words}")
        txs, rxs = [], {}
        for entry in line.cmd("device list")[:-1]:
            ref, mac = entry.split()[:2]
            if ref.startswith("tx:"):
                txs.append(ref)
            else:
                rxs[ref] = mac
        return txs, rxs

    def stop(self):
        for p in (self.server, self.sim):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Bench:
    def __init__(self, fleet, options):
        self.fleet = fleet
        self.options = options
        self.rows = []
        self.control = Line()
        self.control_used = time.time()
        self.txs, self.macs = fleet.scan(self.control, options.tx, options.rx)
        self.wire = RequestLog(fleet.requests)
        self.wire.skip()
        self.probed = set()  # windows that run READY_PROBE on each load

    def row(self, measure, web, line, goal):
        self.rows.append((measure, web, line, goal))

    def fresh_control(self):
        """The control session, opened again after a pause: the server closes a session idle for
        30 s as one that "does not read its answers"."""
        if time.time() - self.control_used > 10:
            self.control.close()
            self.control = Line()
        self.control_used = time.time()
        return self.control

    def route(self, tx, rx):
        answer = self.fresh_control().cmd(f"matrix set {tx} {rx}")
        if answer != ["ok"]:
            raise RuntimeError(f"matrix set {tx} {rx}: {answer}")

    # -- the line protocol ------------------------------------------------------------------------

    def line_status(self):
        """Connect, json on, status: ms until the answer is read and parsed."""
        times = []
        for _ in range(self.options.tries):
            start = now_ms()
            session = Line()
            session.cmd("json on")
            session.send(json.dumps({"id": 1, "cmd": "status"}))
            answer = json.loads(session.read())
            times.append(now_ms() - start)
            session.close()
            if not answer.get("ok"):
                raise RuntimeError(f"status: {answer}")
        return times

    def line_route_to_wire(self, rx, txs):
        times = []
        for i in range(self.options.tries):
            start = now_ms()
            self.route(txs[(i + 1) % 2], rx)
            times.append(self.wire.group_write(self.macs[rx]) - start)
        return times

    def line_sessions(self, rx, txs):
        """N sessions with notify on: server RSS per session, and a route's notice at each of them."""
        n = self.options.pages
        pid = self.fleet.server.pid
        time.sleep(1)
        before = rss_kb(pid)
        sessions = [Line() for _ in range(n)]
        for s in sessions:
            s.cmd("notify on")
        time.sleep(1)
        per_session = (rss_kb(pid) - before) / n
        worst, medians = [], []
        for i in range(self.options.tries):
            start = now_ms()
            self.fresh_control().send(f"matrix set {txs[(i + 1) % 2]} {rx}")
            seen = []
            waiting = {s.sock: s for s in sessions}
            deadline = time.time() + 10
            while waiting and time.time() < deadline:
                for sock in select.select(list(waiting), [], [], 0.5)[0]:
                    line = waiting[sock].read()
                    if line.startswith("notify route") and rx in line.split():
                        seen.append(now_ms() - start)
                        del waiting[sock]
            if waiting:
                raise RuntimeError(f"{len(waiting)} sessions saw no route notice")
            while True:  # the route's own answer
                line = self.control.read()
                if line == "ok" or line.startswith("error "):
                    break
            worst.append(max(seen))
            medians.append(median(seen))
        for s in sessions:
            s.close()
        return per_session, worst, medians

    # -- the page ---------------------------------------------------------------------------------

    def browser(self, d):
        # 50 windows, each a page a user has open: none may be throttled as if in the background.
        self.driver = headless_chromium.start(f"{d}/chromium", "--disable-background-timer-throttling",
                                              "--disable-renderer-backgrounding",
                                              "--disable-backgrounding-occluded-windows")
        self.driver.set_script_timeout(60)
        self.driver.set_page_load_timeout(120)
        # A static file, so the log-in runs on the panel's origin without the page itself.
        self.driver.get(ORIGIN + "/style.css")
        status = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/v1/login', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify({ user: arguments[0], password: arguments[1] }) })
              .then((r) => done(r.status), (e) => done(String(e)));""", USER, PASSWORD)
        if status != 200:
            raise RuntimeError(f"log-in answered {status}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open_matrix(self):
        """Loads the page in the current window; ms from navigation start to a usable matrix."""
        if self.driver.current_window_handle not in self.probed:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": READY_PROBE})
            self.probed.add(self.driver.current_window_handle)
        self.driver.get(ORIGIN + "/#matrix")
        return wait_until(lambda: self.js("return window.__benchReady"), "a usable matrix")

    def page_loads(self):
        """ms to a usable matrix, and where the time went: (the page's scripts run, the live state read)."""
        times, steps = [], []
        for _ in range(self.options.tries):
            self.driver.get("about:blank")
            times.append(self.open_matrix())
            steps.append(self.js("""
                const state = performance.getEntriesByName('state-read')[0];
                return [performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
                        state ? state.startTime : NaN];"""))
        return times, [median([s[0] for s in steps]), median([s[1] for s in steps])]

    def page_corner(self):
        """The first receiver row and the first two transmitter columns the page draws."""
        return self.js("""return [document.querySelector('#matrix [role=row][data-rx]').dataset.rx,
            ...[...document.querySelectorAll('#matrix [role=columnheader][data-tx]')].slice(0, 2)
                .map((h) => h.dataset.tx)];""")

    def click_to_wire(self, rx, txs):
        from selenium.webdriver.common.by import By
        times = []
        for i in range(self.options.tries):
            tx = txs[(i + 1) % 2]  # the column the receiver does not take now
            cell = self.driver.find_element(
                By.CSS_SELECTOR, f'#matrix [role=row][data-rx="{rx}"] '
                f'[role=gridcell][aria-colindex="{self.js(COLUMN, tx)}"]')
            self.js("window.__benchClick = null")
            cell.click()
            wire = self.wire.group_write(self.macs[rx])
            clicked = self.js("return window.__benchClick")
            if clicked is None:
                raise RuntimeError("the click did not reach the page")
            times.append(wire - clicked)
            wait_until(lambda: self.js(SHOWN + "return shown([...arguments]);", rx, tx), "the clicked route shown")
        return times

    def pages_see_route(self, handles, rx, txs):
        """A route over the line protocol; (the worst, the median) page's delay, per try, and the
        median page's delay to the message reaching its script."""
        worst, medians, delivered = [], [], []
        for i in range(self.options.tries):
            tx = txs[(i + 1) % 2]
            for h in handles:
                self.driver.switch_to.window(h)
                if self.js(ROUTE_PROBE, rx, tx):
                    raise RuntimeError("a page showed the route before it was made")
            start = now_ms()
            self.route(tx, rx)
            time.sleep(0.5)  # the pages' own clocks time it: keep the driver off the machine meanwhile
            seen, handed = [], []
            for h in handles:
                self.driver.switch_to.window(h)
                seen.append(wait_until(lambda: self.js("return window.__benchSeen"), "the route on a page", 30)
                            - start)
                handed.append(self.js("return window.__benchDelivered") - start)
            worst.append(max(seen))
            medians.append(median(seen))
            delivered.append(median(handed))
        return worst, medians, delivered


def run(options, d):
    fleet = Fleet(options.bin_dir, options.web_dir, options.tx, options.rx, d)
    bench = None
    try:
        bench = Bench(fleet, options)
        print(f"fleet: {len(bench.txs)} TX x {len(bench.macs)} RX, {options.pages} pages, "
              f"{options.tries} tries each; load {os.getloadavg()[0]:.1f}", flush=True)
        bench.browser(d)
        loads, steps = bench.page_loads()
        rx, tx_a, tx_b = bench.page_corner()
        txs = [tx_a, tx_b]
        bench.route(tx_a, rx)
        bench.wire.skip()
        status = bench.line_status()
        bench.row(f"page load -> usable matrix (median, worst ms; scripts run at {steps[0]:.0f}, "
                  f"the live state read at {steps[1]:.0f})",
                  f"{median(loads):.0f}, {max(loads):.0f}",
                  f"status (JSON), connect to parsed: {median(status):.1f}; "
                  f"{median(loads) / median(status):.0f} x", "<= 1500")

        line_wire = bench.line_route_to_wire(rx, txs)
        bench.route(tx_a, rx)
        bench.wire.skip()
        click_wire = bench.click_to_wire(rx, txs)
        bench.row("cell click -> set-group on the wire (median, worst ms)",
                  f"{median(click_wire):.1f}, {max(click_wire):.1f}",
                  f"matrix set: {median(line_wire):.1f}, {max(line_wire):.1f}; "
                  f"{median(click_wire) / median(line_wire):.1f} x, "
                  f"{median(click_wire) - median(line_wire):.1f} over", "<= 100")

        bench.route(tx_a, rx)
        line_rss, line_worst, line_median = bench.line_sessions(rx, txs)
        bench.route(tx_a, rx)
        # The baseline without a page: the log-in cookie only.
        bench.driver.get("about:blank")
        time.sleep(2)
        before = rss_kb(fleet.server.pid)
        handles = [bench.driver.current_window_handle]
        bench.open_matrix()
        for _ in range(options.pages - 1):
            bench.driver.switch_to.new_window("window")
            handles.append(bench.driver.current_window_handle)
            bench.open_matrix()
        time.sleep(2)
        page_rss = (rss_kb(fleet.server.pid) - before) / options.pages
        worst, medians, delivered = bench.pages_see_route(handles, rx, txs)
        bench.row(f"line route -> shown on each of {options.pages} pages (ms: median of the tries' worst and "
                  "median page; worst of all)",
                  f"{median(worst):.0f}, {median(medians):.0f}; {max(worst):.0f}",
                  f"{options.pages} notify sessions: {median(line_worst):.1f}, {median(line_median):.1f}; "
                  f"{max(line_worst):.1f}; "
                  f"{median(worst) / median(line_worst):.0f} x",
                  "<= 250")
        bench.row("  the tries' worst page, in order (ms)", ", ".join(f"{w:.0f}" for w in worst), "", "")
        bench.row("  of which: the message handed to the median page's script (ms, median of the tries)",
                  f"{median(delivered):.0f}", "", "")
        bench.row(f"server RSS per open page ({options.pages} open, KB)", f"{page_rss:.0f}",
                  f"per notify session: {line_rss:.1f}", "<= 200")
        print(f"\n{'measure':<100} | {'web panel':<14} | {'line protocol':<52} | goal")
        for measure, web, line, goal in bench.rows:
            print(f"{measure:<100} | {web:<14} | {line:<52} | {goal}")
        print(f"load at the end {os.getloadavg()[0]:.1f}")
    except Exception:
        print(f"corvane-server {'ended ' + str(fleet.server.poll()) if fleet.server.poll() is not None else 'runs'}; "
              "its log's end:\n" + open(fleet.log.name).read()[-3000:], file=sys.stderr)
        raise
    finally:
        if bench and getattr(bench, "driver", None):
            bench.driver.quit()
        fleet.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", help="folder with corvane-server and corvane-devsim")
    parser.add_argument("web_dir", help="the page's files (webRoot)")
    parser.add_argument("--tx", type=int, default=256)
    parser.add_argument("--rx", type=int, default=2048)
    parser.add_argument("--pages", type=int, default=50)
    parser.add_argument("--tries", type=int, default=7)
    options = parser.parse_args()
    why = missing()
    if why:
        print(f"SKIPPED: {why}")
        return 77
    with tempfile.TemporaryDirectory() as d:
        run(options, d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
