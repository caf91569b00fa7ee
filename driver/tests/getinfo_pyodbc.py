"""Reads driver information through pyodbc: connects with the connection
string given and prints NAME=value for each item, one a line."""
import sys

import pyodbc

ITEMS = ["SQL_DBMS_NAME", "SQL_DBMS_VER", "SQL_DRIVER_NAME", "SQL_DRIVER_ODBC_VER",
         "SQL_DATABASE_NAME", "SQL_USER_NAME", "SQL_MAX_CONCURRENT_ACTIVITIES"]

connection = pyodbc.connect(sys.argv[1], timeout=10)
# The driver speaks the narrow types.
connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
connection.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
connection.setencoding(encoding="latin-1")
for name in ITEMS:
    print(f"{name}={connection.getinfo(getattr(pyodbc, name))}")
connection.close()
