"""The shell in a real browser, the registry put back to first run. First
run: the shell shows the first-run form in its panel; Create with an empty
field alerts and posts nothing; Create with both fields makes the
administrator and moves the browser to the app root, whose load gets 401
without credentials, and the shell with them, opened on the users panel,
its user named. Then the signed-in shell: a panel's content and
init script fetched once; a modal dimming the others and dismissed by a
click beneath; the pager helpers on a table object; the highlight of a
cell of an editable grid column only; Quick Code's answer and its source
shown again after a reload; the status box refreshed by a click while open
and not while closed. Quick Code runs only from the shell's own
POST: a form of another loopback port posting to it, and a GET of its own
origin, get 403 and their source writes no marker file, which the same
source posted by the shell does. No console errors.
Usage: /usr/bin/python3 shell_browser.py STACK_DIR"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, foreign_site, report, stack_env  # noqa: E402
from admin_case import first_run_again  # noqa: E402

NAME = 'fïrst "admin" <b>%_'
PASSWORD = "p:w 'x' & é"


def signed_in(browser, admin, failures):
    """The shell's client script at work for the administrator."""
    def count(needle):
        return len(browser.requests_since(offset, needle))

    def visible(panel):
        return browser.script("return $('#admin-%s-lazy').is(':visible')" % panel)

    def opacity(panel):
        return browser.script("return $('#admin-%s-lazy').css('opacity')" % panel)

    def click(selector):
        browser.script("$(arguments[0]).trigger('click')", selector)

    # A section panel: fetched once, shown again without a request.
    offset = browser.log_offset()
    click("#admin-groups-lazy .admin-lazy-url")
    browser.wait_for(lambda: visible("groups") and not visible("users") and count("GET /vessa9/admin/groups.js"),
                     "the groups panel")
    click("#admin-users-lazy .admin-lazy-url")
    browser.wait_for(lambda: visible("users") and not visible("groups"), "the users panel again")
    click("#admin-groups-lazy .admin-lazy-url")
    browser.wait_for(lambda: visible("groups") and not visible("users"), "the groups panel again")
    for path in ("/groups.html", "/groups.js", "/users.html"):
        if count("GET /vessa9/admin%s" % path) != (0 if path == "/users.html" else 1):
            failures.append("%s fetched %d times" % (path, count("GET /vessa9/admin%s" % path)))

    # A modal over it dims it, and a click on the panel beneath dismisses it.
    click("#admin-users-add-lazy .admin-lazy-url")
    browser.wait_for(lambda: visible("users-add") and opacity("users-add") == "1" and opacity("groups") == "0.5",
                     "the modal over a dimmed panel")
    click("#admin-groups-lazy .admin-lazy-url")
    browser.wait_for(lambda: not visible("users-add") and opacity("groups") == "1", "the modal dismissed")

    # The pager helpers on a table object that counts its refreshes.
    pager = browser.script("""
        var root = $('<div id="pager"><input class="admin-pagination-input-page"/>'
          + '<select class="admin-pagination-select-rows"><option>10</option><option>25</option></select>'
          + '<span class="admin-pagination-page-count"></span><span class="admin-pagination-rows-count"></span>'
          + '<a class="admin-pagination-button-first"></a><a class="admin-pagination-button-back"></a>'
          + '<a class="admin-pagination-button-next"></a><a class="admin-pagination-button-last"></a></div>');
        $('body').append(root);
        var table = {refreshed: 0, vsRefresh: function() { this.refreshed += 1; }}, out = [];
        function state() {
          return [root.find('.admin-pagination-input-page').val(), root.find('.admin-pagination-page-count').text(),
                  root.find('.admin-pagination-rows-count').text(), table.refreshed].join(' ');
        }
        function press(name) { root.find('.admin-pagination-button-' + name).click(); }
        adminHookupPagination(root, table);
        adminSetPaginationDisplay(root, {totalResultsAvailable: 0});
        out.push(state());
        press('last'); out.push(state());
        adminSetPaginationDisplay(root, {totalResultsAvailable: 21});
        out.push(state());
        press('next'); press('next'); out.push(state());
        press('next'); out.push(state());
        out.push(adminGetPaginationQString(root));
        press('back'); press('first'); press('back'); out.push(state());
        root.find('.admin-pagination-input-page').val('7');
        out.push(adminGetPaginationQString(root) + ' ' + state());
        root.remove();
        return out;""")
    want = ["1 0 0 Row(s) 0", "1 0 0 Row(s) 0", "1 3 21 Row(s) 0", "3 3 21 Row(s) 2", "3 3 21 Row(s) 3",
            "-skip=20&-take=10", "1 3 21 Row(s) 5", "-skip=0&-take=10 1 3 21 Row(s) 5"]
    if pager != want:
        failures.append("the pager: %s" % pager)

    # The cell highlight: a cell of a column marked editable only.
    cells = browser.script("""
        var table = $('<table id="highlight"></table>').appendTo('body');
        table.jqGrid({datatype: 'local', colModel: [{name: 'a', editable: true}, {name: 'b'}],
                      data: [{id: 1, a: 'x', b: 'y'}]});
        var row = table.find('tr.jqgrow td');
        highlightEditableCell.call(table[0], {target: row[0]});
        highlightEditableCell.call(table[0], {target: row[1]});
        var out = [$(row[0]).hasClass('ui-state-highlight'), $(row[1]).hasClass('ui-state-highlight')];
        $('#gbox_highlight').remove();
        return out;""")
    if cells != [True, False]:
        failures.append("the cell highlight: %s" % cells)

    # Quick Code: code mode, no auto-collect; the answer, then the source
    # shown again after a reload.
    browser.script("$('#qs-textarea-3').val('return 6 * 7'); $('#qs-check-26').prop('checked', false)")
    click("#admin-quickcode-run-button")
    browser.wait_for(lambda: browser.script("return $('#qs-textarea-4').val()") == "42", "the Quick Code answer")
    browser.open(admin + "/Admin.html")
    browser.wait_for(lambda: browser.script("return $('#qs-textarea-3').val()") == "return 6 * 7",
                     "the source after a reload")

    # The status box: a click inside while it is open refreshes the five
    # figures; while it is closed a tick sends nothing (the next open
    # click's request is the only one after it).
    offset = browser.log_offset()
    spans = ["threadcount", "uptime", "memory", "free", "cputime"]
    browser.script("$.each(arguments[0], function(i, s) { $('#admin-status-' + s).text('-'); })", spans)
    click(".info-box-inside")
    browser.wait_for(lambda: browser.script("return $.grep(arguments[0], function(s) { "
                                            "return $('#admin-status-' + s).text() == '-'; }).length == 0", spans),
                     "the figures refreshed")
    browser.script("$('.info-box-inside').removeClass('opened')")
    click(".info-box-inside")
    browser.script("$('.info-box-inside').addClass('opened')")
    click(".info-box-inside")
    browser.wait_for(lambda: count("GET /vessa9/admin/status.xhr") >= 2, "the second open click's request")
    if count("GET /vessa9/admin/status.xhr") != 2:
        failures.append("status requests: %s" % browser.requests_since(offset, "status.xhr"))


def cross_site(browser, admin, failures):
    """Quick Code from anywhere but the shell's own POST runs nothing."""
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o777)
    marker = os.path.join(folder, "marker")
    source = "local(f = file); #f->openWrite('%s'); #f->writeBytes(bytes('ran')); #f->close" % marker
    # A form that posts itself to the Quick Code endpoint as soon as it loads.
    server = foreign_site('<html><body><form method="post" action="%s"><input type="hidden" name="ac" value="0">'
                          '<input type="hidden" name="src" value="%s"></form><script>document.forms[0].submit()</script>'
                          '</body></html>' % (admin + "/quickcode.form.xhr", source.replace('"', "&quot;")))
    try:
        offset = browser.log_offset()
        browser.open("http://127.0.0.1:%d/" % server.server_port)
        browser.wait_for(lambda: browser.requests_since(offset, "POST /vessa9/admin/quickcode.form.xhr "),
                         "the foreign form's post")
        browser.open(admin + "/quickcode.form.xhr?ac=0&src=" + source.replace(" ", "%20").replace("#", "%23"))
        posts = browser.requests_since(offset, " /vessa9/admin/quickcode.form.xhr")
        codes = [line.split('" ')[1].split()[0] for line in posts]
        if codes != ["403", "403"] or os.path.exists(marker):
            failures.append("Quick Code from elsewhere: %s, marker %s" % (codes, os.path.exists(marker)))
        # The refused pages are logged by the browser as failed resources.
        browser.collect_console()
        browser.errors = []
        browser.open(admin + "/Admin.html")
        browser.script("$('#qs-textarea-3').val(arguments[0]); $('#qs-check-26').prop('checked', false)", source)
        browser.script("$('#admin-quickcode-run-button').trigger('click')")
        browser.wait_for(lambda: os.path.exists(marker), "the shell's own run writing the marker")
    finally:
        server.shutdown()
        shutil.rmtree(folder)


def main():
    env = stack_env(sys.argv[1])
    first_run_again(env["WEB_HOME"], NAME)
    admin = env["WEB_URL"] + "/vessa9/admin"
    with browser_case(env["WEB_ACCESS_LOG"]) as (browser, failures):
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
            text = browser.wait_for(browser.alert_text, "the alert of %r %r" % (user, password))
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
        signed_in(browser, admin, failures)
        cross_site(browser, admin, failures)
        errors = browser.collect_console()
        if errors:
            failures.append("console errors: %s" % errors)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
