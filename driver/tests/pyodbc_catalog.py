"""pyodbc's catalog calls on the driver, against a database this script
fills: tables in its four modes and with a type list, columns (an exact
name, a name with "_", a pattern, ordinals and defaults), statistics and
the null setting after it, keys, procedures, types (also through the
gateway's table), row identifiers and row versions. Prints what it checked
and exits non-zero on the first difference.
Usage: pyodbc_catalog.py DSN PASSWORD"""
import datetime
import sys

import pyodbc

# ODBC constants pyodbc does not name.
SQL_NOT_DEFERRABLE = 7
SQL_PT_FUNCTION = 2  # a procedure of this server returns a status

dsn, password = sys.argv[1], sys.argv[2]


def connect(extra=""):
    connection = pyodbc.connect(f"DSN={dsn};PWD={password}{extra}", timeout=10, autocommit=True)
    # The driver speaks the narrow types.
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    connection.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    connection.setencoding(encoding="latin-1")
    return connection


def check(what, got, expected):
    if got != expected:
        print(f"{what}: got {got!r}, expected {expected!r}")
        sys.exit(1)
    print(f"{what}: ok")


def fails_with(what, state, call):
    try:
        call()
    except pyodbc.Error as error:
        check(what, error.args[0], state)
        return
    print(f"{what}: no error, expected {state}")
    sys.exit(1)


setup = connect().cursor()
setup.execute("create database pycat")
cursor = connect(";DATABASE=pycat").cursor()
for sql in [
    "create table py_a (k int primary key, name varchar(20) null, ts timestamp)",
    "create table pyxa (z int)",
    "create table py_def (a int default 5, b varchar(10) default 'x' null, c int)",
    "create table py_fk (id int, a_k int null references py_a (k))",
    "create table py_n (v varchar(5) null)",
    "insert into py_n values (NULL)",
    "create table py_u (a int not null, b int not null, n int null)",
    "create unique index py_u_ab on py_u (a, b)",
    "create unique index py_u_n on py_u (n)",
    "create view py_v as select k from py_a",
    "create procedure py_p @x int, @y varchar(10) output as select @y = 'out'",
]:
    cursor.execute(sql)

# SQLTables: a search, the catalogs, the schemas, the table types, a type list.
# By type, then by name without regard to case.
check("tables", [r.table_name for r in cursor.tables(table="py%")],
      ["pyxa", "py_a", "py_def", "py_fk", "py_n", "py_u", "py_v"])
catalogs = [r.table_cat for r in cursor.tables(catalog="%", schema="", table="")]
check("catalogs", "pycat" in catalogs and "master" in catalogs, True)
check("schemas", [r.table_schem for r in cursor.tables(catalog="", schema="%", table="")], ["dbo"])
check("table types", [r.table_type for r in cursor.tables(catalog="", schema="", table="", tableType="%")],
      ["SYSTEM TABLE", "TABLE", "VIEW"])
check("views", [r.table_name for r in cursor.tables(table="py%", tableType="'VIEW'")], ["py_v"])
check("type list", [r.table_name for r in cursor.tables(table="py_%", tableType="TABLE,'VIEW'")],
      ["pyxa", "py_a", "py_def", "py_fk", "py_n", "py_u", "py_v"])

# SQLColumns.
check("columns of one table", [(r.column_name, r.ordinal_position) for r in cursor.columns(table="py_def")],
      [("a", 1), ("b", 2), ("c", 3)])
underscore = [(r.table_name, r.column_name) for r in cursor.columns(table="py_a")]
check("a name with _ matches each column once", underscore,
      [("pyxa", "z"), ("py_a", "k"), ("py_a", "name"), ("py_a", "ts")])
check("a pattern over several tables", [r.table_name for r in cursor.columns(table="py_%", column="a%")],
      ["py_def", "py_fk", "py_u"])
check("defaults", [(r.column_name, r.column_def) for r in cursor.columns(table="py_def")],
      [("a", "5"), ("b", "x"), ("c", None)])
check("ordinal and default under a column pattern",
      [(r.column_name, r.ordinal_position, r.column_def) for r in cursor.columns(table="py_def", column="b%")],
      [("b", 2, "x")])
check("a column pattern that matches nothing", cursor.columns(table="py_a", column="zz%").fetchall(), [])
check("types of columns", [(r.column_name, r.data_type, r.column_size, r.num_prec_radix, r.sql_datetime_sub)
                           for r in cursor.columns(table="py_a") if r.table_name == "py_a"][:2],
      [("k", pyodbc.SQL_INTEGER, 10, 10, None), ("name", pyodbc.SQL_VARCHAR, 20, None, None)])

# SQLStatistics, then a comparison with NULL under the connection's own setting.
check("statistics", [(r.index_name, r.column_name) for r in cursor.statistics("py_u") if r.index_name],
      [("py_u_ab", "a"), ("py_u_ab", "b"), ("py_u_n", "n")])
check("= NULL after statistics", cursor.execute("select count(*) from py_n where v = NULL").fetchval(), 0)
check("statistics of nothing", cursor.statistics("py_none").fetchall(), [])
check("= NULL after finding nothing", cursor.execute("select count(*) from py_n where v = NULL").fetchval(), 0)

# Keys.
check("primary key", [(r.column_name, r.key_seq) for r in cursor.primaryKeys("py_a")], [("k", 1)])
keys = cursor.foreignKeys(table="py_a")
check("foreign key columns", len(keys.description), 14)
check("foreign key", [(r.fktable_name, r.fkcolumn_name, r.pkcolumn_name, r.deferrability) for r in keys],
      [("py_fk", "a_k", "k", SQL_NOT_DEFERRABLE)])

# Procedures: names without the group number.
check("procedures", [(r.procedure_name, r.procedure_type) for r in cursor.procedures(procedure="py%")],
      [("py_p", SQL_PT_FUNCTION)])
check("procedure columns",
      [(r.procedure_name, r.column_name, r.column_type) for r in cursor.procedureColumns(procedure="py_p")],
      [("py_p", "@RETURN_VALUE", pyodbc.SQL_RETURN_VALUE), ("py_p", "@x", pyodbc.SQL_PARAM_INPUT),
       ("py_p", "@y", pyodbc.SQL_PARAM_INPUT_OUTPUT)])

# SQLGetTypeInfo.
types = cursor.getTypeInfo().fetchall()
check("every type, by DATA_TYPE", [t.data_type for t in types], sorted(t.data_type for t in types))
check("int", [(t.type_name, t.num_prec_radix, t.unsigned_attribute) for t in cursor.getTypeInfo(pyodbc.SQL_INTEGER)],
      [("int", 10, 0)])
check("timestamp", [(t.type_name, t.column_size) for t in cursor.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)],
      [("datetime", 23), ("smalldatetime", 16)])
check("a wide type is none", cursor.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall(), [])
fails_with("a driver-specific type", "HYC00", lambda: cursor.getTypeInfo(-150))
fails_with("no such type", "HY004", lambda: cursor.getTypeInfo(999))
# pyodbc sends datetime parameters with the fraction digits the timestamp
# type's COLUMN_SIZE gives (23: milliseconds).
cursor.execute("create table py_t (at datetime)")
stamp = datetime.datetime(2024, 2, 29, 23, 59, 58, 997000)
cursor.execute("insert into py_t values (?)", stamp)
check("a datetime parameter keeps its milliseconds", cursor.execute("select at from py_t").fetchval(), stamp)
gateway = connect(";DATABASE=pycat;GW=1").cursor()
check("the gateway's table types",
      [r.table_type for r in gateway.tables(catalog="", schema="", table="", tableType="%")],
      ["ALIAS", "SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"])
check("the gateway's types", [t.data_type for t in gateway.getTypeInfo()],
      [-4, -3, -2, -1, 1, 3, 4, 5, 6, 12, 91, 92, 93])
check("the gateway's varchar",
      [(t.type_name, t.create_params, t.local_type_name, t.num_prec_radix) for t in gateway.getTypeInfo(pyodbc.SQL_VARCHAR)],
      [("VARCHAR", "max length", "VARCHAR", None)])

# Row identifiers: the server's (the narrowest unique index), derived from the
# unique indexes without NULLs, and derived because WorkArounds asks for it.
check("row identifier", [(r.column_name, r.scope) for r in cursor.rowIdColumns("py_a")],
      [("k", pyodbc.SQL_SCOPE_SESSION)])
check("row identifier from the server", [r.column_name for r in cursor.rowIdColumns("py_u")], ["n"])
check("row identifier without NULLs", [r.column_name for r in cursor.rowIdColumns("py_u", nullable=False)],
      ["a", "b"])
derived = connect(";DATABASE=pycat;WorkArounds=512").cursor()
check("row identifier derived", [(r.column_name, r.data_type) for r in derived.rowIdColumns("py_u")],
      [("a", pyodbc.SQL_INTEGER), ("b", pyodbc.SQL_INTEGER)])
check("no row version derived", derived.rowVerColumns("py_a").fetchall(), [])
check("row version", [(r.column_name, r.scope) for r in cursor.rowVerColumns("py_a")], [("ts", None)])

print("done")
