"""The browser figures of bench/provisor/pages.sh: "+ Add" to the new block
green; a kill, a disable and an enable each until the block shows it; two
browsers polling for the given seconds while provisor's descriptors and
resident size are sampled after a warm-up and at the end.
Usage: /usr/bin/python3 pages_bench.py URL PROVISOR_HOME WORK PROVISOR_PID SECONDS"""

import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from browser import Browser  # noqa: E402


# Seconds of polling before the soak's first sample.
WARM_UP = 120


def open_page(browser, url):
    browser.basic_auth("admin", "secret")
    browser.open(url + "/")
    browser.wait_for(lambda: browser.script("return typeof server") == "object", "the server page")
    return browser.script("return server.prefix")


def shown(browser, block):
    return browser.script("var b = $(arguments[0]); return [b.find('.instanceRunningStatus').text(),"
                          " b.find('.instanceRunningLight').hasClass('green')]", block)


def process_of(pid, home):
    for child in subprocess.run(["ps", "-o", "pid=", "--ppid", pid], capture_output=True, text=True).stdout.split():
        try:
            with open("/proc/%s/environ" % child, "rb") as f:
                if ("VESSA9_HOME=" + home).encode() in f.read().split(b"\0"):
                    return int(child)
        except OSError:
            pass
    return None


def usage(pid):
    fds = len(os.listdir("/proc/%s/fd" % pid))
    with open("/proc/%s/status" % pid) as f:
        rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0]
    return fds, rss


def main():
    url, home, work, pid, seconds = sys.argv[1:6]
    browser = Browser()
    try:
        prefix = open_page(browser, url)
        form = "#" + prefix + "addi"
        browser.script("$('#%saddi_butt').click()" % prefix)
        browser.wait_for(lambda: browser.script("return $(arguments[0]).is(':visible')", form), "the form")
        start = time.monotonic()
        browser.script("$(arguments[0] + ' [name=prov_name]').val('timed'); $(arguments[0] + ' form').submit()", form)
        browser.wait_for(lambda: browser.script("return typeof server == 'object' && server.prefix != arguments[0]", prefix),
                         "the move to the root", 60)
        prefix = browser.script("return server.prefix")
        with sqlite3.connect(os.path.join(home, "SQLiteDBs", "vessa9_provisor")) as db:
            new_id, new_home = db.execute("SELECT id, home_path FROM vessa9_instances WHERE name = 'timed'").fetchone()
        block = "#%s_instance_%d" % (prefix, new_id)
        browser.wait_for(lambda: shown(browser, block) == ["Running", True], "the new block green", 60)
        print('"+ Add" to a green block: %.2f s; target under 8 s' % (time.monotonic() - start))

        def timed(what, act, want):
            start = time.monotonic()
            act()
            browser.wait_for(lambda: shown(browser, block) == want, what, 10)
            return time.monotonic() - start

        def kill():
            os.kill(process_of(pid, new_home), signal.SIGKILL)
        # The manager relaunches within its 2 s pass, so a poll may never
        # find the instance down.
        try:
            took = ["%.2f s" % timed("the kill shown", kill, ["Not Running", False])]
        except AssertionError:
            took = ["not seen down (relaunched between two polls)"]
        browser.wait_for(lambda: shown(browser, block) == ["Running", True], "running again", 60)
        took.append("%.2f s" % timed("the disable shown", lambda: browser.script(
            "server.disableInstance(arguments[0])", new_id), ["Disabled", False]))
        took.append("%.2f s" % timed("the enable shown", lambda: browser.script(
            "$(arguments[0]).find('.runningInstanceStartAction').click()", block), ["Running", True]))
        print("state change to the browser: kill %s, disable %s, enable %s; target within 3.5 s" % tuple(took))

        second = Browser()
        try:
            open_page(second, url)
            opened = usage(pid)
            # The first minutes still hold what the twenty instances' set-up
            # left until the idle trim returns it; the target is measured
            # from the settled size on.
            warm = min(WARM_UP, int(seconds) // 2)
            time.sleep(warm)
            before = usage(pid)
            time.sleep(int(seconds) - warm)
            after = usage(pid)
            second.collect_console()
        finally:
            second.close()
        print("two browsers polling for %s s: resident %d kB when the second opened, %d kB after %d s" % (seconds, opened[1], before[1], warm))
        print("from then on: descriptors %d -> %d, resident %d kB -> %d kB (%+.1f %%); target flat within 10 %%"
              % (before[0], after[0], before[1], after[1], 100.0 * (after[1] - before[1]) / before[1]))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
