"""A pyodbc session on the driver: create a table, insert rows with
parameters (one at a time, with executemany and with fast_executemany),
select them back with
their types, read a row count, and meet a server error. Prints what it
checked and exits non-zero on the first difference.
Usage: pyodbc_query.py DSN PASSWORD"""
import datetime
import decimal
import sys

import pyodbc

dsn, password = sys.argv[1], sys.argv[2]
connection = pyodbc.connect(f"DSN={dsn};PWD={password}", timeout=10, autocommit=True)
# The driver speaks the narrow types.
connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
connection.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
connection.setencoding(encoding="latin-1")
cursor = connection.cursor()


def check(what, got, expected):
    if got != expected:
        print(f"{what}: got {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"{what}: ok")


cursor.execute("create table pyq (k int, name varchar(40) NULL, price money NULL, "
               "amount numeric(12,3) NULL, ratio float NULL, at datetime NULL)")
# pyodbc sends a datetime parameter to the precision SQLGetTypeInfo reports
# (not built yet: seconds), so milliseconds come from a literal below.
stamp = datetime.datetime(2024, 2, 29, 23, 59, 58)
cursor.execute("insert into pyq values (?, ?, ?, ?, ?, ?)",
               1, "first", decimal.Decimal("-12.3456"), decimal.Decimal("12345.678"), 0.25, stamp)
check("rowcount of an insert", cursor.rowcount, 1)
cursor.executemany("insert into pyq (k, name) values (?, ?)", [(k, f"row {k}") for k in range(2, 12)])
cursor.execute("insert into pyq (k, name) values (?, ?)", 12, None)

row = cursor.execute("select k, name, price, amount, ratio, at from pyq where k = ?", 1).fetchone()
check("int", row.k, 1)
check("varchar", row.name, "first")
check("money", row.price, decimal.Decimal("-12.3456"))
check("numeric", row.amount, decimal.Decimal("12345.678"))
check("float", row.ratio, 0.25)
check("datetime", row.at, stamp)
cursor.execute("insert into pyq (k, at) values (13, '1999-12-31 23:59:59.997')")
check("datetime milliseconds", cursor.execute("select at from pyq where k = 13").fetchone()[0],
      datetime.datetime(1999, 12, 31, 23, 59, 59, 997000))
check("NULL", cursor.execute("select name from pyq where k = 12").fetchone()[0], None)
check("rows", cursor.execute("select count(*) from pyq").fetchone()[0], 13)
names = [r[0] for r in cursor.execute("select name from pyq where k between 2 and 11 order by k").fetchall()]
check("executemany rows", names, [f"row {k}" for k in range(2, 12)])

cursor.execute("update pyq set ratio = 1.5 where k > ?", 5)
check("rowcount of an update", cursor.rowcount, 8)

try:
    cursor.execute("select * from pyq_missing")
    print("a missing table was not refused")
    sys.exit(1)
except pyodbc.Error as error:
    check("error state", error.args[0], "42S02")
    print("error text:", error.args[1])

check("statement usable after the error", cursor.execute("select 7").fetchone()[0], 7)
# fast_executemany binds arrays of parameter sets (SQL_ATTR_PARAMSET_SIZE,
# row-wise, its length fields not aligned). Numbers only: it sends strings
# as SQL_C_WCHAR, which waits for the wide entry points.
cursor.execute("create table pyfast (k int, twice int)")
cursor.fast_executemany = True
cursor.executemany("insert into pyfast values (?, ?)", [(k, 2 * k) for k in range(10000)])
cursor.fast_executemany = False
check("fast_executemany rows", tuple(cursor.execute("select count(*), sum(k) from pyfast").fetchone()),
      (10000, sum(range(10000))))
check("fast_executemany value", cursor.execute("select twice from pyfast where k = 4321").fetchone()[0], 8642)
cursor.execute("drop table pyfast")
cursor.execute("drop table pyq")
connection.close()
print("done")
