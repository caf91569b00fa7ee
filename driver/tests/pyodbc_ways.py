"""pyodbc on the ways to the server: executemany runs one prepared INSERT
many times, two cursors of one connection are read alternately (server
cursors under SelectMethod 0; a spare connection for the second under
SelectMethod 1), a third runs between their fetches, and a batch that
cannot be a cursor still gives both its results. Prints what it checked
and exits non-zero on the first difference.
Usage: pyodbc_ways.py CURSOR_DSN DIRECT_DSN PASSWORD"""
import sys

import pyodbc

cursor_dsn, direct_dsn, password = sys.argv[1], sys.argv[2], sys.argv[3]


def check(what, got, expected):
    if got != expected:
        print(f"{what}: got {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"{what}: ok")


def connect(dsn):
    connection = pyodbc.connect(f"DSN={dsn};PWD={password}", timeout=10, autocommit=True)
    # The driver speaks the narrow types.
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    connection.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    connection.setencoding(encoding="latin-1")
    return connection


def interleave(connection, label):
    up, down, between = connection.cursor(), connection.cursor(), connection.cursor()
    up.execute("select k from pw where k > ? order by k", 100)
    down.execute("select k from pw where k <= ? order by k desc", 200)
    seen_up, seen_down = [], []
    for i in range(100):
        seen_up.append(up.fetchone()[0])
        seen_down.append(down.fetchone()[0])
        if i == 10:
            check(f"{label}: a statement between the fetches",
                  between.execute("select count(*) from pw").fetchone()[0], 300)
    check(f"{label}: first cursor", seen_up, list(range(101, 201)))
    check(f"{label}: second cursor", seen_down, list(range(200, 100, -1)))
    check(f"{label}: first cursor's rest", len(up.fetchall()), 100)
    check(f"{label}: second cursor's rest", len(down.fetchall()), 100)
    for c in (up, down, between):
        c.close()


main = connect(cursor_dsn)
cursor = main.cursor()
cursor.execute("create table pw (k int, v varchar(10))")
cursor.executemany("insert into pw values (?, ?)", [(k, f"v{k}") for k in range(1, 301)])
check("executemany rows", tuple(cursor.execute("select count(*), sum(k) from pw").fetchone()),
      (300, sum(range(1, 301))))
interleave(main, "SelectMethod 0")
cursor.execute("select k from pw where k < 3 order by k select 'two'")
check("a batch's first result", [r[0] for r in cursor.fetchall()], [1, 2])
check("a batch's second result exists", cursor.nextset(), True)
check("a batch's second result", cursor.fetchone()[0], "two")

direct = connect(direct_dsn)
interleave(direct, "SelectMethod 1")
probe = direct.cursor()
spid_main = probe.execute("select @@spid").fetchall()[0][0]
probe.close()
one, two = direct.cursor(), direct.cursor()
one.execute("select k from pw order by k")
one.fetchone()
spid_two = two.execute("select @@spid").fetchall()[0][0]
if spid_two == spid_main:
    print(f"SelectMethod 1: the second statement ran on the first one's session {spid_main}")
    sys.exit(1)
check("SelectMethod 1: the first statement goes on", one.fetchone()[0], 2)
one.close()
two.close()
cursor.execute("drop table pw")
direct.close()
main.close()
print("done")
