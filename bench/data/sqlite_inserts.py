# The same inserts as sqlite_inserts.vessa through python3's sqlite3 module:
# one statement text, executed per row, in one transaction.
import os
import sqlite3
import time

rows = int(os.environ["BENCH_ROWS"])
db = sqlite3.connect(os.environ["BENCH_DB"], isolation_level=None)
db.execute("create table t(i integer, d real, s text)")
db.execute("begin")
started = time.perf_counter()
for n in range(1, rows + 1):
    db.execute("insert into t values(?, ?, ?)", (n, n * 0.5, "a row of text"))
took = int((time.perf_counter() - started) * 1e6)
db.execute("commit")
db.close()
print(f"rows {rows} us {took}")
