"""Provisor's first-run page in a real browser: the form shows "Initialize";
one empty field shows the message and makes no one; a form of another
loopback origin posting both fields gets 403 and makes no one; both fields
filled ("a&b=c d" and a password with blanks and "=") make the
administrator exactly as typed and move the browser to the root, which
asks for credentials and with them shows the listing with the default
instance. No console errors on provisor's own pages.
Usage: /usr/bin/python3 program_browser.py URL PROVISOR_HOME ACCESS_LOG"""

import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, foreign_site, report  # noqa: E402

NAME = "a&b=c d"
PASSWORD = "p w=1&x"


def users(home):
    path = os.path.join(home, "SQLiteDBs", "vessa_security")
    if not os.path.exists(path):
        return []
    with sqlite3.connect(path) as db:
        return [r[0] for r in db.execute("SELECT name FROM users WHERE name <> 'ANONYMOUS'")]


def foreign_site_posting(url):
    """A page of another origin whose form posts both fields to provisor."""
    return foreign_site('<form id="f" method="POST" action="%s/"><input name="un" value="evil">'
                        '<input name="pw" value="evil"></form><script>document.getElementById("f").submit()</script>' % url)


def fill(browser, name, password):
    browser.script("document.getElementsByName('un')[0].value = arguments[0];"
                   "document.getElementsByName('pw')[0].value = arguments[1];"
                   "document.querySelector('button[type=submit]').click()", name, password)


def main():
    url, home, log = sys.argv[1:4]
    with browser_case(log) as (browser, failures):
        browser.open(url + "/")
        browser.wait_for(lambda: browser.script("return document.querySelector('h2.btws').textContent") == "Initialize",
                         "the first-run form")
        fill(browser, "admin", "")
        browser.wait_for(lambda: "You must supply a username and a password." in browser.script(
            "return document.body.textContent"), "the message for an empty field")
        if users(home):
            failures.append("an empty field made %s" % users(home))

        # Another origin's form: refused by the change guard.
        site = foreign_site_posting(url)
        offset = browser.log_offset()
        browser.open("http://127.0.0.1:%d/" % site.server_address[1])
        browser.wait_for(lambda: browser.requests_since(offset, "POST / "), "the cross-site post")
        if " 403 " not in browser.requests_since(offset, "POST / ")[0]:
            failures.append("the cross-site post: %s" % browser.requests_since(offset, "POST / "))
        if users(home):
            failures.append("the cross-site post made %s" % users(home))
        site.shutdown()
        browser.collect_console()
        browser.errors = []

        browser.open(url + "/")
        browser.wait_for(lambda: browser.script("return document.getElementsByName('un').length") == 1, "the form")
        offset = browser.log_offset()
        fill(browser, NAME, PASSWORD)
        browser.wait_for(lambda: browser.requests_since(offset, "GET / "), "the move to the root")
        if users(home) != [NAME]:
            failures.append("the administrator: %s" % users(home))
        if " 401 " not in browser.requests_since(offset, "GET / ")[0]:
            failures.append("the root without credentials: %s" % browser.requests_since(offset, "GET / "))
        browser.basic_auth(NAME, PASSWORD)
        browser.open(url + "/")
        browser.wait_for(lambda: "default" in browser.script(
            "return Array.from(document.querySelectorAll('.baseBlock h2')).map(function (e) { return e.textContent; }).join()"),
            "the listing with the default instance")
        browser.collect_console()
        failures.extend("console: %s" % e for e in browser.errors if "401" not in e)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
