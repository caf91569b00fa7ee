"""A real application on the driver: pyodbc connects with a connection
string and a login time-out, switches autocommit off, opens and closes a
cursor, closes; a wrong password raises the driver's 08001.

Usage: pyodbc_connect.py DSN PASSWORD"""
import sys

import pyodbc

dsn, password = sys.argv[1], sys.argv[2]

connection = pyodbc.connect(f"DSN={dsn};PWD={password}", timeout=5, autocommit=False)
cursor = connection.cursor()
cursor.close()
connection.rollback()
connection.close()
print("connected and closed")

try:
    pyodbc.connect(f"DSN={dsn};PWD=not-{password}", timeout=5)
    print("a wrong password was accepted")
    sys.exit(1)
except pyodbc.Error as error:
    state = error.args[0]
    if state != "08001":
        print(f"wrong password gave {error}")
        sys.exit(1)
print("wrong password refused with 08001")
