"""The sessions, log book and email panels in a real browser, against stores
seeded beside the stack's server. Sessions: the panel lists the SQLite
store with every key masked and no whole key anywhere in the page; "Delete
Expired Sessions" removes only the expired rows; "In memory" made the
default is marked at once and, after a reload, by the fragment. Log book:
five quick keys make one request; "Delete All Found" deletes only the page
on show; Settings opens its modal and Save closes it, the routing stored.
Email: the status filter sends -q; delete and requeue run after
confirmation, also for an id holding quotes and a character reference,
which stays out of the rows' markup, and declining sends nothing. The shell's log-book drop-down
against the real endpoint: 157 characters whole, 158 cut to 157 and
"...", an empty log "No messages". No console errors.
Usage: /usr/bin/python3 monitors_browser.py STACK_DIR"""

import json
import os
import re
import secrets
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, each_step, report, stack_env  # noqa: E402
from admin_case import make_admin  # noqa: E402

NAME, PASSWORD = "watcher", "w4tch"


def database(env, name):
    return sqlite3.connect(os.path.join(env["WEB_HOME"], "SQLiteDBs", name), timeout=5)


def run(db, *statements):
    with db:
        for statement in statements:
            if isinstance(statement, tuple):
                db.executemany(*statement)
            else:
                db.execute(statement)


def accept_dialogs(browser, answer):
    """window.confirm answers answer; each question asked is kept."""
    browser.script("window.asked = []; window.confirm = function(q) { window.asked.push(q); return arguments[0]; }"
                   .replace("arguments[0]", "true" if answer else "false"))


def sessions_panel(browser, env, admin, failures):
    store = database(env, "vessa_session")
    run(store, "CREATE TABLE IF NOT EXISTS sessions (session_key TEXT PRIMARY KEY, data TEXT NOT NULL, "
               "last_access TEXT NOT NULL, expire_minutes INTEGER NOT NULL)", "DELETE FROM sessions")
    keys = [secrets.token_hex(16) for _ in range(10)]
    expired = set(keys[i] for i in (1, 4, 7))
    run(store, ("INSERT INTO sessions VALUES (?, ?, datetime('now', ?), 10)",
                [(k, "<serialization><map><pair><string>v%d</string><integer>1</integer></pair></map></serialization>" % i,
                  "-30 minutes" if k in expired else "-1 minutes") for i, k in enumerate(keys)]))
    prefs = database(env, "vessa_internal")
    run(prefs, "CREATE TABLE IF NOT EXISTS global_prefs (store_key TEXT PRIMARY KEY, data TEXT)",
        "DELETE FROM global_prefs WHERE store_key = 'session_default_driver'")

    def cells(column):
        return browser.script("return $('#admin-sessions-table td[aria-describedby$=\"_%s\"]')"
                              ".map(function() { return $(this).text(); }).get()" % column)

    # The shell's own page adds the browser's admin session to the store.
    def stored_keys():
        return [row[0] for row in store.execute("SELECT session_key FROM sessions ORDER BY rowid")]

    browser.open(admin + "/sessions")
    browser.wait_for(lambda: len(cells("session_key")) == len(stored_keys()) > 10, "the sessions listed")
    everything = stored_keys()
    if cells("session_key") != [k[:8] + "\u2026" for k in everything] or everything[:10] != keys:
        failures.append("the keys shown: %s" % cells("session_key"))
    if cells("data")[:10] != ["v%d" % i for i in range(10)]:
        failures.append("the variables shown: %s" % cells("data"))
    text = browser.driver.page_source + browser.script("return document.body.innerText")
    if re.search(r"[0-9a-f]{32}", text) or any(k in text for k in everything):
        failures.append("a whole key in the page")

    browser.script("$('#admin-sessions-delete-expired').trigger('click')")
    browser.wait_for(lambda: len(cells("session_key")) == len(everything) - 3, "the sessions left")
    if stored_keys() != [k for k in everything if k not in expired]:
        failures.append("after Delete Expired: %s" % stored_keys())

    def options():
        return browser.script("return $('#admin-sessions-select-driver option').map(function() {"
                              " return $(this).text() + ($(this).is(':selected') ? '*' : ''); }).get().join(';')")

    browser.script("$('#admin-sessions-select-driver').val('memory')")
    browser.script("$('#admin-sessions-set-default').trigger('click')")
    if options() != "SQLite;In memory (default)*;MySQL":
        failures.append("the default marked at once: %s" % options())

    def stored():
        return [row[0] for row in prefs.execute("SELECT data FROM global_prefs WHERE store_key = 'session_default_driver'")]
    browser.wait_for(lambda: stored() == ["memory"], "the default stored")
    browser.open(admin + "/sessions")
    browser.wait_for(lambda: browser.script("return $('#admin-sessions-select-driver').length") == 1, "the panel again")
    if options() != "SQLite;In memory (default)*;MySQL":
        failures.append("the default after a reload: %s" % options())
    run(prefs, "DELETE FROM global_prefs WHERE store_key = 'session_default_driver'")


def logbook_panel(browser, env, admin, failures):
    book = database(env, "vessa_logbook")
    run(book, "DELETE FROM logbook", ("INSERT INTO logbook (id, message, date_time) VALUES (?, ?, ?)",
                                      [(i, "entry <b>%d</b>" % i, "2026-01-01 10:%02d:00" % i) for i in range(1, 26)]))

    def messages():
        return browser.script("return $('#admin-logbook-table td[aria-describedby$=\"_message\"]')"
                              ".map(function() { return $(this).text(); }).get()")

    browser.open(admin + "/logbook")
    browser.wait_for(lambda: len(messages()) == 10, "the first page of the log book")
    if messages()[0] != "entry <b>25</b>":
        failures.append("the newest message as text: %s" % messages()[:1])

    # Five keys typed at once: one request, 750 ms after the last.
    offset = browser.log_offset()
    field = browser.driver.find_element("id", "admin-logbook-message-input-4")
    field.send_keys("ry <b")
    browser.wait_for(lambda: browser.requests_since(offset, "logbook.xhr"), "the filter's request")
    browser.wait_for(lambda: messages() and all("ry <b" in m for m in messages()), "the filtered rows")
    time.sleep(0.5)
    sent = browser.requests_since(offset, "logbook.xhr")
    if len(sent) != 1 or "-m=ry%20%3Cb" not in sent[0]:
        failures.append("five keys sent: %s" % sent)

    # Delete All Found: the ten rows on show, no other.
    browser.script("$('#admin-logbook-deleteshown-button').trigger('click')")
    browser.wait_for(lambda: messages() and messages()[0] == "entry <b>15</b>", "the page after the delete")
    left = [row[0] for row in book.execute("SELECT id FROM logbook ORDER BY id")]
    if left != list(range(1, 16)):
        failures.append("after Delete All Found: %s" % left)

    # Settings: the modal over the panel; Save posts and closes it.
    def visible(panel):
        return browser.script("return $('#admin-%s-lazy').is(':visible')" % panel)
    browser.script("$('#admin-logbook-settings').trigger('click')")
    browser.wait_for(lambda: visible("logbook-settings") and browser.script(
        "return $('#admin-logbook-settings-form input[type=checkbox]').length") == 15
        and browser.bound(".admin-logbook-settings-submit", "click"), "the settings modal")
    browser.script("$('#admin-logbook-settings-form input[type=checkbox]').prop('checked', false);"
                   "$('input[name=log-dest-console-critical], input[name=log-dest-database-critical]').prop('checked', true);"
                   "$('.admin-logbook-settings-submit').trigger('click')")
    browser.wait_for(lambda: not visible("logbook-settings") and visible("logbook"), "the modal closed by Save")
    prefs = database(env, "vessa_internal")
    routes = [row[0] for row in prefs.execute("SELECT data FROM global_prefs WHERE store_key LIKE 'log_destination_%' "
                                              "ORDER BY store_key")]
    if routes != ["5", "0", "0", "0", "0"]:
        failures.append("the routing saved: %s" % routes)
    run(prefs, "DELETE FROM global_prefs WHERE store_key LIKE 'log_destination_%'")


def email_panel(browser, env, admin, failures):
    queue = database(env, "vessa_email")
    # An id the grid's markup must not take for its own.
    hostile = "q'&amp; data-injected='1"
    run(queue, "DELETE FROM smtp_queue", ("INSERT INTO smtp_queue (id_site, mime_recipients, mime_from, queue_status) "
                                          "VALUES (?, ?, ?, ?)",
                                          [("m%d" % i, "<i>to%d</i>" % i, "from", "error" if i % 3 == 0 else "queued")
                                           for i in range(1, 13)] + [("a&b=c", "x", "from", "error"),
                                                                     (hostile, "y", "from", "error")]))

    def ids():
        return browser.script("return $('#admin-email-table td[aria-describedby$=\"_id\"]')"
                              ".map(function() { return $(this).text(); }).get()")

    browser.open(admin + "/email")
    browser.wait_for(lambda: len(ids()) == 10, "the first page of the queue")
    recipient = browser.script("return $('#admin-email-table td[aria-describedby$=\"_mime_recipients\"]').first().text()")
    if recipient != "<i>to1</i>":
        failures.append("a recipient as text: %r" % recipient)
    offset = browser.log_offset()
    browser.script("$('#admin-email-select-17').val('error').trigger('change')")
    browser.wait_for(lambda: ids() == ["m3", "m6", "m9", "m12", "a&b=c", hostile], "the error entries")
    if browser.script("return $('#admin-email-table tr[data-injected]').length"):
        failures.append("an id written into the rows' markup")
    if not all("-q=error" in line for line in browser.requests_since(offset, "email.xhr")):
        failures.append("the filter's requests: %s" % browser.requests_since(offset, "email.xhr"))

    def status(id_site):
        return [row[0] for row in queue.execute("SELECT queue_status FROM smtp_queue WHERE id_site = ?", (id_site,))]

    def row_cell(id_site, column):
        return ("$('#admin-email-table tr').filter(function() {"
                " return $(this).find('td[aria-describedby$=\"_id\"]').text() === %s; })"
                ".find('td[aria-describedby$=\"_%s\"]').trigger('click')" % (json.dumps(id_site), column))

    for answer in (False, True):
        offset = browser.log_offset()
        accept_dialogs(browser, answer)
        browser.script(row_cell("a&b=c", "queue_status"))
        browser.script(row_cell(hostile, "queue_status"))
        browser.script(row_cell("m3", "Delete"))
        asked = browser.script("return window.asked")
        if asked != ["Are you sure you wish to re-queue this email?\na&b=c",
                     "Are you sure you wish to re-queue this email?\n" + hostile, 'Delete the email "m3" FOREVER?']:
            failures.append("the questions: %s" % asked)
        if answer:
            browser.wait_for(lambda: status("a&b=c") == ["queued"] and status(hostile) == ["queued"] and status("m3") == [],
                             "the requeues and delete")
            browser.wait_for(lambda: ids() == ["m6", "m9", "m12"], "the table after the changes")
        else:
            time.sleep(0.5)
            if (browser.requests_since(offset, "email.form.xhr") or status("a&b=c") != ["error"] or status(hostile) != ["error"]
                    or status("m3") != ["error"]):
                failures.append("declining sent %s" % browser.requests_since(offset, "email.form.xhr"))


def dropdown(browser, env, failures):
    """The shell's log-book drop-down on a page of the web root's static
    folder that loads the shell's scripts, against the real log book."""
    folder = os.path.join(os.path.dirname(env["WEB_HOME"]), "root", "static")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "dropdown.html"), "w") as page:
        page.write('<html><head><script src="/vessa9/admin/js/jquery-1.3.2.min.js"></script>'
                   '<script src="/vessa9/admin/js/grid/jquery.jqgrid.min.js"></script>'
                   '<script src="/vessa9/admin/js/vs.js"></script></head><body>'
                   '<ul id="right-nav"><li class="error"><a href="#" class="right-opener active">log</a>'
                   '<div class="drop-right-holder"><div class="drop-main"><div class="drop-content"><p>-</p></div>'
                   '<div class="bottom"><strong>-</strong></div></div></div></li></ul></body></html>')
    book = database(env, "vessa_logbook")
    browser.open(env["WEB_URL"] + "/static/dropdown.html")
    for message, want in (("x" * 157, "x" * 157), ("y" * 158, "y" * 157 + "..."), (None, "No messages")):
        run(book, "DELETE FROM logbook")
        if message:
            run(book, ("INSERT INTO logbook (message, date_time) VALUES (?, '2026-01-02 03:04:05')", [(message,)]))
        browser.script("$('.drop-content p').text('-'); $('.error a.right-opener').trigger('click')")
        browser.wait_for(lambda: browser.script("return $('.drop-content p').text()") != "-", "the drop-down's text")
        shown = browser.script("return [$('.drop-content p').text(), $('.drop-main .bottom strong').text()]")
        if shown != [want, "2026-01-02 03:04:05" if message else ""]:
            failures.append("the drop-down for %d characters: %s" % (len(message or ""), shown))


def main():
    env = stack_env(sys.argv[1])
    make_admin(env, NAME, PASSWORD)
    admin = env["WEB_URL"] + "/vessa9/admin"
    with browser_case(env["WEB_ACCESS_LOG"]) as (browser, failures):
        browser.basic_auth(NAME, PASSWORD)
        each_step(failures, (sessions_panel, logbook_panel, email_panel), browser, env, admin, failures)
        each_step(failures, (dropdown,), browser, env, failures)
        failures.extend("console: " + e for e in browser.collect_console())
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
