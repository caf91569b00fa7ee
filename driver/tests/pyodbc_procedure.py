"""pyodbc calling a stored procedure on the driver: the call with its
parameters, the procedure's row sets and row count through nextset, then
the same procedure called as a language EXEC. Prints what it checked and
exits non-zero on the first difference.
Usage: pyodbc_procedure.py CONNECTION-STRING"""
import sys

import pyodbc

connection = pyodbc.connect(sys.argv[1], timeout=10, autocommit=True)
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


cursor.execute("create table pyp_t (k int, v varchar(20))")
cursor.executemany("insert into pyp_t values (?, ?)", [(k, f"v{k}") for k in range(1, 6)])
cursor.execute("create procedure pyp @from int, @label varchar(10) as "
               "select k, v from pyp_t where k >= @from order by k "
               "update pyp_t set v = v where k < @from "
               "set @label = @label + '!' "
               "select @label as label "
               "return 0")

for text in ("{call pyp(?, ?)}", "exec pyp ?, ?"):
    cursor.execute(text, 3, "end")
    check(f"{text}: first row set", [tuple(r) for r in cursor.fetchall()], [(3, "v3"), (4, "v4"), (5, "v5")])
    check(f"{text}: a row count follows", cursor.nextset(), True)
    check(f"{text}: its count", cursor.rowcount, 2)
    check(f"{text}: its description", cursor.description, None)
    check(f"{text}: second row set", cursor.nextset(), True)
    check(f"{text}: its rows", [tuple(r) for r in cursor.fetchall()], [("end!",)])
    check(f"{text}: no more", cursor.nextset(), False)

try:
    cursor.execute("{call pyp_missing(?)}", 1)
    print("a missing procedure was not refused")
    sys.exit(1)
except pyodbc.Error as error:
    check("a missing procedure", error.args[0], "42000")
print("done")
