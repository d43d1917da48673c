"""What the admin app's browser cases share with its shell cases
(admin_support.sh): the registry put back to first run, which another case
or an earlier run may have left signed up, and a case's own administrator
made through the first-run endpoint, so that a case run alone signs in
too."""

import os
import sqlite3
import urllib.parse
import urllib.request


def first_run_again(home, name):
    """No member of ADMINISTRATORS and no user NAME in the home's store."""
    store = os.path.join(home, "SQLiteDBs", "vessa_security")
    if os.path.exists(store):
        db = sqlite3.connect(store, timeout=5)
        with db:
            db.execute("DELETE FROM ug_map WHERE id_group IN (SELECT id FROM groups WHERE name = 'ADMINISTRATORS')")
            db.execute("DELETE FROM users WHERE name = ?", (name,))
            db.execute("UPDATE registry_serial SET serial = serial + 1")
        db.close()


def make_admin(env, name, password):
    """The first run again, then NAME made the administrator as the
    first-run form does (env: the stack's settings)."""
    first_run_again(env["WEB_HOME"], name)
    request = urllib.request.Request(env["WEB_URL"] + "/vessa9/admin/initialize.form.xhr",
                                     data=urllib.parse.urlencode({"un": name, "pw": password}).encode(),
                                     headers={"Origin": "http://127.0.0.1:" + env["WEB_PORT"],
                                              "X-Requested-With": "XMLHttpRequest"})
    with urllib.request.urlopen(request) as answer:
        if answer.read() != b"Success":
            raise AssertionError("the first run failed")
