"""First run in a real browser, on a stack whose registry has no
administrator yet: the shell shows the first-run form in its panel; Create
with an empty field alerts and posts nothing; Create with both fields makes
the administrator and moves the browser to the app root, whose load gets
401 without credentials, and the shell with them, opened on the users
panel, its user named and no console errors.
Usage: /usr/bin/python3 first_run.py STACK_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import Browser  # noqa: E402

NAME = 'fïrst "admin" <b>%_'
PASSWORD = "p:w 'x' & é"


def stack_env(folder):
    env = {}
    with open(os.path.join(folder, "stack.env")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def alert_text(browser):
    """The open alert's text, accepted, or None when none is open."""
    try:
        alert = browser.driver.switch_to.alert
    except Exception:
        return None
    text = alert.text
    alert.accept()
    return text


def main():
    env = stack_env(sys.argv[1])
    admin = env["WEB_URL"] + "/vessa9/admin"
    browser = Browser(env["WEB_ACCESS_LOG"])
    failures = []
    try:
        offset = browser.log_offset()
        browser.open(admin + "/Admin.html")
        browser.wait_for(lambda: browser.script("return $('#admin-init-lazy .admin-lazy-content #admin-init-form').length")
                         == 1, "the first-run form in its panel")
        if not browser.script("return $('#admin-init-username').is(':visible')"):
            failures.append("the first-run form is not shown")

        fill = "$('#admin-init-username').val(arguments[0]); $('#admin-init-password').val(arguments[1]);"
        for user, password in (("", ""), (NAME, ""), ("", PASSWORD)):
            browser.script(fill, user, password)
            browser.script("$('#admin-init-form-button').trigger('click')")
            text = browser.wait_for(lambda: alert_text(browser), "the alert of %r %r" % (user, password))
            if text != "You must enter a valid username and password.":
                failures.append("the alert of %r %r: %r" % (user, password, text))
        if browser.requests_since(offset, "initialize.form.xhr"):
            failures.append("an empty field was posted")

        browser.script(fill, NAME, PASSWORD)
        browser.script("$('#admin-init-form-button').trigger('click')")
        browser.wait_for(lambda: [line for line in browser.requests_since(offset, "GET /vessa9/admin/ ")
                                  if '" 401 ' in line], "the app root's 401")
        posts = browser.requests_since(offset, "POST /vessa9/admin/initialize.form.xhr ")
        if len(posts) != 1 or '" 200 ' not in posts[0]:
            failures.append("the first-run posts: %s" % posts)
        # The refused load is logged by the browser as a failed resource.
        browser.collect_console()
        browser.errors = []

        browser.basic_auth(NAME, PASSWORD)
        browser.open(admin + "/")
        browser.wait_for(lambda: browser.script("return $('#admin-users-lazy').is(':visible') && "
                                                "!$('#admin-users-lazy').hasClass('admin-not-loaded')"),
                         "the users panel open")
        hidden = browser.script("return $('.admin-lazy:visible').map(function() { return this.id; }).get()")
        if hidden != ["admin-users-lazy"]:
            failures.append("panels shown: %s" % hidden)
        user = browser.script("return $('.top-bar span').text()")
        if user != "Logged in as: " + NAME:
            failures.append("the user line: %r" % user)
        errors = browser.collect_console()
        if errors:
            failures.append("console errors: %s" % errors)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        browser.close()
    for failure in failures:
        print("--- " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
