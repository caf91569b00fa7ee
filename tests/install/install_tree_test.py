"""The installed tree on its own: cmake --install into a temporary prefix,
then the copy's own kestriond, its registration command and its driver,
loaded by pyodbc through unixODBC, with nothing taken from the build tree.

Arguments: the build folder. Runs under Debian's /usr/bin/python3 (pyodbc).
"""
import ctypes
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

import pyodbc

BUILD = os.path.realpath(sys.argv[1])
# The ODBC names of the functions, to read the upper-case SQL_API_ names by.
CAMEL_NAMES = """SQLAllocConnect SQLAllocEnv SQLAllocHandle SQLAllocHandleStd SQLAllocStmt SQLBindCol
SQLBindParam SQLBindParameter SQLBrowseConnect SQLBulkOperations SQLCancel SQLCloseCursor SQLColAttribute
SQLColAttributes SQLColumnPrivileges SQLColumns SQLConnect SQLCopyDesc SQLDataSources SQLDescribeCol
SQLDescribeParam SQLDisconnect SQLDriverConnect SQLDrivers SQLEndTran SQLError SQLExecDirect SQLExecute
SQLExtendedFetch SQLFetch SQLFetchScroll SQLForeignKeys SQLFreeConnect SQLFreeEnv SQLFreeHandle SQLFreeStmt
SQLGetConnectAttr SQLGetConnectOption SQLGetCursorName SQLGetData SQLGetDescField SQLGetDescRec
SQLGetDiagField SQLGetDiagRec SQLGetEnvAttr SQLGetFunctions SQLGetInfo SQLGetStmtAttr SQLGetStmtOption
SQLGetTypeInfo SQLMoreResults SQLNativeSql SQLNumParams SQLNumResultCols SQLParamData SQLParamOptions
SQLPrepare SQLPrimaryKeys SQLProcedureColumns SQLProcedures SQLPutData SQLRowCount SQLSetConnectAttr
SQLSetConnectOption SQLSetCursorName SQLSetDescField SQLSetDescRec SQLSetEnvAttr SQLSetParam SQLSetPos
SQLSetScrollOptions SQLSetStmtAttr SQLSetStmtOption SQLSpecialColumns SQLStatistics SQLTablePrivileges
SQLTables SQLTransact""".split()
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def tool_environment(extra=None):
    """The environment for programs that are not ours (cmake, odbcinst,
    readelf): without the sanitizer runtime this host may have preloaded."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "VARNEL")}
    env.update(extra or {})
    return env


def run(args, env=None, stdin=None):
    return subprocess.run(args, env=env or tool_environment(), input=stdin,
                          capture_output=True, text=True)


def runpath(path):
    out = run(["readelf", "-d", path]).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return None


def manager_functions(dsn, user, password):
    """The names whose SQL_API_ bit SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS)
    sets on a connection through unixODBC, in their CamelCase ODBC names."""
    ids = {}
    for header in ("/usr/include/sql.h", "/usr/include/sqlext.h"):
        with open(header) as f:
            for m in re.finditer(r"#define\s+SQL_API_(SQL[A-Z]+)\s+(\d+)\b", f.read()):
                ids[m.group(1)] = int(m.group(2))
    odbc = ctypes.CDLL("libodbc.so.2")
    odbc.SQLAllocHandle.argtypes = [ctypes.c_short, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    odbc.SQLSetEnvAttr.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    odbc.SQLConnect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p,
                                ctypes.c_short, ctypes.c_char_p, ctypes.c_short]
    odbc.SQLGetFunctions.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_void_p]
    odbc.SQLDisconnect.argtypes = [ctypes.c_void_p]
    odbc.SQLFreeHandle.argtypes = [ctypes.c_short, ctypes.c_void_p]
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    bits = (ctypes.c_ushort * 250)()  # SQL_API_ODBC3_ALL_FUNCTIONS_SIZE
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
    ok = odbc.SQLConnect(dbc, dsn.encode(), -3, user.encode(), -3, password.encode(), -3) in (0, 1) and \
        odbc.SQLGetFunctions(dbc, 999, bits) == 0
    odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
    check(ok, "SQLConnect and SQLGetFunctions through libodbc")
    wanted = {name.upper(): name for name in CAMEL_NAMES}
    answered = set()
    for upper, number in ids.items():
        if number < 4000 and (bits[number >> 4] >> (number & 15)) & 1:
            answered.add(wanted.get(upper, upper))
    return answered


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


root = tempfile.mkdtemp(prefix="kes-install-")
base = os.path.join(root, "base")
server = None
try:
    # The tree: what the guide says an installation holds, and nothing of
    # the system files that only the package installs.
    result = run(["cmake", "--install", BUILD, "--prefix", base])
    check(result.returncode == 0, f"cmake --install: {result.stderr}")
    for name in ("lib/libodsrv32.so", "lib/libodcore32.so", "lib/libodsupp32.so", "lib/libvclient.so",
                 "lib/libnpsock32.so", "bin/kestriond", "bin/kquery", "bin/kcopy", "bin/kestrion-odbc-register",
                 "ini/sql.ini", "ini/vnet.cfg", "locales/locales.dat",
                 "locales/us_english/iso_1/npsock32.loc", "doc/driver.md"):
        check(os.path.exists(os.path.join(base, name)), f"the tree holds {name}")
    check(os.stat(os.path.join(base, "bin/kestrion-odbc-register")).st_mode & stat.S_IXUSR,
          "the registration command is executable")
    for name in ("etc", "lib/systemd"):
        check(not os.path.exists(os.path.join(base, name)), f"cmake --install leaves out {name}")

    # Every library and program finds the others beside itself, never in the
    # build tree.
    for folder, wanted in (("lib", "$ORIGIN"), ("bin", "$ORIGIN/../lib")):
        for name in sorted(os.listdir(os.path.join(base, folder))):
            path = os.path.join(base, folder, name)
            if os.path.islink(path) or not is_elf(path):
                continue
            check(runpath(path) == wanted, f"{folder}/{name} has RUNPATH {wanted} (has {runpath(path)})")

    # The copy's own server, on a free port; its address goes into the copy's
    # address file as the server entry KESTRION.
    password = "install-test-" + os.urandom(6).hex()
    with open(os.path.join(root, "password"), "w") as f:
        f.write(password + "\n")
    server_env = {k: v for k, v in os.environ.items() if k != "VARNEL"}
    result = run([os.path.join(base, "bin/kestriond"), "init", "--data", os.path.join(root, "data"),
                  "--password-file", os.path.join(root, "password")], env=server_env)
    check(result.returncode == 0, f"kestriond init: {result.stderr}")
    server = subprocess.Popen([os.path.join(base, "bin/kestriond"), "serve", "--data",
                               os.path.join(root, "data"), "--address", "npsock32,127.0.0.1,0"],
                              stdout=subprocess.PIPE, text=True, env=server_env)
    line = server.stdout.readline()
    check(line.startswith("listening on "), f"kestriond serve: {line!r}")
    with open(os.path.join(base, "ini/sql.ini"), "w") as f:
        f.write(f"[KESTRION]\nQUERY={line[len('listening on '):].strip()}\n")

    # Registration in private unixODBC files.
    odbc = os.path.join(root, "odbc")
    os.mkdir(odbc)
    odbc_env = {"ODBCSYSINI": odbc, "ODBCINI": os.path.join(odbc, "odbc.ini")}
    register = os.path.join(base, "bin/kestrion-odbc-register")
    for args in (["install"], ["install"], ["add-dsn", "installed", "--user", "sa"]):
        result = run([register] + args, env=tool_environment(odbc_env))
        check(result.returncode == 0, f"kestrion-odbc-register {' '.join(args)}: {result.stderr}")
    with open(os.path.join(odbc, "odbcinst.ini")) as f:
        registered = f.read()
    library = os.path.join(base, "lib/libodsrv32.so")
    for entry in (f"Driver={library}", f"Setup={library}", "Threading=0", "UsageCount=1"):
        check(entry in registered, f"odbcinst.ini holds {entry} after two installs:\n{registered}")

    # The driver of the copy, loaded by pyodbc with no VARNEL: it finds its
    # base directory (and so the server entry) from its own location.
    os.environ.pop("VARNEL", None)
    os.environ.update(odbc_env)
    connection = pyodbc.connect(f"DSN=installed;UID=sa;PWD={password}")
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="latin-1")
    connection.setdecoding(pyodbc.SQL_WCHAR, encoding="latin-1")
    connection.setencoding(encoding="latin-1")
    check(connection.getinfo(pyodbc.SQL_DRIVER_NAME) == "libodsrv32.so", "SQL_DRIVER_NAME")
    check(connection.getinfo(pyodbc.SQL_DATA_SOURCE_NAME) == "installed", "SQL_DATA_SOURCE_NAME")
    check(connection.getinfo(pyodbc.SQL_DBMS_NAME) == "Kestrion", "SQL_DBMS_NAME, from the server")
    with open("/proc/self/maps") as f:
        loaded = {l.split()[-1] for l in f if l.rstrip().endswith(".so") or ".so." in l}
    ours = [p for p in loaded
            if os.path.basename(p).startswith(("libodsrv32", "libodcore32", "libodsupp32", "libvclient",
                                               "libvsupport", "libvrnplat", "libnpsock32"))]
    check(len(ours) == 7, f"the driver and the six libraries it needs are loaded: {sorted(ours)}")
    for path in ours:
        check(os.path.realpath(path).startswith(os.path.realpath(base) + "/lib/"),
              f"{path} comes from the installed copy")
    connection.close()
    try:
        pyodbc.connect("DSN=installed;UID=sa;PWD=not-the-password")
        check(False, "a wrong password is refused")
    except pyodbc.Error as error:
        check(error.args[0] == "08001" and "Login failed." in error.args[1],
              f"a wrong password gives 08001 and the server's message: {error.args}")

    # What an application learns from SQLGetFunctions through unixODBC is
    # what the guide says (scripts/function-table --getfunctions).
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    listed = run(["/usr/bin/python3", os.path.join(source, "scripts/function-table"), "--getfunctions"])
    check(listed.returncode == 0, f"function-table --getfunctions: {listed.stderr}")
    answered = manager_functions("installed", "sa", password)
    check(answered == set(listed.stdout.split()),
          f"SQLGetFunctions answers as the guide says: more {sorted(answered - set(listed.stdout.split()))}, "
          f"fewer {sorted(set(listed.stdout.split()) - answered)}")

    # Taking it all back leaves no trace in unixODBC's files.
    for args in (["remove-dsn", "installed"], ["uninstall"]):
        result = run([register] + args, env=tool_environment(odbc_env))
        check(result.returncode == 0, f"kestrion-odbc-register {' '.join(args)}: {result.stderr}")
    for name in ("odbcinst.ini", "odbc.ini"):
        with open(os.path.join(odbc, name)) as f:
            left = f.read()
        check("[Kestrion]" not in left and "[installed]" not in left, f"{name} is clean again: {left}")

    server.send_signal(signal.SIGTERM)
    check(server.wait(timeout=30) == 0, "kestriond stops cleanly")
    server = None
finally:
    if server is not None:
        server.kill()
        server.wait()
    shutil.rmtree(root, ignore_errors=True)

print(f"{'0 failed' if not failures else f'{len(failures)} failed'}")
sys.exit(1 if failures else 0)
