"""Provisor's server page in a real browser against real instances: the
pages asked for without credentials get 401; the add-instance form's
three alerts, an added pattern row sent as its own prov_host, a conflict's
report, and a success that goes to the root where the new block turns green
"Running"; restart ("Restarting…", then "Running" with a new process);
disable ("Disabled", "Start Instance", no process); notes and variables
holding markup shown literally, variables deleted one request at a time, a
new variable in the next launch's environment; the log view filled and
scrolled, cleared, downloaded as vessa.out.txt (204 when missing); Edit URL
and Edit Hosts sending nothing when cancelled, a "javascript:" URL given no
link and its click alerted; deletion with and without the home; a page of
another loopback origin posting to set.xhr refused. The dialogs are
stubbed; no console errors on provisor's pages.
Usage: /usr/bin/python3 pages_browser.py URL PROVISOR_HOME ACCESS_LOG WORK PROVISOR_PID"""

import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, each_step, foreign_site, report  # noqa: E402

MARKUP = "<b>&\"'"
STUBS = """window.__alerts = []; window.__prompt = null;
window.alert = function (m) { window.__alerts.push(String(m)); };
window.confirm = function () { return true; };
window.prompt = function () { return window.__prompt; };"""


class Walk:
    def __init__(self, browser, failures, url, home, work, pid):
        self.browser, self.failures = browser, failures
        self.url, self.home, self.work, self.pid = url, home, work, pid

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)

    def sql(self, statement, *args):
        with sqlite3.connect(os.path.join(self.home, "SQLiteDBs", "vessa9_provisor")) as db:
            return db.execute(statement, args).fetchall()

    def instance_pid(self, home):
        """The instance process whose environment names the home."""
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", self.pid], capture_output=True, text=True).stdout.split()
        for child in children:
            try:
                with open("/proc/%s/environ" % child, "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if ("VESSA9_HOME=" + home).encode() in env:
                return child, env
        return None, []

    def js(self, text, *args):
        return self.browser.script(text, *args)

    def load(self):
        self.browser.open(self.url + "/")
        self.browser.wait_for(lambda: self.js("return typeof server") == "object", "the server page")
        self.js(STUBS)
        self.prefix = self.js("return server.prefix")

    def block(self, instance_id):
        return "#%s_instance_%d" % (self.prefix, instance_id)

    def text(self, instance_id, selector):
        return self.js("return $(arguments[0]).find(arguments[1]).first().text()", self.block(instance_id), selector)

    def click(self, instance_id, selector):
        self.js("$(arguments[0]).find(arguments[1]).first().click()", self.block(instance_id), selector)

    def state(self, instance_id):
        return (self.text(instance_id, ".instanceRunningStatus"), self.text(instance_id, ".runningInstanceStartAction"),
                self.js("return $(arguments[0]).find('.instanceRunningLight').hasClass('green')", self.block(instance_id)))

    def requests(self, offset, needle):
        return self.browser.requests_since(offset, needle)

    # ------------------------------------------------------------ cases

    def unauthorised(self):
        offset = self.browser.log_offset()
        for path in ("/instance.html", "/server.html", "/addinstance.html"):
            self.browser.open(self.url + path)
        got = [line.split('"')[2].split()[0] for line in self.requests(offset, "GET /")]
        self.check(got == ["401"] * 3, "the pages without credentials answered %s" % got)

    def add_instance(self):
        form = "#" + self.prefix + "addi"
        self.js("$('#%saddi_butt').click()" % self.prefix)
        self.browser.wait_for(lambda: self.js("return $(arguments[0]).is(':visible')", form), "the add-instance block")
        for name, user, dst in (("", "_vessa", "x"), ("n", "", "x"), ("n", "_vessa", "")):
            self.js("$(arguments[0] + ' [name=prov_name]').val(arguments[1]); $(arguments[0] + ' [name=prov_user]').val(arguments[2]);"
                    "$(arguments[0] + ' [name=prov_home_dst]').val(arguments[3]); $(arguments[0] + ' form').submit()",
                    form, name, user, dst)
        self.check(self.js("return window.__alerts") == ["You must supply an Instance Name", "You must supply a User Name",
                                                         "You must supply a Home Destination"],
                   "the form's alerts: %s" % self.js("return window.__alerts"))
        # A conflict with the default instance.
        self.js("$(arguments[0] + ' [name=prov_name]').val('default'); $(arguments[0] + ' [name=prov_user]').val('_vessa');"
                "$(arguments[0] + ' [name=prov_home_dst]').val(arguments[1]); $(arguments[0] + ' form').submit()",
                form, self.work + "/instances")
        self.browser.wait_for(lambda: self.js("return $(arguments[0] + '_error').is(':visible')", form), "the conflict's report")
        self.check(self.js("return $(arguments[0] + '_error').text()", form) ==
                   "An error occurred while creating the new instance: Error msg: The instance name conflicts with an existing "
                   "Vessa 9 instanceDuring step: Instance creation pre-flight validation",
                   "the conflict: %s" % self.js("return $(arguments[0] + '_error').text()", form))
        # An added row sends its own pattern; success goes to the root.
        self.js("$(arguments[0] + '_add_crit').click(); $(arguments[0] + ' .more_host_crit input').val('extra.example');"
                "$(arguments[0] + ' [name=prov_name]').val('Walked'); $(arguments[0] + ' [name=prov_desc]').val(arguments[1]);"
                "$(arguments[0] + ' [name=prov_url]').val('javascript:alert(1)'); $(arguments[0] + ' form').submit()",
                form, MARKUP)
        self.browser.wait_for(lambda: self.js("return typeof server == 'object' && server.prefix != arguments[0]", self.prefix),
                              "the move to the root", 30)
        self.load()
        rows = self.sql("SELECT id FROM vessa9_instances WHERE name = 'Walked'")
        self.check(len(rows) == 1, "the new instance's rows: %s" % rows)
        self.walked = rows[0][0] if rows else 0
        hosts = self.sql("SELECT host_pattern FROM host_criteria WHERE instance_id = ? ORDER BY id", self.walked)
        self.check(hosts == [("%",), ("extra.example",)], "the new instance's hosts: %s" % hosts)
        self.browser.wait_for(lambda: self.state(self.walked) == ("Running", "Restart Instance", True),
                              "the new block green and running", 20)

    def restart(self):
        home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = ?", self.walked)[0][0]
        before, _ = self.instance_pid(home)
        shown = self.js("var b = $(arguments[0]); b.find('.runningInstanceStartAction').click();"
                        "return [b.find('.instanceRunningStatus').text(), b.find('.runningInstanceStartAction').text()]",
                        self.block(self.walked))
        self.check(shown == ["Restarting\u2026", "Restarting\u2026"], "restart shows %s" % shown)
        self.browser.wait_for(lambda: self.state(self.walked) == ("Running", "Restart Instance", True) and
                              self.instance_pid(home)[0] not in (None, before), "running with a new process", 20)

    def notes_and_vars(self):
        i = self.walked
        self.js("$(arguments[0]).find('textarea').val(arguments[1]); $(arguments[0]).find('button[title=\"Add Note\"]').click()",
                self.block(i), MARKUP)
        self.browser.wait_for(lambda: self.text(i, ".notes .note p") == MARKUP, "the note shown literally")
        self.check(self.js("return $(arguments[0]).find('textarea').val()", self.block(i)) == "", "the note's field kept its text")
        offset = self.browser.log_offset()
        for n in range(3):
            self.js("var b = $(arguments[0]).find('.runningInstanceVars'); b.find('input[type=text]').val(arguments[1]);"
                    "b.find('button').last().click()", self.block(i), "WALK_%d=%s" % (n, MARKUP))
            self.browser.wait_for(lambda: self.js("return $(arguments[0]).find('.runningInstanceVars option').length",
                                                  self.block(i)) == 3 + n, "variable %d" % n)
        self.check(self.text(i, ".runningInstanceVars option:last") == "WALK_2=" + MARKUP, "the variable shown literally")
        # Two deleted: one request after the other, the list drawn once.
        self.js("var o = $(arguments[0]).find('.runningInstanceVars option'); o.eq(2).prop('selected', true); "
                "o.eq(3).prop('selected', true); window.__drawn = 0; var draw = server.refreshVars;"
                "server.refreshVars = function (a, b) { window.__drawn++; draw.call(server, a, b); };"
                "var set = server.set; window.__open = 0; window.__most = 0;"
                "server.set = function (id, n, v, ok) { window.__open++; window.__most = Math.max(window.__most, window.__open);"
                "  set.call(server, id, n, v, function (o) { window.__open--; ok(o); }); };"
                "$(arguments[0]).find('.runningInstanceVars button').first().click()", self.block(i))
        self.browser.wait_for(lambda: self.js("return window.__drawn") == 1, "the list drawn after the deletions")
        self.check(self.js("return window.__most") == 1, "two deletions were open at once")
        self.check(len(self.requests(offset, "POST /set.xhr")) == 5, "not one request per deletion")
        left = [v for (v,) in self.sql("SELECT var FROM prov_vars WHERE instance_id = ? ORDER BY id", i)]
        self.check(left[2:] == ["WALK_2=" + MARKUP], "the variables left: %s" % left)
        self.load()
        home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = ?", i)[0][0]
        self.click(i, ".runningInstanceStartAction")
        self.browser.wait_for(lambda: ("WALK_2=" + MARKUP).encode() in self.instance_pid(home)[1],
                              "the variable in the next launch's environment", 20)

    def logs(self):
        i = self.walked
        home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = ?", i)[0][0]
        log = os.path.join(home, "vessa.out.txt")
        self.browser.wait_for(lambda: os.path.exists(log) and os.path.getsize(log) > 0, "the start-up line in the log", 20)
        with open(log, "a") as f:
            f.write("".join("line %d <b>\n" % n for n in range(100)))
        self.click(i, "button[title=Logs]")
        self.browser.wait_for(lambda: "line 99 <b>" in self.text(i, ".runningInstanceLog"), "the log view filled")
        self.browser.wait_for(lambda: self.js("var box = $(arguments[0]).find('.runningInstanceLog').parent().parent()[0];"
                                              "return box.scrollTop > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - 2",
                                              self.block(i)), "the log view scrolled to its end")
        self.js("$(arguments[0]).find('.logs button').eq(1).click()", self.block(i))
        self.browser.wait_for(lambda: os.path.getsize(log) == 0 and self.text(i, ".runningInstanceLog") == "",
                              "the log cleared")
        with open(log, "w") as f:
            f.write("downloaded\n")
        got = self.js("var r = new XMLHttpRequest(); r.open('GET', server.getUrl + '?item=dllog&id=' + arguments[0], false);"
                      "r.send(); return [r.status, r.getResponseHeader('Content-Disposition'), r.responseText]", i)
        self.check(got == [200, 'attachment; filename="vessa.out.txt"', "downloaded\n"], "the download: %s" % got)
        os.unlink(log)
        got = self.js("var r = new XMLHttpRequest(); r.open('GET', server.getUrl + '?item=dllog&id=' + arguments[0], false);"
                      "r.send(); return r.status", i)
        self.check(got == 204, "the download of a missing log: %s" % got)

    def edits(self):
        i = self.walked
        offset = self.browser.log_offset()
        for answer in (None, ""):
            self.js("window.__prompt = arguments[0]", answer)
            self.js("$(arguments[0]).find('button:contains(\"Edit URL\")').click();"
                    "$(arguments[0]).find('button:contains(\"Edit Hosts\")').click()", self.block(i))
        self.check(self.requests(offset, "/set.xhr") == [], "a cancelled prompt sent %s" % self.requests(offset, "/set.xhr"))
        # The page's link for the form's "javascript:" URL is empty; a click alerts.
        self.check(self.js("return $(arguments[0]).find('a.instance_link_' + arguments[1]).map(function () {"
                           " return $(this).attr('href'); }).get()", self.block(i), i) == ["", ""], "a javascript: URL is linked")
        self.js("window.__alerts = []; $(arguments[0]).find('a.instance_link_' + arguments[1]).first()[0].click()", self.block(i), i)
        self.check(self.js("return window.__alerts") == ["No URL is set for this instance."], "the click on no URL")
        for url, href in (("JavaScript:alert(2)", ""), ("https://example.com/x", "https://example.com/x")):
            self.js("window.__prompt = arguments[0]; $(arguments[0 + 1]).find('button:contains(\"Edit URL\")').click()",
                    url, self.block(i))
            self.browser.wait_for(lambda: self.text(i, "span.instance_link_%d" % i) == url, "the URL edited")
            self.check(self.js("return $('a.instance_link_' + arguments[0]).attr('href')", i) == href,
                       "the link of %s" % url)
        self.js("window.__prompt = 'a.example, b.example c.example'; $(arguments[0]).find('button:contains(\"Edit Hosts\")').click()",
                self.block(i))
        self.browser.wait_for(lambda: self.text(i, "[id$=admin_hosts]") == "a.example, b.example, c.example", "the hosts edited")
        self.check(self.js("return window.__alerts") == ["No URL is set for this instance."], "an alert while editing")

    def disable(self):
        i = self.walked
        home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = ?", i)[0][0]
        self.js("$(arguments[0]).find('button:contains(\"Disable Instance\")').click()", self.block(i))
        self.browser.wait_for(lambda: self.state(i) == ("Disabled", "Start Instance", False), "the block disabled", 10)
        self.browser.wait_for(lambda: self.instance_pid(home)[0] is None, "no process for the disabled instance")

    def cross_site(self):
        i = self.walked
        page = ('<form id="f" method="POST" action="%s/set.xhr"><input name="id" value="%d"><input name="item" value="dinst">'
                '<input name="value" value="1"></form><script>document.getElementById("f").submit()</script>' % (self.url, i))

        site = foreign_site(page)
        offset = self.browser.log_offset()
        self.browser.open("http://127.0.0.1:%d/" % site.server_address[1])
        self.browser.wait_for(lambda: self.requests(offset, "POST /set.xhr"), "the cross-site post")
        site.shutdown()
        self.check(" 403 " in self.requests(offset, "POST /set.xhr")[0], "the cross-site post: %s" % self.requests(offset, "POST"))
        self.check(self.sql("SELECT count(*) FROM vessa9_instances WHERE id = ?", i) == [(1,)], "the cross-site post deleted")
        self.browser.collect_console()
        self.browser.errors = []
        self.load()

    def delete(self):
        default_home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = 1")[0][0]
        walked_home = self.sql("SELECT home_path FROM vessa9_instances WHERE id = ?", self.walked)[0][0]
        self.js("$(arguments[0]).find('button:contains(\"Delete Instance\")').click()", self.block(1))
        self.browser.wait_for(lambda: self.js("return $(arguments[0]).length", self.block(1)) == 0, "the block removed")
        self.js("$(arguments[0]).find('input[type=checkbox]').prop('checked', true);"
                "$(arguments[0]).find('button:contains(\"Delete Instance\")').click()", self.block(self.walked))
        self.browser.wait_for(lambda: self.js("return $(arguments[0]).length", self.block(self.walked)) == 0, "the block removed")
        self.check(self.sql("SELECT count(*) FROM vessa9_instances") == [(0,)], "rows left after the deletions")
        self.check(os.path.isdir(default_home), "the home kept without the checkbox went")
        self.check(not os.path.exists(walked_home), "the home deleted with the checkbox stayed")

    def run(self):
        self.unauthorised()
        self.browser.collect_console()
        self.browser.errors = []
        self.browser.basic_auth("admin", "secret")
        self.load()
        each_step(self.failures, (self.add_instance, self.restart, self.notes_and_vars, self.logs, self.edits,
                                  self.disable, self.cross_site, self.delete), after_failure=self.load)
        self.browser.collect_console()
        self.failures.extend("console: %s" % e for e in self.browser.errors)


def main():
    url, home, log, work, pid = sys.argv[1:6]
    with browser_case(log) as (browser, failures):
        Walk(browser, failures, url, home, work, pid).run()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
