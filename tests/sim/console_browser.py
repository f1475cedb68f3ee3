#!/usr/bin/python3
"""The console in a real browser (headless Chromium driven by Selenium), inside one sandbox with
the simulator running the example plug-in: the page loads and follows the session; a request, a
notification, a fault and a service taken down in the page act on the plug-in; the state view
shows a download progressing; the timeline marks the exchanges, the start and the faults set;
pause holds new lines back; another site's requests are refused (403) while the page's own are
served; scenarios run from the page show their steps' results and the near-miss report; the
plug-in process shows its restarts, last exit and uptime, the media library its counts; after
the run the console stays open until SIGINT; the actions recorded in the page replay green as a
scenario.

Usage: console_browser.py SIM APP MANIFEST CONFIG WORK SCREENSHOT"""
import json
import os
import signal
import subprocess
import sys
import threading
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sim, app, manifest, config, work, screenshot = sys.argv[1:7]
WAIT = 20  # seconds: a bound on each wait for the page, which ends as soon as it holds


def fail(message):
    print("FAILED: " + message)
    if "simulator" in globals():
        print("qlrouter-sim's output:\n  " + "\n  ".join(simulator.lines))
    sys.exit(1)


class Simulator:
    """qlrouter-sim run --console 0, its output read line by line as it comes."""

    def __init__(self):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(
            [sim, "run", "--console", "0", "--quiet", "--state", work + "/state",
             "--manifest", manifest, "--config", config, "--", app],
            cwd=os.path.dirname(app), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for_line(self, start):
        with self.changed:
            found = self.changed.wait_for(
                lambda: next((l for l in self.lines if l.startswith(start)), None), WAIT)
        if not found:
            fail("qlrouter-sim never printed a line starting %r" % start)
        return next(l for l in self.lines if l.startswith(start))


def driver():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,900"):
        options.add_argument(argument)
    return webdriver.Chrome(service=service, options=options)


def post(url, body, headers):
    request = urllib.request.Request(url, data=body.encode(), headers=headers, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=WAIT) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


class Overrun(BaseException):
    """Not an OSError, which Selenium's HTTP client would take for a connection to retry."""


def overrun(signal_number, frame):
    raise Overrun("the check ran past %d s" % LIMIT)


# A bound on the whole check, below ctest's: a browser that stops answering fails it, and the
# finally below still ends the browser and the simulator.
LIMIT = 150
signal.signal(signal.SIGALRM, overrun)
signal.alarm(LIMIT)
simulator = Simulator()
service = Service("/usr/bin/chromedriver")
browser = None
try:
    address = simulator.wait_for_line("qlrouter-sim: console on ").split()[-1]
    port = address.rstrip("/").rsplit(":", 1)[1]
    browser = driver()
    wait = WebDriverWait(browser, WAIT)
    by_id = lambda name: browser.find_element(By.ID, name)

    def until(what, condition):
        try:
            return wait.until(lambda _: condition())
        except Exception:
            browser.save_screenshot(screenshot)
            logged = "\n  ".join(entry["message"] for entry in browser.get_log("browser"))
            fail(what + " (screenshot: " + screenshot + "); the page's console:\n  " + logged)

    def rows():
        return browser.find_elements(By.CSS_SELECTOR, "#list tbody tr")

    # Looked for in the page itself: one round trip, however many rows the list has.
    def visible_row(text):
        return browser.execute_script(
            "return [...document.querySelectorAll('#list tbody tr')]"
            ".find((row) => !row.hidden && row.textContent.includes(arguments[0])) || null", text)

    def visible_texts():
        return browser.execute_script(
            "return [...document.querySelectorAll('#list tbody tr')]"
            ".filter((row) => !row.hidden).map((row) => row.textContent)")

    def act(button, expected):
        by_id(button).click()
        until("the action of #%s gave no output holding %s" % (button, expected),
              lambda: expected in by_id("action-output").text)

    def send_request(text, expected):
        editor = by_id("req-json")
        editor.clear()
        editor.send_keys(text)
        act("req-send", expected)

    # The page loads and follows the session: the plug-in announcing its endpoint is in the list.
    browser.get(address)
    if browser.title != "qlrouter-sim console":
        fail("the page's title is %r" % browser.title)
    until("the simulator never showed as running", lambda: by_id("simulator").text == "running")
    until("the announcement (request 608 setPort) never showed", lambda: visible_row("setPort"))
    by_id("record").click()  # the actions below, kept as a scenario replayed at the end

    # A request from the page reaches the plug-in; its reply is shown, and in the exchange's
    # details as pretty JSON.
    send_request('{"action":"status"}', '"app":"disk-watcher"')
    row = until("the request's exchange never showed", lambda: visible_row("onRequest"))
    row.click()
    until("the exchange's reply is not shown in its details",
          lambda: '"app": "disk-watcher"' in by_id("detail-reply").text)
    until("the request is not journalled as a control command",
          lambda: visible_row('control: request {"action":"status"}'))

    # A notification fired from the page calls the plug-in: its callback's line shows.
    Select(by_id("notify-type")).select_by_value("disk-added")
    by_id("notify-text").clear()
    by_id("notify-text").send_keys("/userdisk/usb1")
    by_id("notify-send").click()
    until("the plug-in's onUDiskAdded line never showed",
          lambda: visible_row("disk-watcher: disk /userdisk/usb1:"))

    # A fault set in the page makes the plug-in's next call fail: the capability check refused,
    # the device list reports code 10.
    by_id("fault-api").send_keys("614")
    Select(by_id("fault-kind")).select_by_visible_text("code")
    by_id("fault-arg").send_keys("5")
    act("fault-set", "614")
    until("the fault is not shown as in effect", lambda: "614" in by_id("stubs").text)
    send_request('{"action":"devices"}', '"code":10')
    act("fault-clear-all", "every fault")
    until("the fault still shows as in effect", lambda: "no fault" in by_id("stubs").text)
    send_request('{"action":"devices"}', '"code":0')

    # A service taken down and up again.
    Select(by_id("service-name")).select_by_visible_text("dataCenter")
    act("service-down", "down")
    until("the service is not shown as down", lambda: "down" in by_id("stubs").text)
    act("service-up", "up")
    until("the service still shows as down", lambda: "no fault" in by_id("stubs").text)

    # The timeline shows the exchanges, the plug-in's start and the fault set.
    until("the timeline lacks the exchanges, the start or the fault", lambda: browser.execute_script(
        "const t = document.getElementById('timeline');"
        "return t.querySelectorAll('rect.exchange').length > 10 &&"
        " t.querySelectorAll('line.start').length === 1 && t.querySelectorAll('line.fault').length === 2"))

    # The state view shows a download, and its progress growing.
    send_request('{"action":"download","url":"http://downloads.example.com/films/holiday.mkv"}',
                 '"code":0')

    # Read in the page in one call: each state the page gets redraws the table, so an element
    # found in one call may be gone by the next.
    def downloaded():
        return browser.execute_script(
            "const bar = document.querySelector('#downloads tbody tr progress');"
            "return bar ? bar.value : null")

    first = until("the download never showed in the state view",
                  lambda: downloaded() is not None and "holiday.mkv" in by_id("downloads").text
                  and str(downloaded()))
    until("the download's progress never grew past %s" % first,
          lambda: (downloaded() or 0) > int(first))

    # Filters: by api only that api's exchanges show.
    by_id("f-api").send_keys("614")
    until("the api filter left other rows shown",
          lambda: visible_texts() and all("614" in text for text in visible_texts()))
    by_id("f-api").clear()
    by_id("f-api").send_keys("\b")

    # Pause holds new lines back; resume shows them.
    by_id("pause").click()
    shown = len(rows())
    Select(by_id("notify-type")).select_by_value("disk-added-2")
    by_id("notify-text").clear()
    by_id("notify-text").send_keys("/userdisk/usb2")
    by_id("notify-send").click()
    until("lines did not wait while paused", lambda: "held" in by_id("counts").text)
    if len(rows()) != shown:
        fail("rows were added while paused")
    by_id("pause").click()
    until("the held lines never showed after resume",
          lambda: visible_row("disk-watcher: disk /userdisk/usb2:"))

    # Another site's requests to the console's API are refused; the page's own are served.
    api = address + "api/command"
    line = 'notify 9 192.0.2.99'
    for headers in ({"Origin": "http://evil.example"}, {"Host": "evil.example:" + port},
                    {"Origin": "null"}):
        status, body = post(api, line, headers)
        if status != 403:
            fail("a request with %s was answered %d: %s" % (headers, status, body))
    status, body = post(api, line, {"Origin": address.rstrip("/")})
    if status != 200 or not json.loads(body)["ok"]:
        fail("the page's own request was answered %d: %s" % (status, body))
    until("the served request never showed", lambda: visible_row("control: notify 9 192.0.2.99"))
    if sum("control: notify 9 192.0.2.99" in text for text in visible_texts()) != 1:
        fail("a refused request reached the simulator")

    # The console's own polling (journal, state) is not journalled: the list would be full of it.
    if visible_row("control: journal") or visible_row("control: state"):
        fail("the console's polling commands are journalled")

    # Scenarios run from the page, one pasted, one opened from a file: each restarts the plug-in,
    # and their steps turn ok or FAILED as --scenario has them, the near-miss report under the
    # step that failed.
    def steps():
        return browser.execute_script(
            "return [...document.querySelectorAll('#steps tbody tr')].map((row) =>"
            " [...row.cells].map((cell) => cell.textContent))")

    def run_scenario(name, text, results):
        if name:
            with open(work + "/" + name, "w") as file:
                file.write(text)
            opener = by_id("scenario-file")
            browser.execute_script("arguments[0].style.display = 'block'", opener)
            opener.send_keys(work + "/" + name)
            until("the scenario file was not read into the page",
                  lambda: by_id("scenario-text").get_attribute("value") == text)
        else:
            by_id("scenario-text").clear()
            by_id("scenario-text").send_keys(text)
        act("scenario-run", "started: %d steps" % len(results))
        until("the scenario's steps never showed as %s: %s" % (results, steps()),
              lambda: [row[1] for row in steps() if len(row) == 3] == results
              and "running" not in by_id("scenario-name").text)
        return steps()

    run_scenario(None, 'expect-call 608 5s\nrequest {"action":"status"}\n'
                 'expect "app":"disk-watcher"\n', ["ok", "ok", "ok"])
    if not by_id("scenario-failure").get_attribute("hidden"):
        fail("a scenario that passed shows a failure: " + by_id("scenario-failure").text)
    shown = run_scenario("failing.scenario", "expect-call 608 5s\nnotify disk-added /userdisk/usb1\n"
                         'expect-call 55 where {"category":"document"} 1s\nwait 1s\n',
                         ["ok", "ok", "FAILED", "skipped"])
    near_miss = shown[3][0]  # the row under the step that failed
    if 'holding {"category":"document"}' not in near_miss or "the closest:" not in near_miss \
            or '.category: expected "document"' not in near_miss:
        fail("the failed step's near-miss report is not shown: %s" % shown)
    failure = by_id("scenario-failure").text
    if not failure.startswith("scenario FAILED at ") or "failing.scenario:3: expect-call 55" not in failure:
        fail("the scenario's failure line is not shown: %r" % failure)

    # The plug-in process as the supervisor knows it: two restarts by the scenarios, the last
    # exit the SIGTERM'd process's, an uptime since the current start.
    def process():
        return browser.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#plugin tr')]"
            ".map((row) => [row.cells[0].textContent, row.cells[1].textContent]))")
    until("the process view lacks the restarts or the last exit: %s" % process(),
          lambda: process().get("restarts") == "2"
          and process().get("last exit", "").startswith("exited with status 0 at "))
    uptime, simulator_uptime = (float(process()[name].split()[0])
                                for name in ("uptime", "simulator uptime"))
    if not uptime < simulator_uptime - 1:
        fail("the uptime is not the current process's: %s" % process())

    # The media library's counts, as the seeded /userdisk/data/ holds them.
    until("the media library's counts are not shown", lambda: browser.execute_script(
        "return document.getElementById('media').textContent") == "image2video1audio1")

    row = visible_row("onUDiskAdded")
    # Clear of the list's sticky header, which would take the click.
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
    row.click()
    browser.save_screenshot(screenshot)
    recorded = by_id("scenario").text
    for step in ('request {"action":"status"}', "notify disk-added /userdisk/usb1",
                 "fault 614 code 5", "fault clear", "notify disk-added-2 /userdisk/usb2"):
        if "\n" + step + "\n" not in recorded + "\n":
            fail("the recorded scenario lacks %r:\n%s" % (step, recorded))
    scenario = work + "/console.scenario"
    with open(scenario, "w") as file:
        file.write(recorded + "\n")

    # The run ends (here by the control socket's stop); the console stays open until SIGINT.
    subprocess.run([sim, "--state", work + "/state", "stop"], check=True, stdout=subprocess.DEVNULL)
    simulator.wait_for_line("qlrouter-sim: the run has ended; the console stays open on ")
    until("the page never showed the simulator ended", lambda: by_id("simulator").text == "ended")
    simulator.process.send_signal(signal.SIGINT)
    status = simulator.process.wait(timeout=WAIT)
    if status != 0:
        fail("qlrouter-sim exited %d after the stop and SIGINT" % status)

    # The recording replays green.
    replay = subprocess.run(
        [sim, "run", "--quiet", "--state", work + "/replay", "--manifest", manifest, "--config",
         config, "--scenario", scenario, "--", app], cwd=os.path.dirname(app),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    if replay.returncode != 0 or " 0 failed" not in replay.stdout:
        fail("the recorded scenario did not replay green (exit %d):\n%s\n%s"
             % (replay.returncode, recorded, replay.stdout))
finally:
    # A check that failed leaves neither the browser nor the simulator running.
    try:
        if browser:
            browser.quit()
    finally:
        service.stop()  # also when the browser never came up
    if simulator.process.poll() is None:
        simulator.process.send_signal(signal.SIGINT)
        try:
            simulator.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            simulator.process.kill()
print("console: page, request, notification, fault, download, filter, pause, 403, scenarios, "
      "process, media, the end and the recorded scenario checked in Chromium; screenshot "
      + screenshot)
