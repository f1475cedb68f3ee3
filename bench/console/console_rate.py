#!/usr/bin/python3
"""How many exchanges a second the console delivers to its page: qlrouter-sim runs the test
plug-in with --console 0 (inside the sandbox this script is started in); a reader follows
GET /api/events as the page does, while senders drive bursts of exchanges: `request` commands
through the control socket (each a call into the plug-in, as the page's Send makes), and, faster,
requests to the router's web API on port 80 (each journalled as an exchange as the plug-in's
calls are). For each burst: exchanges offered a second (the burst's size over the time the
senders took), delivered a second (those that came through the event stream over the time from
the burst's start to the last of them), how many never came, and the lag of each (from its
answer to its event), median and largest; and, where Chromium can be driven, how many a second
the page's own list shows, and how many it never showed; the medians of REPEATS runs.

Usage: console_rate.py SIM PLUGIN WORK OUT [REPEATS]"""
import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sim, plugin, work, out = sys.argv[1:5]
repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 3
# (source, senders, exchanges): the plug-in's requests are as fast as the plug-in answers; the
# web API's grow until the console falls behind.
BURSTS = [("plug-in", 1, 100), ("plug-in", 8, 800), ("web", 4, 4000), ("web", 16, 16000)]
state = work + "/state"
socket_path = state + "/control.sock"


def web_sender(markers, answered):
    """Requests to the web API, a connection each: a kept-alive one would wait for the delayed
    acknowledgement of each answer, and hold one of the server's few threads."""
    for marker in markers:
        connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
        connection.request("GET", "/bench/%d" % marker, headers={"Connection": "close"})
        connection.getresponse().read()
        answered[marker] = time.monotonic()
        connection.close()


def plugin_sender(markers, answered):
    """request commands through the control socket, one connection each, as the console sends."""
    for marker in markers:
        if control('request {"api":1,"bench":%d}' % marker) == "ok":
            answered[marker] = time.monotonic()


def control(line):
    """One control command, as qlrouter-sim's client sends it; its answer's first line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(socket_path)
        connection.sendall((line + "\n").encode())
        connection.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    return answer.split(b"\n", 1)[0].decode()


# How a burst's request names itself, in either source's request as journalled.
MARKER = re.compile(r'^(?:/bench/|\{"api":1,"bench":)(\d+)')


class Reader:
    """The page's side: the event stream, each exchange of a burst noted when it arrives."""

    def __init__(self, address):
        self.arrived = {}  # the request's marker: the time its exchange arrived
        self.changed = threading.Condition()
        self.stream = urllib.request.urlopen(address + "api/events", timeout=60)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        event = None
        for raw in self.stream:
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                event = line[7:]
            elif line.startswith("data: ") and event == "line":
                entry = json.loads(line[6:])
                marker = MARKER.search(entry.get("request", "")) if entry.get("kind") == "exchange" else None
                if marker:
                    with self.changed:
                        self.arrived[int(marker.group(1))] = time.monotonic()
                        self.changed.notify_all()

    def wait_for(self, markers, seconds):
        with self.changed:
            self.changed.wait_for(lambda: all(m in self.arrived for m in markers), seconds)


# Counts in the page the rows of the bursts' exchanges as they are added to its list.
COUNT_ROWS = """
const marker = new RegExp(arguments[0]);
window.benchRows = 0;
window.benchLast = 0;
new MutationObserver((changes) => {
  for (const change of changes) {
    for (const row of change.addedNodes) {
      if (row.entry && row.entry.kind === "exchange" && marker.test(row.entry.request)) {
        ++window.benchRows;
        window.benchLast = performance.now();
      }
    }
  }
}).observe(document.querySelector("#list tbody"), { childList: true });
"""


class Page:
    """The console's page itself in headless Chromium, where Chromium, its driver and Selenium
    are installed: how many of a burst's exchanges its list shows, and when the last came."""

    def __init__(self, address):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1400,900"):
            options.add_argument(argument)
        self.service = Service("/usr/bin/chromedriver")
        self.browser = webdriver.Chrome(service=self.service, options=options)
        self.browser.get(address)
        self.browser.execute_script(COUNT_ROWS, MARKER.pattern)

    def now(self):
        return self.browser.execute_script("return [performance.now(), window.benchRows]")

    def wait_for(self, rows, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = self.browser.execute_script("return [window.benchLast, window.benchRows]")
            if got[1] >= rows:
                break
            time.sleep(0.05)
        return got

    def close(self):
        self.browser.quit()
        self.service.stop()


def open_page(address):
    if not all(os.access(path, os.X_OK) for path in ("/usr/bin/chromium", "/usr/bin/chromedriver")):
        print("the page itself: SKIPPED (no /usr/bin/chromium or /usr/bin/chromedriver)")
        return None
    try:
        return Page(address)
    except ImportError:
        print("the page itself: SKIPPED (no Selenium for /usr/bin/python3)")
        return None


def burst(reader, page, source, senders, exchanges, first):
    markers = list(range(first, first + exchanges))
    answered = {}
    send = web_sender if source == "web" else plugin_sender
    page_start, page_before = page.now() if page else (0, 0)
    start = time.monotonic()
    threads = [threading.Thread(target=send, args=(markers[i::senders], answered))
               for i in range(senders)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    sent = time.monotonic()
    reader.wait_for(markers, 10)  # the follower polls a few times a second
    came = [m for m in markers if m in reader.arrived]
    lags = [reader.arrived[m] - answered[m] for m in came if m in answered]
    last = max((reader.arrived[m] for m in came), default=sent)
    result = {
        "offered_per_s": len(answered) / (sent - start),
        "delivered_per_s": len(came) / (last - start),
        "lost": exchanges - len(came),
        "lag_ms_median": 1000 * statistics.median(lags) if lags else None,
        "lag_ms_max": 1000 * max(lags) if lags else None,
    }
    if page:
        page_last, rows = page.wait_for(page_before + exchanges, 20)
        shown = rows - page_before
        result["page_shown_per_s"] = shown / max(1e-3, (page_last - page_start) / 1000)
        result["page_lost"] = exchanges - shown
    return result


simulator = subprocess.Popen(
    [sim, "run", "--console", "0", "--quiet", "--state", state, "--manifest", work + "/manifest",
     "--", plugin, "serve"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
try:
    address = None
    for line in simulator.stdout:
        if line.startswith("qlrouter-sim: console on "):
            address = line.split()[-1]
            break
    if address is None:
        sys.exit("qlrouter-sim printed no console address")
    threading.Thread(target=lambda: [None for _ in simulator.stdout], daemon=True).start()
    # The console opens before the simulator's control socket does.
    for _ in range(200):
        if os.path.exists(socket_path):
            break
        time.sleep(0.05)
    control("expect-call 608 5s")
    reader = Reader(address)
    page = open_page(address)
    results = []
    marker = 1
    for source, senders, exchanges in BURSTS:
        runs = []
        for _ in range(repeats):
            runs.append(burst(reader, page, source, senders, exchanges, marker))
            marker += exchanges
        medians = {key: statistics.median(run[key] for run in runs)
                   if all(run[key] is not None for run in runs) else None for key in runs[0]}
        results.append({"source": source, "senders": senders, "exchanges": exchanges,
                        "runs": repeats, **medians})
        print("%-7s %2d senders, %5d exchanges: offered %6.0f/s, delivered %6.0f/s, lost %d, "
              "lag median %.0f ms, max %.0f ms" % (source, senders, exchanges,
                                                   medians["offered_per_s"],
                                                   medians["delivered_per_s"], medians["lost"],
                                                   medians["lag_ms_median"] or 0,
                                                   medians["lag_ms_max"] or 0)
              + (", the page %6.0f/s, lost %d" % (medians["page_shown_per_s"],
                                                  medians["page_lost"]) if page else ""))
    if page:
        page.close()
    control("stop")
finally:
    if simulator.poll() is None:
        simulator.terminate()  # the console stays open after stop until then
    try:
        simulator.wait(timeout=30)
    except subprocess.TimeoutExpired:
        simulator.kill()
with open(out, "w") as file:
    json.dump({"benchmark": "console exchanges a second", "cpus": os.cpu_count(),
               "bursts": results}, file, indent=2)
    file.write("\n")
