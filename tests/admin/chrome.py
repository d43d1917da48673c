"""The page chrome in a real browser: a road app page that loads the DOM
library, the grid library, the main stylesheet and /js/main.js. The Quick
Code slider opens and closes, the left drop-down goes to 186px and back,
the info box toggles, a grid cell holding <b> shows it as text, nothing is
logged to the console, and the page's files came through nginx once each,
with the credentials the browser sends.
Usage: /usr/bin/python3 chrome.py STACK_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser import browser_case, report, stack_env  # noqa: E402


def main():
    env = stack_env(sys.argv[1])
    with browser_case(env["WEB_ACCESS_LOG"]) as (browser, failures):
        browser.basic_auth("someone", "secret")
        offset = browser.log_offset()
        browser.open(env["WEB_URL"] + "/road/chrome.html")
        browser.wait_for(lambda: browser.script("return window.jQuery !== undefined && jQuery.fn.jqGrid !== undefined"),
                         "both libraries")

        def css(selector, prop):
            return browser.script("return $(arguments[0]).css(arguments[1])", selector, prop)

        def style(selector, prop):
            return browser.script("return $(arguments[0])[0].style[arguments[1]]", selector, prop)

        def has(selector, cls):
            return browser.script("return $(arguments[0]).hasClass(arguments[1])", selector, cls)

        def click(selector):
            browser.script("$(arguments[0]).trigger('click')", selector)

        height = browser.script("return $('.statement-main').height()")
        hidden = "%dpx" % -height
        browser.wait_for(lambda: css(".statement-main", "margin-top") == hidden, "the slider hidden at start")
        click(".toogler-form")
        browser.wait_for(lambda: css(".statement-main", "margin-top") == "0px" and has(".toogler-form a", "active"),
                         "the Quick Code slider open")
        click(".toogler-form")
        browser.wait_for(lambda: css(".statement-main", "margin-top") == hidden and not has(".toogler-form a", "active"),
                         "the Quick Code slider closed")

        click(".fake-button")
        browser.wait_for(lambda: style(".drop-left", "width") == "186px" and has("li.opener", "slide-active")
                         and style(".drop-left-slider", "marginLeft") == "0px", "the left drop-down open")
        # Opening the slider closes the drop-down and closing it opens it again.
        click(".toogler-form")
        browser.wait_for(lambda: style(".drop-left", "width") == "0px" and css(".statement-main", "margin-top") == "0px",
                         "the slider open and the drop-down shut")
        click(".toogler-form")
        browser.wait_for(lambda: style(".drop-left", "width") == "186px", "the drop-down open again")
        click(".fake-button")
        browser.wait_for(lambda: style(".drop-left", "width") == "0px" and style(".drop-left-slider", "marginLeft")
                         == "-186px" and not has("li.opener", "slide-active"), "the left drop-down closed")

        click(".info-box .btn-close")
        browser.wait_for(lambda: not has(".info-box-inside", "opened") and css(".info-box-inside", "margin-top")
                         == "-60px" and browser.script("return $('.info-col:visible').length == 0"), "the info box closed")
        click(".info-box .btn-close")
        browser.wait_for(lambda: has(".info-box-inside", "opened") and css(".info-box-inside", "margin-top") == "0px"
                         and browser.script("return $('.info-col:visible').length == 2"), "the info box open")

        cell = browser.script("var td = $('#grid td[aria-describedby=grid_name]'); "
                              "return [td.text(), td.find('b').length]")
        if cell != ["<b>bold</b>", 0]:
            failures.append("the grid cell shows %r" % (cell,))

        errors = browser.collect_console()
        if errors:
            failures.append("console errors: %s" % errors)
        for path in ("/vessa9/admin/js/main.js", "/vessa9/admin/js/jquery-1.3.2.min.js",
                     "/vessa9/admin/js/grid/jquery.jqgrid.min.js", "/vessa9/admin/css/all.css"):
            # Other cases share the stack: the browser's requests are those
            # that carry its credentials, which nginx logs as the user.
            got = [line for line in browser.requests_since(offset, "GET " + path + " ") if " - someone [" in line]
            if len(got) != 1 or '" 200 ' not in got[0]:
                failures.append("%s was requested %d times: %s" % (path, len(got), got))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
