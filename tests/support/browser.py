"""One headless Chromium for a test run, driven through chromium-driver by
Debian's python3-selenium (run it with /usr/bin/python3): pages opened,
conditions waited on, basic credentials sent with every request through the
DevTools protocol, console errors collected (any one fails a case), and the
requests nginx logged counted from its access log. A case runs its steps
inside browser_case, which owns the browser and the list of failures, and
each_step, where one step's failure must not stop the next."""

import contextlib
import http.server
import os
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def own_icon_fetch(message):
    """Whether a console error is the browser's own request for the site's
    icon at the server's root, which a page that names no icon of its own
    (a foreign form, a bare text page) makes and no page asked for."""
    url = message.split(" ", 1)[0]
    return urllib.parse.urlsplit(url).path == "/favicon.ico"


def read_env(path):
    """The KEY=VALUE settings a fixture wrote to the file at path."""
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def stack_env(folder):
    """The settings a web stack wrote to its folder's stack.env."""
    return read_env(os.path.join(folder, "stack.env"))


def report(failures):
    """Prints each failure and answers the case's exit status."""
    for failure in failures:
        print("--- " + failure)
    return 1 if failures else 0


@contextlib.contextmanager
def browser_case(access_log=None):
    """The run of a case's steps: yields (browser, failures), a Browser of
    the case's own (counting the requests of access_log) and the list its
    checks add to. A wait that timed out, or another AssertionError, ends
    the steps as one more failure; the browser is closed however they end.
    The case then answers report(failures)."""
    browser = Browser(access_log)
    failures = []
    try:
        yield browser, failures
    except AssertionError as e:
        failures.append(str(e))
    finally:
        browser.close()


def each_step(failures, steps, *args, after_failure=None):
    """Calls each of steps with args; one that fails (a wait that timed out,
    or any error) is a failure under its name and the next one still runs,
    after after_failure() where a failed step may leave the page where the
    next can not start."""
    for step in steps:
        try:
            step(*args)
        except Exception as e:
            failures.append("%s: %s" % (step.__name__, e if isinstance(e, AssertionError) else repr(e)))
            if after_failure:
                after_failure()


def foreign_site(page):
    """A site of another origin: an HTTP server on a free loopback port,
    serving on a thread of its own, that answers every GET with the markup
    PAGE (its address in server_address, stopped by shutdown())."""
    body = page.encode()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    # A thread per connection: the browser opens spare ones that send nothing.
    site.daemon_threads = True
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return site


class Browser:
    def __init__(self, access_log=None):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1280,1024"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.access_log = access_log
        self.errors = []

    def close(self):
        self.driver.quit()

    def alert_text(self):
        """The open alert's text, accepted, or None when none is open."""
        try:
            alert = self.driver.switch_to.alert
        except Exception:
            return None
        text = alert.text
        alert.accept()
        return text

    def basic_auth(self, user, password):
        """Sends the credentials with every request from now on."""
        import base64
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders",
                                    {"headers": {"Authorization": "Basic " + token}})

    def open(self, url):
        self.driver.get(url)
        self.collect_console()

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def bound(self, selector, event):
        """Whether the page's script has given the first element the
        selector finds a jQuery handler for the event: a panel's HTML is
        there before the script that makes its buttons work has run."""
        return self.script("var e = $(arguments[0])[0]; return !!(e && ($._data(e, 'events') || {})[arguments[1]]);",
                           selector, event)

    def wait_for(self, condition, what, timeout=20):
        """Waits until condition() is true; fails naming what it waited for."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def collect_console(self):
        """Keeps the console's errors since the last call."""
        for entry in self.driver.get_log("browser"):
            message = entry.get("message", "")
            if entry.get("level") == "SEVERE" and not own_icon_fetch(message):
                self.errors.append(message)
        return self.errors

    def log_offset(self):
        """Where the access log ends now, for requests_since."""
        with open(self.access_log, "rb") as log:
            return len(log.read())

    def requests_since(self, offset, needle=""):
        """The requests nginx logged after offset whose line holds needle."""
        with open(self.access_log, "rb") as log:
            lines = log.read()[offset:].decode("utf-8", "replace").splitlines()
        return [line for line in lines if needle in line]
