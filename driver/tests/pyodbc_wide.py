"""pyodbc with its defaults (no setencoding or setdecoding): it calls the
driver's wide functions and binds str as SQL_C_WCHAR. On a utf8 connection
text of any script round-trips, column names keep their characters (in
cursor.description and the catalog functions' results), and a server
message with non-ASCII text arrives intact. Prints what it checked
and exits non-zero on the first difference.
Usage: pyodbc_wide.py CONNECTION-STRING"""
import sys

import pyodbc


def check(what, got, expected):
    if got != expected:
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
# kestriond keeps the utf8 client's text as its UTF-8 bytes.
check("bytes the server stores",
      cursor.execute("select datalength(t) from pyw where k = 1").fetchone()[0], len("Grüße".encode()))
print("server's char_length of Grüße:", cursor.execute("select char_length(t) from pyw where k = 1").fetchone()[0])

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
print("done")
