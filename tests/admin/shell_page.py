"""Checks one shell page as served: the head in its order, the body's class,
the eleven lazy panels in table order with their links, every link under the
mount path, the menu, the Quick Code form holding the saved code, the user
name, the status figures and the start-up script opening the named panel.
Prints one line per fault.
Usage: python3 shell_page.py FILE MOUNT PANEL CODE USER"""

import re
import sys

from lxml import html

MODAL = ["users-add", "groups-add", "logbook-settings"]
SECTIONS = ["init", "users", "groups", "dbbrowse", "ds", "logbook", "sessions", "email"]
CONTENT = {"users-add": "/users.add.html", "groups-add": "/groups.add.html",
           "logbook-settings": "/logbook.settings.html", "init": "/initialize"}
MENU = [("first", "Vessa", [("Datasources", "/ds")]),
        (None, "Auth", [("Users", "/users"), ("Groups", "/groups")]),
        (None, "Monitors", [("Log Book", "/logbook"), ("Email Queue", "/email"), ("Sessions", "/sessions")]),
        ("last", "Utilities", [("DB Browser", "/dbbrowse")])]
HEAD = ["meta Content-Type text/html; charset=utf-8", "meta X-UA-Compatible IE=EmulateIE7",
        "title Vessa Server :: Admin",
        "css /css/grid/ui.jqgrid.min.css", "css /css/all.css", "css /css/vs.css", "icon /images/favicon.ico",
        "js /js/jquery-1.3.2.min.js", "js /js/grid/jquery.jqgrid.min.js", "js /js/main.js", "js /js/vs.js", "js /js/paneltable.js",
        "comment [if lt IE 7] /css/ielt7.css", "comment [if lt IE 8] /css/ielt8.css"]


def head_items(head, mount):
    out = []
    for el in head:
        if not isinstance(el.tag, str):
            text = el.text or ""
            href = re.search(r'href="([^"]*)"', text)
            out.append("comment %s %s" % (text.split("]")[0] + "]", href.group(1)[len(mount):] if href else ""))
        elif el.tag == "meta":
            out.append("meta %s %s" % (el.get("http-equiv"), el.get("content")))
        elif el.tag == "title":
            out.append("title " + el.text_content())
        elif el.tag == "link" and el.get("rel") == "stylesheet":
            out.append("css " + el.get("href")[len(mount):])
        elif el.tag == "link":
            out.append("icon " + el.get("href")[len(mount):])
        elif el.tag == "script":
            out.append("js " + el.get("src")[len(mount):])
        else:
            out.append("other " + el.tag)
    return out


def main():
    path, mount, panel, code, user = sys.argv[1:6]
    text = open(path, encoding="utf-8").read()
    doc = html.document_fromstring(text)
    faults = []

    got = head_items(doc.head, mount)
    if got != HEAD:
        faults.append("the head: %s" % got)
    if doc.body.get("class") != "full-width":
        faults.append("the body's class: %s" % doc.body.get("class"))

    panels = doc.xpath("//div[contains(concat(' ', @class, ' '), ' admin-lazy ')]")
    ids = [p.get("id") for p in panels]
    want = ["admin-%s-lazy" % n for n in MODAL + SECTIONS]
    if ids != want:
        faults.append("the panels: %s" % ids)
    wrapper = doc.get_element_by_id("wrapper")
    for p in panels:
        name = p.get("id")[len("admin-"):-len("-lazy")]
        modal = name in MODAL
        if p.get("class") != ("admin-lazy admin-lazy-modal" if modal else "admin-lazy"):
            faults.append("%s: class %s" % (name, p.get("class")))
        inside = wrapper in p.iterancestors()
        parent = p.getparent().get("class")
        if modal == inside or (not modal and parent != "wrapper-bg"):
            faults.append("%s: in the wrong place" % name)
        content = CONTENT.get(name, "/%s.html" % name)
        kids = [(c.tag, c.get("class"), c.get("href"), c.text_content()) for c in p]
        expected = [("a", "hidden admin-lazy-url", mount + content, "")]
        if name != "init":
            expected.append(("a", "hidden admin-lazy-init-url", mount + content[:-len(".html")] + ".js", ""))
        expected.append(("div", "admin-lazy-content", None, ""))
        if kids != expected:
            faults.append("%s: children %s" % (name, kids))

    for el in doc.iter():
        for attr in ("href", "src"):
            value = el.get(attr) if isinstance(el.tag, str) else None
            if value is not None and not value.startswith("#") and not value.startswith(mount + "/"):
                faults.append("a %s outside the mount: %s" % (attr, value))

    groups = doc.xpath("//ul[@class='drop-list']/li")
    menu = []
    for li in groups:
        items = [(a.text_content(), a.get("href")[len(mount):], a.get("class")) for a in li.xpath("ul/li/a")]
        menu.append((li.get("class"), li[0].text_content(), li[0].get("href"), items))
    want_menu = [(c, h, "#", [(t, p, "admin-lazy-link") for t, p in items]) for c, h, items in MENU]
    if menu != want_menu:
        faults.append("the menu: %s" % menu)

    for box, name in (("qs-check-25", "pt"), ("qs-check-26", "ac")):
        el = doc.get_element_by_id(box)
        if (el.get("type"), el.get("name"), el.get("value"), el.get("checked") is not None) != ("checkbox", name, "on", True):
            faults.append("check box %s: %s" % (box, el.attrib))
    shown = doc.get_element_by_id("qs-textarea-3").text_content()
    if shown != code:
        faults.append("the code box holds %r, expected %r" % (shown, code))
    if doc.get_element_by_id("qs-textarea-4").get("readonly") is None:
        faults.append("the result box is not read-only")
    logged = doc.xpath("//div[@class='top-bar']/span")[0].text_content()
    if logged != "Logged in as: " + user:
        faults.append("the user line: %r" % logged)

    figures = {
        "admin-status-cputime": r"[0-9]+\.([0-9]*[1-9])?s",
        "admin-status-threadcount": r"[1-9][0-9]*",
        "admin-status-memory": r"[0-9]+K",
        "admin-status-free": r"[0-9]+K",
        "admin-status-uptime": r"-?[0-9]+:[0-5][0-9]:[0-5][0-9]",
    }
    for span, pattern in figures.items():
        value = doc.get_element_by_id(span).text_content()
        if not re.fullmatch(pattern, value):
            faults.append("%s: %r" % (span, value))
    inside = doc.xpath("//div[@class='info-box-inside opened']")
    if len(inside) != 1 or inside[0][-1].get("class") != "btn-close":
        faults.append("the status box's inside or its close link")

    start = " $(document).ready(function() { $('#admin-%s-lazy .admin-lazy-url').click(); }) " % panel
    scripts = [s.text for s in doc.body.iter("script")]
    if scripts[-1:] != ["\n" + start + "\n"]:
        faults.append("the start-up script: %r" % scripts[-1:])

    for fault in faults:
        print(fault)


if __name__ == "__main__":
    main()
