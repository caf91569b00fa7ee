# Shared scaffolding of the benchmarks under bench/ (sourced by their run
# scripts from the source root): PostgreSQL and libpq installed when
# missing, a temporary work folder, random passwords in private files,
# kestriond and a PostgreSQL cluster on loopback, and everything stopped
# and removed on exit. PostgreSQL runs as an unprivileged user.
#
#   bench_prepare NAME          installs, makes $work and the passwords, sets the trap
#   bench_start_kestriond       $server_pid, $address; VARNEL names server KESTRION
#   bench_start_postgres        $pg_pid, $conninfo
#   bench_ticks PID, bench_child_ticks PID, $hz: CPU clock ticks of a process
#   bench_measure kestrion|postgresql COMMAND...   runs a benchmark program and
#                               appends its line, with the server's CPU seconds
#                               added, to $results

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
server_pid=""
pg_started=""
pg_user=()

bench_cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$pg_started" ]; then "${pg_user[@]}" "$pgbin/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null || true; fi
  [ -z "${work:-}" ] || rm -rf "$work"
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_prepare() {
  local name=$1
  # What the benchmarks alone need: PostgreSQL and libpq (never the tests).
  scripts/setup
  local missing=() p status
  for p in postgresql libpq-dev; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "$name: installing ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  work=$(mktemp -d "/tmp/kes-$name-XXXXXX")
  chmod 755 "$work"
  # PostgreSQL refuses to run as root: it runs as its own system user then.
  if [[ $(id -u) -eq 0 ]]; then
    pg_user=(runuser -u "$(getent passwd postgres >/dev/null && echo postgres || echo nobody)" --)
  fi
  trap bench_cleanup EXIT
  # Random passwords for both servers, in private files.
  (umask 077; head -c 18 /dev/urandom | base64 > "$work/kes-password"; head -c 18 /dev/urandom | base64 > "$work/pg-password")
  export KESTRION_PASSWORD KQUERY_PASSWORD PGPASSWORD
  KESTRION_PASSWORD=$(cat "$work/kes-password")
  KQUERY_PASSWORD=$KESTRION_PASSWORD
  PGPASSWORD=$(cat "$work/pg-password")
  hz=$(getconf CLK_TCK)
}

# Waits for "listening on ADDRESS" in a server's output file.
bench_wait_address() {
  local out=$1 a=""
  for _ in $(seq 1 100); do
    a=$(sed -n 's/^listening on //p' "$out" 2>/dev/null)
    [ -n "$a" ] && break
    sleep 0.1
  done
  echo "$a"
}

# Writes a base directory under $work/base whose sql.ini names each
# "NAME ADDRESS" pair given, and exports VARNEL.
bench_base_directory() {
  mkdir -p "$work/base/ini"
  printf '[DRIVERS]\nnpsock32=TCP/IP sockets\n' > "$work/base/ini/vnet.cfg"
  : > "$work/base/ini/sql.ini"
  while (($#)); do
    printf '[%s]\nQUERY=%s\n' "$1" "$2" >> "$work/base/ini/sql.ini"
    shift 2
  done
  export VARNEL="$work/base"
}

bench_start_kestriond() {
  echo "--- starting kestriond"
  "$bin/kestriond" init --data "$work/kes" --password-file "$work/kes-password" >/dev/null
  "$bin/kestriond" serve --data "$work/kes" --address npsock32,127.0.0.1,0 > "$work/kes.out" &
  server_pid=$!
  address=$(bench_wait_address "$work/kes.out")
  [ -n "$address" ] || { echo "kestriond did not start" >&2; exit 1; }
  bench_base_directory KESTRION "$address"
}

bench_start_postgres() {
  echo "--- starting PostgreSQL"
  mkdir -p "$work/pg" "$work/pgsock"
  cp "$work/pg-password" "$work/pgpw"
  if ((${#pg_user[@]})); then chown "${pg_user[2]}" "$work/pg" "$work/pgsock" "$work/pgpw"; fi
  "${pg_user[@]}" "$pgbin/initdb" -D "$work/pg" -U bench --pwfile="$work/pgpw" --auth=scram-sha-256 \
    --encoding=UTF8 --locale=C >/dev/null
  rm -f "$work/pgpw"
  local pg_port
  pg_port=$(bench_free_port)
  "${pg_user[@]}" "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pg/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $work/pgsock" start >/dev/null
  pg_started=yes
  conninfo="host=127.0.0.1 port=$pg_port user=bench dbname=postgres"
  pg_pid=$(head -1 "$work/pg/postmaster.pid")
}

# The CPU time (clock ticks) a process spent: its own threads; for
# PostgreSQL's postmaster its finished backends, which it has reaped.
bench_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
bench_child_ticks() { awk '{print $16 + $17}' "/proc/$1/stat"; }

# Runs a program and appends its line with the server's CPU seconds added
# (kestriond's threads, or PostgreSQL's finished backends) to $results.
bench_measure() {
  local server=$1 before after line
  shift
  if [ "$server" = kestrion ]; then before=$(bench_ticks "$server_pid"); else before=$(bench_child_ticks "$pg_pid"); fi
  line=$("$@")
  if [ "$server" = kestrion ]; then
    after=$(bench_ticks "$server_pid")
  else
    sleep 0.3  # the last backend ends after the client; let the postmaster reap it
    after=$(bench_child_ticks "$pg_pid")
  fi
  echo "$line $(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}')" | tee -a "$results"
}
