# The ODBC benchmarks' Driver Manager files (sourced by their run scripts
# after servers.sh, with both servers started and $lib set): psqlODBC
# installed when missing, and odbcinst.ini and odbc.ini written into the
# work folder only (ODBCSYSINI, ODBCINI), with these data sources:
#   kes        our driver, SelectMethod 0 (server cursors, the default)
#   kesdirect  our driver, SelectMethod 1 (direct)
#   pg         psqlODBC against PostgreSQL, its defaults (the whole result
#              read before the first row)
#   pgdeclare  psqlODBC with UseDeclareFetch=1 (a cursor, 100 rows a fetch)
# Both drivers are registered with Threading = 0 and stay loaded.

psqlodbc=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

bench_install_psqlodbc() {
  if [ ! -e "$psqlodbc" ]; then
    echo "installing odbc-postgresql"
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends odbc-postgresql
  fi
}

bench_odbc_files() {
  local pg_port
  pg_port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' <<<"$conninfo")
  export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
  mkdir -p "$ODBCSYSINI"
  cat > "$ODBCSYSINI/odbcinst.ini" <<INI
[Kestrion]
Driver = $lib/libodsrv32.so
Threading = 0
DontDLClose = 1

[PostgreSQL]
Driver = $psqlodbc
Threading = 0
DontDLClose = 1
INI
  cat > "$ODBCINI" <<INI
[kes]
Driver = Kestrion
ServerName = KESTRION
LogonID = sa
Database = bench
SelectMethod = 0

[kesdirect]
Driver = Kestrion
ServerName = KESTRION
LogonID = sa
Database = bench
SelectMethod = 1

[pg]
Driver = PostgreSQL
Servername = 127.0.0.1
Port = $pg_port
Username = bench
Database = postgres
SSLmode = disable

[pgdeclare]
Driver = PostgreSQL
Servername = 127.0.0.1
Port = $pg_port
Username = bench
Database = postgres
SSLmode = disable
UseDeclareFetch = 1
Fetch = 100
INI
}
