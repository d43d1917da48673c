"""The data-source panel and the database browser in a real browser, on the
shared web stack with the SQLite and MySQL modules loaded and the run's
MariaDB server. Data sources: the tree sorted by name with "(1 host)" and
"(3 hosts)", every section collapsed until its heading is clicked; a
MariaDB host added through the add-host form, edited (its password field
written empty, the stored password kept, so the host still connects) and a
SQLite host deleted, each reloading /ds. Database browser: the four selects
cascade; "Select *" fills the statement and pages the table's rows; a cell
holding <b>& shows it once, literally; a statement with an SQL error
alerts its message. Sessions: MySQL chosen, the MySQLDS database holding
"vessa" picked and its table made after the host was read listed with its
session on the first switch, a sessions table created through the prompt,
selected and its session listed. No console errors.
Usage: /usr/bin/python3 ds_browser.py STACK_DIR MARIADB_STATE"""

import base64
import os
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, read_env, report, stack_env  # noqa: E402
from admin_case import make_admin  # noqa: E402
from selenium.common.exceptions import UnexpectedAlertPresentException  # noqa: E402

USER, PASSWORD = "dsbrowser", "b r0wse"


def mysql(maria, statements):
    subprocess.run(["mariadb", "-h", "127.0.0.1", "-P", maria["MARIADB_PORT"], "-u", maria["MARIADB_USER"],
                    "-p" + maria["MARIADB_PASSWORD"], maria["MARIADB_DATABASE"], "-e", statements], check=True)


class Admin:
    """Same-origin requests of the shell's scripts, signed in."""

    def __init__(self, env):
        self.base = env["WEB_URL"] + "/vessa9/admin"
        self.own = "http://127.0.0.1:" + env["WEB_PORT"]

    def post(self, path, data):
        headers = {"Origin": self.own, "X-Requested-With": "XMLHttpRequest",
                   "Authorization": "Basic " + base64.b64encode((USER + ":" + PASSWORD).encode()).decode()}
        request = urllib.request.Request(self.base + path, data=data.encode(), headers=headers)
        with urllib.request.urlopen(request) as answer:
            return answer.read().decode()


def main():
    env = stack_env(sys.argv[1])
    maria = read_env(os.path.join(sys.argv[2], "env"))
    home = env["WEB_HOME"]
    store = os.path.join(home, "SQLiteDBs", "vessa_datasources")
    work = tempfile.mkdtemp()
    admin = Admin(env)

    # An administrator of this case's own, and a registry without hosts.
    make_admin(env, USER, PASSWORD)
    with sqlite3.connect(store, timeout=5) as db:
        db.execute("DELETE FROM tables")
        db.execute("DELETE FROM databases")
        db.execute("DELETE FROM hosts")
        ids = dict(db.execute("SELECT name, id FROM datasources"))
    # Three SQLite hosts (folders); the second holds the browsed table.
    folders = []
    for n in range(3):
        folder = os.path.join(work, "lite%d" % n)
        os.mkdir(folder)
        folders.append(folder)
    with sqlite3.connect(os.path.join(folders[0], "aa.db")) as db:
        db.execute("CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT)")
        db.executemany("INSERT INTO big (v) VALUES (?)", [("<b>&",)] + [("row%d" % i,) for i in range(2, 38)])
    for folder in folders:
        admin.post("/ds.form.xhr", "-add&-d=%d&-name=%s&-port=&-uname=&-pass=&-enabled=yes"
                   % (ids["SQLiteBridge"], urllib.parse.quote(folder)))
    mysql(maria, "DROP TABLE IF EXISTS people; CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(9));"
          " INSERT INTO people VALUES (1, 'ann')")

    with browser_case(env["WEB_ACCESS_LOG"]) as (browser, failures):
        browser.basic_auth(USER, PASSWORD)
        panel = env["WEB_URL"] + "/vessa9/admin/ds"
        browser.open(panel)
        browser.wait_for(lambda: browser.script("return $('#admin-ds .section').length > 0")
                         and browser.bound("form.admin-ds-add-host-form", "submit"), "the data-source panel")
        headings = browser.script("return $('#admin-ds .bg-top-right > .bg-bottom-right > h4 a').map(function() { return $(this).text(); }).get()")
        if headings[:2] != ["MySQLDS", "SQLiteBridge (3 hosts)"]:
            failures.append("the data-source headings: %r" % headings[:2])
        if browser.script("return $('#admin-ds .section-content:visible').length") != 0:
            failures.append("a section starts open")
        browser.script("$('#admin-ds .section h4 a:first').click()")
        browser.wait_for(lambda: browser.script("return $('#admin-ds .section:first .section-content:first').is(':visible')"),
                         "the first section to open")

        # Add the MariaDB host through the add-host form of MySQLDS.
        my = str(ids["MySQLDS"])
        browser.script("$('#admin-ds .section:first h5 a:first').click()")
        for field, value in (("input-6-", "127.0.0.1"), ("input-7-", maria["MARIADB_PORT"]),
                             ("input-8-", maria["MARIADB_USER"]), ("input-12-", maria["MARIADB_PASSWORD"])):
            browser.script("$(document.getElementById(arguments[0])).val(arguments[1])", field + my, value)
        browser.script("$('#input-6-%s').closest('form').find('.admin-ds-add-host').click()" % my)
        browser.wait_for(lambda: browser.script("return $('#admin-ds .section h4 a:first').text()") == "MySQLDS (1 host)",
                         "the page reloaded with the new host")
        with sqlite3.connect(store, timeout=5) as db:
            host = db.execute("SELECT id, password FROM hosts WHERE id_datasource = ?", (ids["MySQLDS"],)).fetchone()
        if not host or host[1] != maria["MARIADB_PASSWORD"]:
            failures.append("the added host: %r" % (host,))
        hid = str(host[0]) if host else "0"
        if browser.script("return document.getElementById('input-55-' + arguments[0]).value", hid) != "":
            failures.append("the edit form holds a password")
        if maria["MARIADB_PASSWORD"] in browser.driver.page_source:
            failures.append("the stored password reached the page")

        # Edit it with the password field left empty: the flag changes, the
        # stored password stays.
        browser.script("$(document.getElementById('select-44-' + arguments[0])).val('no')", hid)
        offset = browser.log_offset()
        browser.script("$(document.getElementById('input-66-' + arguments[0])).closest('form').find('.admin-ds-edit-host').click()", hid)
        browser.wait_for(lambda: browser.requests_since(offset, "GET /vessa9/admin/ds.js"), "the reload after the edit")
        with sqlite3.connect(store, timeout=5) as db:
            edited = db.execute("SELECT port, enabled, password FROM hosts WHERE id = ?", (hid,)).fetchone()
        if edited != (maria["MARIADB_PORT"], "N", maria["MARIADB_PASSWORD"]):
            failures.append("the edited host: %r" % (edited,))

        # Delete the third SQLite host.
        with sqlite3.connect(store, timeout=5) as db:
            gone = db.execute("SELECT id FROM hosts WHERE name = ?", (folders[2],)).fetchone()[0]
        browser.wait_for(lambda: browser.script("return $('.admin-ds-host-id[value=\"%d\"]').length" % gone), "the host form")
        offset = browser.log_offset()
        browser.script("$('.admin-ds-host-id[value=\"%d\"]').closest('form').find('.admin-ds-delete-host').click()" % gone)
        browser.wait_for(lambda: browser.requests_since(offset, "GET /vessa9/admin/ds.js"), "the reload after the delete")
        browser.wait_for(lambda: browser.script("return $('#admin-ds .bg-top-right > .bg-bottom-right > h4 a').map(function() { return $(this).text(); }).get()")[:2]
                         == ["MySQLDS (1 host)", "SQLiteBridge (2 hosts)"], "the host to be gone")

        # The database browser: the cascade runs down to the first database.
        browser.open(env["WEB_URL"] + "/vessa9/admin/dbbrowse")
        selects = ["#db-select-25", "#db-select-26", "#db-select-27", "#db-select-28"]

        # The cascade shows the first table of each database it passes, and
        # a table of MariaDB's own schemas may refuse a plain read: such an
        # alert is dismissed on the way.
        def chosen():
            browser.alert_text()
            try:
                return browser.script("return $.map(arguments[0], function(s) { return $(s + ' option:selected').text(); })", selects)
            except UnexpectedAlertPresentException:
                return [None] * 4

        browser.wait_for(lambda: chosen()[2] not in ("", "..."), "the cascade to reach a database")

        def pick(select, text):
            browser.script("var s = $(arguments[0]); s.val(s.find('option').filter(function() { return $(this).text() == arguments[1]; })"
                           ".first().val()).change();".replace("arguments[1]", "'" + text + "'"), select)

        pick(selects[0], "SQLiteBridge")
        browser.wait_for(lambda: chosen()[1] == folders[0], "the first SQLite host")
        browser.wait_for(lambda: chosen()[2] not in ("", "..."), "its databases")
        pick(selects[2], "aa.db")
        browser.wait_for(lambda: chosen() == ["SQLiteBridge", folders[0], "aa.db", "big"], "the table big")
        browser.script("$('#admin-dbbrowse-select-star').click()")
        browser.wait_for(lambda: browser.script("return $('#admin-dbbrowse .admin-pagination-rows-count').text()") == "37 Row(s)",
                         "the rows of big")
        if browser.script("return $('#db-textarea-2').val()") != "SELECT * FROM big":
            failures.append("the statement box: %r" % browser.script("return $('#db-textarea-2').val()"))
        cells = lambda: browser.script("return $('#admin-dbbrowse-table tr.jqgrow').map(function() {"
                                       " return $(this).find('td').map(function() { return $(this).text(); }).get().join('|'); }).get()")
        browser.wait_for(lambda: len(cells()) == 10, "a page of ten rows")
        if cells()[0] != "1|<b>&" or browser.script("return $('#admin-dbbrowse .admin-pagination-page-count').text()") != "4":
            failures.append("the first page: %r" % cells()[:2])
        browser.script("$('#admin-dbbrowse .admin-pagination-button-last').click()")
        browser.wait_for(lambda: cells() and cells()[0] == "31|row31", "the last page")

        # Answers that come out of order: the rows of "Select *" held back
        # until a statement made after it has been shown are not shown.
        browser.script("var ajax = $.ajax; window.heldAnswers = [];"
                       "$.ajax = function(o) { if (window.holdAnswers && o.type === 'POST') { var done = o.success;"
                       " o.success = function(r) { window.heldAnswers.push(function() { done(r); }); }; }"
                       " return ajax.apply(this, arguments); };"
                       "window.holdAnswers = true; $('#admin-dbbrowse-select-star').click(); window.holdAnswers = false;")
        browser.script("$('#db-textarea-2').val('SELECT v FROM big WHERE id = 2'); $('#admin-dbbrowse-filter').click()")
        browser.wait_for(lambda: cells() == ["row2"] and browser.script("return window.heldAnswers.length") == 1,
                         "the statement's row, the rows of big held back")
        browser.script("window.heldAnswers[0]()")
        if cells() != ["row2"]:
            failures.append("an earlier answer shown after a later one: %r" % cells()[:2])

        # A statement with an SQL error alerts MariaDB's message.
        pick(selects[0], "MySQLDS")
        browser.wait_for(lambda: chosen()[1] == "127.0.0.1", "the MariaDB host")
        pick(selects[2], maria["MARIADB_DATABASE"])
        browser.wait_for(lambda: chosen()[2] == maria["MARIADB_DATABASE"] and chosen()[3] not in ("", "..."), "its tables")
        pick(selects[3], "people")
        browser.wait_for(lambda: chosen()[3] == "people", "the table people")
        browser.script("$('#admin-dbbrowse-select-star').click()")
        browser.wait_for(lambda: cells() == ["1|ann"], "the MariaDB rows")
        browser.script("$('#db-textarea-2').val('SELECT nope FROM people'); $('#admin-dbbrowse-filter').click()")
        text = browser.wait_for(browser.alert_text, "the statement's alert")
        if text != "Unknown column 'nope' in 'SELECT'":
            failures.append("the alert: %r" % text)
        headers = lambda: browser.script("return $('#admin-dbbrowse-table th').map(function() { return $.trim($(this).text()); }).get()")
        try:
            browser.wait_for(lambda: headers() == ["NO COLUMNS", ""] and cells() == [], "the empty table")
        except AssertionError:
            failures.append("after the failed statement: %r %r" % (headers(), cells()))

        # The sessions panel with MySQL: the host enabled again, the driver
        # switched to MySQL finds MySQLDS and picks the database whose alias
        # holds "vessa", and at once its table holding "session", made on
        # the server after the host's databases were read, with its
        # session; "Create Sessions Table" makes the proposed table,
        # selects it and lists its sessions.
        admin.post("/ds.form.xhr", "-h=%s&-name=127.0.0.1&-port=%s&-uname=%s&-enabled=yes"
                   % (hid, maria["MARIADB_PORT"], maria["MARIADB_USER"]))
        mysql(maria, "DROP TABLE IF EXISTS vessa_sessions; DROP TABLE IF EXISTS app_sessions;"
              " CREATE TABLE app_sessions (session_key VARCHAR(64) NOT NULL PRIMARY KEY, data MEDIUMTEXT NOT NULL,"
              " last_access DATETIME NOT NULL, expire_minutes INT NOT NULL);"
              " INSERT INTO app_sessions VALUES ('fedcba9876543210fedcba9876543210', 'x', NOW(), 15)")
        browser.open(env["WEB_URL"] + "/vessa9/admin/sessions")
        browser.wait_for(lambda: browser.script("return $('#admin-sessions-select-driver').length"), "the sessions panel")
        browser.script("$('#admin-sessions-select-driver').val('mysql').change()")
        browser.wait_for(lambda: browser.script("return $('#admin-sessions-select-db option:selected').text()") == maria["MARIADB_DATABASE"],
                         "the database holding vessa")
        first_switch = lambda: browser.script("return [$('#admin-sessions-select-db-table option:selected').text(),"
                                              " $('#admin-sessions-table tr.jqgrow td:first').text()]")
        try:
            browser.wait_for(lambda: first_switch() == ["app_sessions", "fedcba98\u2026"], "the new table's session")
        except AssertionError:
            failures.append("the first switch to MySQL shows %r" % first_switch())
        listed = browser.script("return $('#admin-sessions-select-db option').map(function() { return $(this).text(); }).get()")
        if set(listed) & {"information_schema", "performance_schema", "mysql", "sys"}:
            failures.append("a schema of the server's own is listed: %r" % listed)
        browser.script("$('#admin-sessions-create-table').click()")
        prompt = browser.wait_for(lambda: browser.driver.switch_to.alert, "the table name's prompt")
        if prompt.text != 'Enter a name for a new MySQL sessions storage table that will be created in the database "%s".' % maria["MARIADB_DATABASE"]:
            failures.append("the prompt: %r" % prompt.text)
        prompt.accept()
        browser.wait_for(lambda: browser.script("return $('#admin-sessions-select-db-table option:selected').text()") == "vessa_sessions",
                         "the new table selected")
        mysql(maria, "INSERT INTO vessa_sessions VALUES ('0123456789abcdef0123456789abcdef', 'x', NOW(), 15)")
        browser.script("$('#admin-sessions-select-db-table').change()")
        browser.wait_for(lambda: browser.script("return $('#admin-sessions-table tr.jqgrow td:first').text()") == "01234567\u2026",
                         "the MySQL session listed")
        failures.extend("console: " + e for e in browser.collect_console())
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
