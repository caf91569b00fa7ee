"""pyodbc on the driver with values of every type: each server type read
into its Python value, NULLs and empty strings, a megabyte of text and of
bytes each way, then 10,000 rows of mixed types inserted with
fast_executemany (arrays of parameter sets, bound row-wise, each parameter
declared SQL_VARCHAR(255) since the driver does not describe parameters)
and read back equal. Exits non-zero on the first difference.
Usage: pyodbc_values.py DSN PASSWORD"""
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


cursor.execute("create table pyv (k int, ti tinyint, si smallint, b bit, r real, f float, m money NULL, "
               "sm smallmoney, n numeric(38,0), d datetime NULL, sd smalldatetime, c char(4), "
               "v varchar(8) NULL, vb varbinary(4), t text NULL, im image NULL)")
cursor.execute("insert into pyv values (1, 255, -32768, 1, 2.5, -0.125, -922337203685477.5808, -214748.3648, "
               "-99999999999999999999999999999999999999, '1753-01-01 00:00:00.003', '2079-06-06 23:59', 'ab', "
               "'', 0xdeadbeef, 'long text', 0x00ff)")
cursor.execute("insert into pyv values (2, 0, 0, 0, 0, 0, NULL, 0, 0, NULL, '1900-01-01', 'wxyz', NULL, 0x00, "
               "NULL, NULL)")
rows = cursor.execute("select * from pyv order by k").fetchall()
check("first row", tuple(rows[0]), (
    1, 255, -32768, True, 2.5, -0.125, decimal.Decimal("-922337203685477.5808"), decimal.Decimal("-214748.3648"),
    decimal.Decimal("-99999999999999999999999999999999999999"), datetime.datetime(1753, 1, 1, 0, 0, 0, 3000),
    datetime.datetime(2079, 6, 6, 23, 59), "ab  ", " ", b"\xde\xad\xbe\xef", "long text", b"\x00\xff"))
check("second row", tuple(rows[1]), (
    2, 0, 0, False, 0.0, 0.0, None, decimal.Decimal("0.0000"), decimal.Decimal("0"), None,
    datetime.datetime(1900, 1, 1), "wxyz", None, b"\x00", None, None))
check("descriptions", [(d[0], d[1]) for d in cursor.description][:6],
      [("k", int), ("ti", int), ("si", int), ("b", bool), ("r", float), ("f", float)])

# A megabyte of text and of bytes: sent as long parameters, read back in
# the pieces pyodbc asks for.
big_text = "".join(chr(33 + (i * 7 + i // 1000) % 90) for i in range(1 << 20))
big_bytes = bytes((i * 131 + i // 4096) & 0xFF for i in range(1 << 20))
cursor.execute("create table pylong (t text, im image)")
cursor.execute("insert into pylong values (?, ?)", big_text, big_bytes)
long_row = cursor.execute("select t, im from pylong").fetchone()
check("megabyte text", long_row[0] == big_text, True)
check("megabyte image", long_row[1] == big_bytes, True)
cursor.execute("drop table pylong")

cursor.execute("create table pyfastv (k int, amount numeric(12,2) NULL, ratio float NULL, at datetime NULL, "
               "data varbinary(8) NULL)")
stamp = datetime.datetime(2024, 2, 29, 23, 59, 58)
# Whole decimals: without a described parameter pyodbc takes a scale of 0.
# Strings stay out: fast_executemany sends them as wide characters.
values = [(k, decimal.Decimal(k - 5000) if k % 7 else None, k * 0.5, stamp + datetime.timedelta(days=k),
           k.to_bytes(4, "big") if k % 11 else None) for k in range(10000)]
cursor.fast_executemany = True
cursor.executemany("insert into pyfastv values (?, ?, ?, ?, ?)", values)
cursor.fast_executemany = False
check("fast_executemany count", cursor.execute("select count(*) from pyfastv").fetchone()[0], 10000)
back = [tuple(r) for r in cursor.execute("select k, amount, ratio, at, data from pyfastv order by k")]
first_difference = next((i for i, (a, b) in enumerate(zip(back, values)) if a != b), None)
check("fast_executemany values", first_difference, None)
cursor.execute("drop table pyfastv")
cursor.execute("drop table pyv")
connection.close()
print("done")
