"""Transactions, a query timeout and a cancel from another thread in a
pyodbc session, then a server killed mid-transaction and the connection
closed as pyodbc closes it (rollback, disconnect, free). Prints what it
checked and exits non-zero on the first difference.
Usage: pyodbc_transactions.py DSN VICTIM_DSN VICTIM_PID PASSWORD"""
import os
import signal
import sys
import threading
import time

import pyodbc

dsn, victim_dsn, victim_pid, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]


def connect(name, autocommit):
    c = pyodbc.connect(f"DSN={name};PWD={password}", timeout=10, autocommit=autocommit)
    # The driver speaks the narrow types.
    c.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    c.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    c.setencoding(encoding="latin-1")
    return c


def check(what, got, expected):
    if got != expected:
        print(f"{what}: got {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"{what}: ok")


def sqlstate(error):
    return error.args[0] if error.args else ""


observer = connect(dsn, True)
observer.execute("create table pyt (k int, level int)")
count = lambda k: observer.execute("select count(*) from pyt where k = ?", k).fetchone()[0]

for k, (level, server_level) in enumerate([(pyodbc.SQL_TXN_READ_COMMITTED, 1),
                                           (pyodbc.SQL_TXN_SERIALIZABLE, 3)], start=1):
    worker = connect(dsn, False)
    worker.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, level)
    check(f"level {server_level} on the server", worker.execute("select @@isolation").fetchone()[0],
          server_level)
    worker.execute("insert into pyt values (?, ?)", k, server_level)
    worker.rollback()
    check(f"level {server_level}: rollback undoes", count(k), 0)
    worker.execute("insert into pyt values (?, ?)", k, server_level)
    worker.commit()
    check(f"level {server_level}: commit keeps", count(k), 1)
    worker.close()

# The query timeout of the connection's cursors.
waiter = connect(dsn, True)
waiter.timeout = 1
started = time.monotonic()
try:
    waiter.execute("waitfor delay '00:00:05'")
    check("timeout", "no error", "HYT00")
except pyodbc.Error as e:
    check("timeout", sqlstate(e), "HYT00")
check("timeout ended the wait early", time.monotonic() - started < 4, True)
waiter.timeout = 0
check("after the timeout", waiter.execute("select 5").fetchone()[0], 5)

# A cancel from another thread ends a long query.
cursor = waiter.cursor()
timer = threading.Timer(0.5, cursor.cancel)
timer.start()
started = time.monotonic()
try:
    cursor.execute("waitfor delay '00:00:20'")
    check("cancel", "no error", "HY008")
except pyodbc.Error as e:
    check("cancel", sqlstate(e), "HY008")
timer.join()
check("the cancel ended the wait early", time.monotonic() - started < 10, True)
check("after the cancel", cursor.execute("select 6").fetchone()[0], 6)
waiter.close()

# The server dies mid-transaction: the rollback fails, the close does not.
doomed = connect(victim_dsn, False)
doomed.execute("create table pydoomed (k int)")
doomed.execute("insert into pydoomed values (1)")
os.kill(victim_pid, signal.SIGKILL)
try:
    doomed.rollback()
    check("rollback on a dead server", "no error", "08S01")
except pyodbc.Error as e:
    check("rollback on a dead server", sqlstate(e), "08S01")
doomed.close()
print("closed after the server died: ok")
observer.close()
print("done")
