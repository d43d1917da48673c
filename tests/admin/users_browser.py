"""The users and groups panels in a real browser, on the shared web stack,
the registry put back to first run and seeded through the endpoints. Users:
the first 10 users by name, the pager's next and first pages; five quick letters in the name field making one
listing request, 750 ms or more after the last key; the status editor
sending es=N and the groups editor with every box cleared sending gsa;
a declined delete sending nothing and a confirmed one removing the user;
the add-user dialog dimming the panel, adding a user to two groups,
refreshing and closing, and a second add of the name alerting "Failed: 500
Username conflict" with the dialog kept. Groups: the same walk (add, a
second add of the name alerting "Failed: 500 Group name conflict", rename,
disable, delete, an editor left with Escape sending nothing), and removing ADMINISTRATORS alerting the refusal
with the group kept. A user named with markup and a group named
O'Brien & <b> show literally in cells, the filter and the editors, and run
nothing; a group name with a line break is one box of the groups editor. No console errors.
Usage: /usr/bin/python3 users_browser.py STACK_DIR"""

import base64
import os
import sqlite3
import sys
import time
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, report, stack_env  # noqa: E402

ADMIN, PASSWORD = "Chief", "ch1ef"
MARKUP = "<img src=x onerror=window.__ran=1>"
GROUP = "O'Brien & <b>"
LINES = "two\nlines"

# Records the page's requests (method, URL, body, time) and its alerts and
# confirmations, answering each confirmation with window.__confirmAnswer.
HOOKS = """
if (!window.__requests) {
  window.__requests = []; window.__alerts = []; window.__confirms = []; window.__confirmAnswer = true;
  var open = XMLHttpRequest.prototype.open, send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function(method, url) {
    this.__entry = {method: method, url: String(url)};
    return open.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function(body) {
    if (this.__entry) {
      this.__entry.body = body === undefined || body === null ? null : String(body);
      this.__entry.at = performance.now();
      window.__requests.push(this.__entry);
    }
    return send.apply(this, arguments);
  };
  window.alert = function(text) { window.__alerts.push(String(text)); };
  window.confirm = function(text) { window.__confirms.push(String(text)); return window.__confirmAnswer; };
}
"""


def seed(env):
    """The registry back to first run, the administrator made, then users
    and groups added through the endpoints as the shell's scripts do."""
    store = os.path.join(env["WEB_HOME"], "SQLiteDBs", "vessa_security")
    db = sqlite3.connect(store, timeout=5)
    db.executescript("""
        DELETE FROM ug_map WHERE id_group IN (SELECT id FROM groups WHERE name = 'ADMINISTRATORS')
          OR id_user IN (SELECT id FROM users WHERE name NOT IN ('ANONYMOUS'));
        DELETE FROM users WHERE name <> 'ANONYMOUS';
        DELETE FROM ug_map WHERE id_group IN (SELECT id FROM groups WHERE name NOT IN ('ADMINISTRATORS', 'ANYUSER'));
        DELETE FROM groups WHERE name NOT IN ('ADMINISTRATORS', 'ANYUSER');
        UPDATE groups SET enabled = 'Y' WHERE name IN ('ADMINISTRATORS', 'ANYUSER');
        UPDATE registry_serial SET serial = serial + 1;""")
    db.commit()
    db.close()
    admin = env["WEB_URL"] + "/vessa9/admin"
    origin = "http://127.0.0.1:" + env["WEB_PORT"]

    def post(path, fields, auth=True):
        headers = {"Origin": origin, "X-Requested-With": "XMLHttpRequest"}
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % (ADMIN, PASSWORD)).encode()).decode()
        request = urllib.request.Request(admin + path, data=urllib.parse.urlencode(fields).encode(), headers=headers)
        with urllib.request.urlopen(request) as answer:
            return answer.read().decode()

    assert post("/initialize.form.xhr", {"un": ADMIN, "pw": PASSWORD}, auth=False) == "Success"
    for name in (GROUP, "staff", "night shift", LINES):
        post("/groups.add.form.xhr", [("actn", "a"), ("gn", name), ("cmt", "about " + name)])
    names = [MARKUP] + ["user%02d" % i for i in range(1, 13)]
    for i, name in enumerate(names):
        fields = [("actn", "a"), ("un", name), ("pw", "pw"), ("en", "E"), ("cmt", "c%d" % i), ("grps", "staff")]
        if i % 2 == 0:
            fields.append(("grps", GROUP))
        post("/users.add.form.xhr", fields)
    return store


def form(body):
    """A form-encoded body's pairs."""
    return urllib.parse.parse_qsl(body, keep_blank_values=True)


# The failed loads the console shows for the refusals the cases ask for.
EXPECTED_LOADS = ("users.add.form.xhr - Failed to load resource: the server responded with a status of 500 (Invalid)",
                  "groups.add.form.xhr - Failed to load resource: the server responded with a status of 500 (Invalid)",
                  "groups.form.xhr - Failed to load resource: the server responded with a status of 500 (The ADMINISTRATORS")


def query(store, text, *args):
    db = sqlite3.connect(store, timeout=5)
    try:
        return db.execute(text, args).fetchall()
    finally:
        db.close()


def groups_of(store, name):
    return [r[0] for r in query(store, "SELECT g.name FROM ug_map m JOIN groups g ON g.id = m.id_group JOIN users u"
                                       " ON u.id = m.id_user WHERE u.name = ? ORDER BY g.name", name)]


def user_id(store, name):
    rows = query(store, "SELECT id FROM users WHERE name = ?", name)
    return rows[0][0] if rows else None


class Panels:
    def __init__(self, browser, store, failures):
        self.b, self.store, self.failures = browser, store, failures

    def js(self, text, *args):
        return self.b.script(text, *args)

    def requests(self, since, needle, method=None):
        return [r for r in self.js("return window.__requests")[since:]
                if needle in r["url"] and (method is None or r["method"] == method)]

    def mark(self):
        return len(self.js("return window.__requests"))

    def idle(self):
        """Waits until no request of the page is open and the grids are drawn."""
        self.b.wait_for(lambda: self.js("return $.active === 0 && $('.loading:visible').length === 0"), "idle page")

    def cell(self, table, rowid, column):
        return self.b.driver.find_element(
            By.CSS_SELECTOR, "#%s-grid tr[id='%s'] td[aria-describedby='%s-grid_%s']" % (table, rowid, table, column))

    def texts(self, table, column):
        return self.js("return $('#%s-grid tr.jqgrow td[aria-describedby=\"%s-grid_%s\"]').map(function() {"
                       " return $(this).text(); }).get()" % (table, table, column))

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)

    def users(self):
        b, store = self.b, self.store
        self.b.wait_for(lambda: len(self.texts("admin-users-table", "name")) > 0, "the users table")
        self.idle()
        first = [r[0] for r in query(store, "SELECT name FROM users WHERE name <> 'ANONYMOUS' ORDER BY name LIMIT 10")]
        self.check(self.texts("admin-users-table", "name") == first,
                   "the first page: %r, expected %r" % (self.texts("admin-users-table", "name"), first))
        rows = query(store, "SELECT count(*) FROM users WHERE name <> 'ANONYMOUS'")[0][0]
        self.check(self.js("return $('#admin-users .admin-pagination-rows-count').text()") == "%d Row(s)" % rows,
                   "the rows count")
        # The pager: next asks for the second page, first for the first again.
        since = self.mark()
        b.driver.find_element(By.CSS_SELECTOR, "#admin-users .admin-pagination-button-next").click()
        b.wait_for(lambda: self.requests(since, "/users.xhr"), "the next page's request")
        self.idle()
        second = [r[0] for r in query(store, "SELECT name FROM users WHERE name <> 'ANONYMOUS' ORDER BY name LIMIT 10 OFFSET 10")]
        self.check("?-skip=10&-take=10&" in self.requests(since, "/users.xhr")[0]["url"] and
                   self.texts("admin-users-table", "name") == second, "the second page: %r" % self.texts("admin-users-table", "name"))
        self.check(self.js("return $('#admin-users .admin-pagination-page-count').text()") == str((rows + 9) // 10), "the page count")
        b.driver.find_element(By.CSS_SELECTOR, "#admin-users .admin-pagination-button-first").click()
        b.wait_for(lambda: self.texts("admin-users-table", "name") == first, "the first page again")
        self.idle()
        # Markup in a name is text in its cell and runs nothing.
        self.check(MARKUP in self.texts("admin-users-table", "name"), "the markup user's cell")
        self.check(self.js("return $('#admin-users-table img').length") == 0, "an image drawn from a name")
        options = self.js("return $('#select-17 option').map(function() { return $(this).text() + '=' + $(this).val(); }).get()")
        self.check(options == ["Any Group=ANYUSER", "ADMINISTRATORS=ADMINISTRATORS", GROUP + "=" + GROUP,
                               "staff=staff", "night shift=night shift", LINES + "=" + LINES], "the group filter: %r" % options)

        # Five quick letters: one listing request, 750 ms or more after the last key.
        self.js("$('#user-name-input-4').on('keyup', function() { window.__lastKey = performance.now(); })")
        since = self.mark()
        b.driver.find_element(By.ID, "user-name-input-4").send_keys("user0")
        b.wait_for(lambda: self.requests(since, "/users.xhr"), "the live filter's request")
        self.idle()
        time.sleep(1)
        sent = self.requests(since, "/users.xhr")
        self.check(len(sent) == 1 and "-n=user0&" in sent[0]["url"], "the live filter's requests: %r" % sent)
        delay = sent[0]["at"] - self.js("return window.__lastKey")
        self.check(750 <= delay <= 2750, "the live filter's delay: %d ms" % delay)
        self.check(self.texts("admin-users-table", "name") == ["user%02d" % i for i in range(1, 10)], "the filtered list")

        # The group filter of the markup group: its members, the name filter kept.
        since = self.mark()
        Select(b.driver.find_element(By.ID, "select-17")).select_by_visible_text(GROUP)
        b.wait_for(lambda: self.requests(since, "/users.xhr"), "the group filter's request")
        self.idle()
        url = self.requests(since, "/users.xhr")[0]["url"]
        self.check("-g=" + urllib.parse.quote(GROUP, safe="'") + "&-n=user0&" in url, "the group filter's query: " + url)
        self.check(self.texts("admin-users-table", "name") == ["user%02d" % i for i in (2, 4, 6, 8)],
                   "the group's members: %r" % self.texts("admin-users-table", "name"))
        Select(b.driver.find_element(By.ID, "select-17")).select_by_value("ANYUSER")
        self.idle()
        self.js("$('#user-name-input-4').val('')")
        self.js("$('#admin-users-filter-submit').submit()")
        b.wait_for(lambda: len(self.texts("admin-users-table", "name")) == 10, "the unfiltered list")
        self.idle()

        # The status editor: Disabled sends es=N.
        uid = user_id(store, "user03")
        since = self.mark()
        self.cell("admin-users-table", uid, "enabled").click()
        select = b.wait_for(lambda: self.cell("admin-users-table", uid, "enabled").find_elements(By.TAG_NAME, "select"),
                            "the status editor")[0]
        Select(select).select_by_visible_text("Disabled")
        b.wait_for(lambda: self.requests(since, "/users.form.xhr", "POST"), "the status change")
        self.idle()
        body = self.requests(since, "/users.form.xhr", "POST")[0]["body"]
        self.check(body == "nm=user03&es=N&id=%d" % uid, "the status change's body: %r" % body)
        self.check(query(store, "SELECT enabled FROM users WHERE id = ?", uid) == [("N",)], "user03 not disabled")
        self.check(self.cell("admin-users-table", uid, "enabled").text == "Disabled", "the status cell after the edit")

        # The groups editor: the markup group's box shows its name; every box cleared sends gsa.
        uid = user_id(store, "user02")
        since = self.mark()
        self.cell("admin-users-table", uid, "groups").click()
        boxes = b.wait_for(lambda: self.cell("admin-users-table", uid, "groups").find_elements(By.CSS_SELECTOR, "input"),
                           "the groups editor")
        labels = self.js("return $(arguments[0]).find('label').map(function() { return this.textContent; }).get()",
                         self.cell("admin-users-table", uid, "groups"))
        self.check(labels == ["ADMINISTRATORS", GROUP, "night shift", "staff", LINES], "the groups editor's boxes: %r" % labels)
        for box in boxes:
            if box.is_selected():
                box.click()
        boxes[0].send_keys(Keys.ENTER)
        b.wait_for(lambda: self.requests(since, "/users.form.xhr", "POST"), "the groups change")
        self.idle()
        body = self.requests(since, "/users.form.xhr", "POST")[0]["body"]
        self.check(body == "nm=user02&gsa&id=%d" % uid, "the groups change's body: %r" % body)
        self.check(groups_of(store, "user02") == ["ANYUSER"], "user02's groups: %r" % groups_of(store, "user02"))
        self.check(self.cell("admin-users-table", uid, "groups").text == "0 Groups", "the groups cell after the edit")

        # Delete: declined sends nothing; confirmed removes.
        uid = user_id(store, "user01")
        since = self.mark()
        self.js("window.__confirmAnswer = false")
        self.cell("admin-users-table", uid, "Delete").click()
        time.sleep(0.5)
        self.check(self.js("return window.__confirms.slice(-1)[0]") == 'Delete the user "user01" FOREVER?', "the question")
        self.check(not self.requests(since, "/users.form.xhr"), "a declined delete sent a request")
        self.check(user_id(store, "user01") == uid, "a declined delete removed the user")
        self.js("window.__confirmAnswer = true")
        self.cell("admin-users-table", uid, "Delete").click()
        b.wait_for(lambda: user_id(store, "user01") is None, "the confirmed delete")
        self.idle()
        self.check(self.requests(since, "/users.form.xhr")[0]["body"] == "id=%d" % uid, "the delete's body")

        # The add-user dialog: dims the panel, adds to two groups, refreshes, closes.
        b.driver.find_element(By.ID, "admin-users-add-button").click()
        b.wait_for(lambda: self.js("return $('#admin-users-add-lazy').is(':visible') && $('#admin-users-add-lazy').css('opacity') === '1'"
                                   " && $('#admin-users-lazy').css('opacity') === '0.5' && $('#select-31 option').length === 6"),
                   "the add-user dialog over the dimmed panel")
        dialog = "#admin-users-add-lazy "
        b.driver.find_element(By.CSS_SELECTOR, dialog + "#input-1").send_keys("aaa new & = +")
        b.driver.find_element(By.CSS_SELECTOR, dialog + "#input-2").send_keys("p w")
        groups = Select(b.driver.find_element(By.CSS_SELECTOR, dialog + "#select-31"))
        groups.select_by_visible_text(GROUP)
        groups.select_by_visible_text("night shift")
        since = self.mark()
        b.driver.find_element(By.CSS_SELECTOR, dialog + ".admin-users-add-submit").click()
        b.wait_for(lambda: not self.js("return $('#admin-users-add-lazy').is(':visible')")
                   and self.js("return $('#admin-users-lazy').css('opacity')") == "1", "the dialog closed")
        self.idle()
        self.check(groups_of(store, "aaa new & = +") == [GROUP, "night shift"],
                   "the new user's groups: %r" % groups_of(store, "aaa new & = +"))
        self.check(len(self.requests(since, "/users.xhr")) == 1, "the table not refreshed once after the add")
        self.check("aaa new & = +" in self.texts("admin-users-table", "name"), "the new user not listed")
        # The same name again: the alert, and the dialog stays.
        b.driver.find_element(By.ID, "admin-users-add-button").click()
        b.wait_for(lambda: self.js("return $('#admin-users-add-lazy').is(':visible')"), "the dialog again")
        b.driver.find_element(By.CSS_SELECTOR, dialog + ".admin-users-add-submit").click()
        b.wait_for(lambda: self.js("return window.__alerts.length > 0"), "the failed add's alert")
        time.sleep(0.7)
        self.check(self.js("return window.__alerts") == ["Failed: 500 Username conflict"],
                   "the failed add's alert: %r" % self.js("return window.__alerts"))
        self.check(self.js("return $('#admin-users-add-lazy').is(':visible')"), "the dialog closed after a failure")
        self.js("window.__alerts = []")
        b.driver.find_element(By.CSS_SELECTOR, dialog + ".admin-users-add-cancel").click()
        b.wait_for(lambda: not self.js("return $('#admin-users-add-lazy').is(':visible')"), "the dialog cancelled")

    def groups(self):
        b, store = self.b, self.store
        self.js("$('#admin-groups-lazy .admin-lazy-url').click()")
        b.wait_for(lambda: len(self.texts("admin-groups-table", "Name")) > 0, "the groups table")
        self.idle()
        self.check(self.texts("admin-groups-table", "Name") == ["ADMINISTRATORS", GROUP, "staff", "night shift", LINES],
                   "the groups: %r" % self.texts("admin-groups-table", "Name"))
        # user01 was removed and user02 left every group; the new user joined two.
        self.check(self.texts("admin-groups-table", "Users") == ["1 User", "7 Users", "11 Users", "1 User", "0 Users"],
                   "the member counts: %r" % self.texts("admin-groups-table", "Users"))
        self.check(self.js("return $('#admin-groups-table b').length") == 0, "markup drawn from a group name")

        # Add through the dialog.
        b.driver.find_element(By.ID, "admin-groups-add-button").click()
        b.wait_for(lambda: self.js("return $('#admin-groups-add-lazy').is(':visible') && $('#admin-groups-lazy').css('opacity') === '0.5'"),
                   "the add-group dialog")
        b.driver.find_element(By.ID, "admin-groups-add-input-1").send_keys("crew")
        b.driver.find_element(By.ID, "admin-groups-add-input-2").send_keys("a <i>comment</i>")
        b.driver.find_element(By.CSS_SELECTOR, ".admin-groups-add-submit").click()
        b.wait_for(lambda: not self.js("return $('#admin-groups-add-lazy').is(':visible')"), "the add-group dialog closed")
        self.idle()
        self.check(query(store, "SELECT enabled, comment FROM groups WHERE name = 'crew'") == [("Y", "a <i>comment</i>")],
                   "the new group")
        self.check("crew" in self.texts("admin-groups-table", "Name"), "the new group not listed")
        gid = query(store, "SELECT id FROM groups WHERE name = 'crew'")[0][0]
        # The same name again: the alert, and the dialog stays.
        self.js("window.__alerts = []")
        b.driver.find_element(By.ID, "admin-groups-add-button").click()
        b.wait_for(lambda: self.js("return $('#admin-groups-add-lazy').is(':visible')"), "the add-group dialog again")
        b.driver.find_element(By.CSS_SELECTOR, ".admin-groups-add-submit").click()
        b.wait_for(lambda: self.js("return window.__alerts.length > 0"), "the failed group add's alert")
        time.sleep(0.7)
        self.check(self.js("return window.__alerts") == ["Failed: 500 Group name conflict"],
                   "the failed group add's alert: %r" % self.js("return window.__alerts"))
        self.check(self.js("return $('#admin-groups-add-lazy').is(':visible')"), "the group dialog closed after a failure")
        b.driver.find_element(By.CSS_SELECTOR, "#admin-groups-add-lazy .admin-groups-add-cancel").click()
        b.wait_for(lambda: not self.js("return $('#admin-groups-add-lazy').is(':visible')"), "the group dialog cancelled")
        # The markup group's name editor holds its name as text; Escape leaves it.
        obrien = query(store, "SELECT id FROM groups WHERE name = ?", GROUP)[0][0]
        since = self.mark()
        self.cell("admin-groups-table", obrien, "Name").click()
        area = b.wait_for(lambda: self.cell("admin-groups-table", obrien, "Name").find_elements(By.TAG_NAME, "textarea"),
                          "the markup group's name editor")[0]
        self.check(area.get_attribute("value") == GROUP, "the name editor holds %r" % area.get_attribute("value"))
        area.send_keys(Keys.ESCAPE)
        b.wait_for(lambda: not self.cell("admin-groups-table", obrien, "Name").find_elements(By.TAG_NAME, "textarea"),
                   "the name editor left")
        self.check(not self.requests(since, "/groups.form.xhr"), "leaving an editor sent a change")
        self.check(self.cell("admin-groups-table", obrien, "Name").text == GROUP, "the markup group's cell after the editor")

        # Rename: the old name is sent as gn.
        since = self.mark()
        self.cell("admin-groups-table", gid, "Name").click()
        area = b.wait_for(lambda: self.cell("admin-groups-table", gid, "Name").find_elements(By.TAG_NAME, "textarea"),
                          "the name editor")[0]
        area.clear()
        area.send_keys("crew 2")
        area.send_keys(Keys.ENTER)
        b.wait_for(lambda: self.requests(since, "/groups.form.xhr", "POST"), "the rename")
        self.idle()
        body = self.requests(since, "/groups.form.xhr", "POST")[0]["body"]
        self.check(form(body) == [("gn", "crew"), ("gns", "crew 2")], "the rename's body: %r" % body)
        self.check(query(store, "SELECT name FROM groups WHERE id = ?", gid) == [("crew 2",)], "the group not renamed")

        # Disable.
        since = self.mark()
        self.cell("admin-groups-table", gid, "Enabled").click()
        select = b.wait_for(lambda: self.cell("admin-groups-table", gid, "Enabled").find_elements(By.TAG_NAME, "select"),
                            "the status editor")[0]
        Select(select).select_by_visible_text("Disabled")
        b.wait_for(lambda: self.requests(since, "/groups.form.xhr", "POST"), "the group's status change")
        self.idle()
        body = self.requests(since, "/groups.form.xhr", "POST")[0]["body"]
        self.check(form(body) == [("gn", "crew 2"), ("es", "N")], "the group's status body: %r" % body)
        self.check(query(store, "SELECT enabled FROM groups WHERE id = ?", gid) == [("N",)], "the group not disabled")

        # ADMINISTRATORS can not be removed: the alert, and it stays.
        admins = query(store, "SELECT id FROM groups WHERE name = 'ADMINISTRATORS'")[0][0]
        self.js("window.__alerts = []")
        self.cell("admin-groups-table", admins, "Delete").click()
        b.wait_for(lambda: self.js("return window.__alerts.length > 0"), "the refusal's alert")
        self.idle()
        self.check(self.js("return window.__alerts") ==
                   ["Failed: 500 The ADMINISTRATORS and ANYUSER groups can not be renamed or removed."],
                   "the refusal's alert: %r" % self.js("return window.__alerts"))
        self.check(query(store, "SELECT count(*) FROM groups WHERE id = ?", admins) == [(1,)], "ADMINISTRATORS removed")
        self.check("ADMINISTRATORS" in self.texts("admin-groups-table", "Name"), "ADMINISTRATORS not listed again")

        # Delete the new group.
        self.js("window.__confirms = []")
        self.cell("admin-groups-table", gid, "Delete").click()
        b.wait_for(lambda: not query(store, "SELECT id FROM groups WHERE id = ?", gid), "the group's delete")
        self.idle()
        self.check(self.js("return window.__confirms") == ['Delete the group "crew 2" FOREVER?'], "the group's question")
        self.check("crew 2" not in self.texts("admin-groups-table", "Name"), "the removed group still listed")


def main():
    env = stack_env(sys.argv[1])
    store = seed(env)
    with browser_case(env["WEB_ACCESS_LOG"]) as (browser, failures):
        browser.basic_auth(ADMIN, PASSWORD)
        browser.open(env["WEB_URL"] + "/vessa9/admin/users")
        browser.script(HOOKS)
        panels = Panels(browser, store, failures)
        panels.users()
        panels.groups()
        panels.check(browser.script("return window.__ran") is None, "markup from a name ran")
        failures.extend("console: " + e for e in browser.collect_console() if not any(x in e for x in EXPECTED_LOADS))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
