"""pyodbc with its defaults (no setencoding or setdecoding): it calls the
driver's wide functions and binds str as SQL_C_WCHAR. On a utf8 connection
text of any script round-trips, ordinary Python values of every kind too
(one by one and 10,000 rows as arrays), an iso_1 connection's text reads
right on a utf8 one, column names keep their characters (in
cursor.description and the catalog functions' results), and a server
message with non-ASCII text arrives intact. Prints what it checked
and exits non-zero on the first difference.
Usage: pyodbc_wide.py CONNECTION-STRING"""
import datetime
import decimal
import sys

import pyodbc


def check(what, got, expected):
    if got != expected:
        if isinstance(got, list) and isinstance(expected, list):
            # The first row that differs, not thousands of equal ones.
            if len(got) != len(expected):
                print(f"{what}: {len(got)} rows, expected {len(expected)}")
            for k, (g, e) in enumerate(zip(got, expected)):
                if g != e:
                    print(f"{what}: row {k} is {g!r}, expected {e!r}")
                    break
        else:
            print(f"{what}: got {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"{what}: ok")


connection = pyodbc.connect(sys.argv[1], autocommit=True)
cursor = connection.cursor()

cursor.execute("create table pyw (k int, t varchar(100) NULL, [Größe] varchar(20) NULL, [名前] int NULL)")
texts = ["plain", "Grüße", "日本語", "\U0001F600 emoji", ""]
for k, text in enumerate(texts):
    cursor.execute("insert into pyw (k, t) values (?, ?)", k, text)
got = [row.t for row in cursor.execute("select k, t from pyw order by k")]
# The server sends an empty varchar value as one blank.
check("str parameters read back", got, texts[:-1] + [" "])
# The same rows compared on the server: the parameters arrived as these
# characters, not as their bytes taken one by one.
check("compared on the server", cursor.execute("select k from pyw where t = ?", "日本語").fetchone()[0], 2)
# kestriond keeps text as UTF-8, whatever the client's set.
check("bytes the server stores",
      cursor.execute("select datalength(t) from pyw where k = 1").fetchone()[0], len("Grüße".encode()))

# Ordinary Python values of every kind into columns of matching types, one
# statement at a time and as arrays (fast_executemany), read back equal.
cursor.execute("create table pyt (k int, small int NULL, big numeric(19,0) NULL, f float NULL, "
               "d numeric(12,2) NULL, b bit, stamp datetime NULL, day datetime NULL, "
               "raw varbinary(8) NULL, t varchar(20) NULL)")
stamp = datetime.datetime(2024, 2, 29, 23, 59, 58, 997000)  # on the server's 1/300 s grid
values = [
    (1, 7, 2**31, 1.5, decimal.Decimal("12345.67"), True, stamp, datetime.date(2024, 3, 1), b"\x00\xff\x10", "Grüße"),
    (2, -7, -2**63, -0.25, decimal.Decimal("-0.01"), False, None, None, None, None),
]
insert = "insert into pyt values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
for row in values:
    cursor.execute(insert, *row)
midnight = datetime.datetime(2024, 3, 1)
expected = [values[0][:7] + (midnight,) + values[0][8:], values[1]]
check("Python values of every kind", [tuple(r) for r in cursor.execute("select * from pyt order by k")], expected)
# Without SQLDescribeParam, fast_executemany declares every parameter
# varchar(255) with no fraction digits, and pyodbc itself then sends a
# datetime without its fraction: whole seconds here.
whole = stamp.replace(microsecond=0)
many = [(k, k % 100, 2**31 + k, k / 4, decimal.Decimal(k), k % 2 == 0, whole, None, bytes([k % 256]), f"r{k} ä")
        for k in range(10, 10010)]
cursor.executemany(insert, many[:5000])
cursor.fast_executemany = True
cursor.executemany(insert, many[5000:])
cursor.fast_executemany = False
check("10,000 rows by executemany and fast_executemany",
      [tuple(r) for r in cursor.execute("select * from pyt where k >= 10 order by k")], many)

# Many rows at once: executemany binds one row after another, and
# fast_executemany an array of rows, each str as SQL_C_WCHAR.
rows = [(k, f"Zeile {k} · 行 {k} \U0001F600") for k in range(100, 400)]
cursor.executemany("insert into pyw (k, t) values (?, ?)", rows[:150])
cursor.fast_executemany = True
cursor.executemany("insert into pyw (k, t) values (?, ?)", rows[150:])
cursor.fast_executemany = False
check("executemany and fast_executemany rows",
      [tuple(r) for r in cursor.execute("select k, t from pyw where k >= 100 order by k")], rows)

cursor.execute("select [Größe], [名前], k as [Schlüssel] from pyw where k = 0")
check("cursor.description names", [d[0] for d in cursor.description], ["Größe", "名前", "Schlüssel"])

# The catalog functions take and give names in UTF-16 too.
cursor.execute("create table [Tabelle_ä日] (k int)")
check("tables by a non-ASCII name", [r.table_name for r in cursor.tables(table="Tabelle_ä日")], ["Tabelle_ä日"])
check("columns with non-ASCII names", [r.column_name for r in cursor.columns(table="pyw")], ["k", "t", "Größe", "名前"])

# A long value read through SQLGetData in pieces.
long_text = "ä日" * 3000
cursor.execute("create table pyl (k int, t text NULL)")
cursor.execute("insert into pyl values (1, ?)", long_text)
check("long text", cursor.execute("select t from pyl where k = 1").fetchone()[0], long_text)

try:
    cursor.execute("select * from [Tabelle_Größe_日本]")
    print("a missing table was not refused")
    sys.exit(1)
except pyodbc.Error as error:
    state, message = error.args[0], error.args[1]
    check("error state", state, "42S02")
    check("non-ASCII name in the message", "Tabelle_Größe_日本" in message, True)
    print("message:", message)

connection.close()

# An iso_1 connection (its char columns read as Latin-1): what it stores
# reads right on the utf8 connection; what iso_1 cannot hold is refused.
latin = pyodbc.connect(sys.argv[1].replace("CS=utf8", "CS=iso_1"), autocommit=True)
latin.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
lc = latin.cursor()
lc.execute("insert into pyw (k, t) values (?, ?)", 1000, "Grüße")
check("Grüße through iso_1", lc.execute("select t from pyw where k = 1000").fetchone()[0], "Grüße")
try:
    lc.execute("insert into pyw (k, t) values (?, ?)", 1001, "日本語")
    print("iso_1 took characters it cannot hold")
    sys.exit(1)
except pyodbc.Error as error:
    check("日本語 refused on iso_1", error.args[0], "22018")
check("nothing stored", lc.execute("select count(*) from pyw where k = 1001").fetchone()[0], 0)
latin.close()
utf8 = pyodbc.connect(sys.argv[1], autocommit=True)
check("iso_1's row read on utf8", utf8.cursor().execute("select t from pyw where k = 1000").fetchone()[0], "Grüße")
utf8.close()
print("done")
