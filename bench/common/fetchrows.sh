# The fetch benchmarks' rows, loaded into both servers (sourced by their run
# scripts after servers.sh, with both servers started and $bin set):
#   bench_load_fetch_rows N...   tables fetchN in kestriond's database bench
#                                and in PostgreSQL's postgres
# Each table holds (id int, name varchar(40), amount float, stamp datetime):
# id 0..n-1, the name "kestrel row ID", id / 4 and a datetime one second
# apart from 2026-01-01, generated in each server by the same formulas.

bench_load_fetch_rows() {
  echo "--- loading the rows"
  {
    echo "create database bench"
    echo "go"
    echo "use bench"
    echo "create table digits (n int)"
    for d in 0 1 2 3 4 5 6 7 8 9; do echo "insert digits values ($d)"; done
    echo "go"
  } | "$bin/kquery" -S KESTRION -U sa >/dev/null
  local n
  for n in "$@"; do
    # As many tables of digits as n - 1 has digits: 10^k rows, no more.
    local id_expr="" from_list="" scale=1 k=0 letters=(a b c d e f g h i j) t
    while ((scale < n)); do
      t=${letters[k]}
      id_expr+="${id_expr:+ + }$scale * $t.n"
      from_list+="${from_list:+, }digits $t"
      scale=$((scale * 10)) k=$((k + 1))
    done
    "$bin/kquery" -S KESTRION -U sa <<SQL | grep -q "($n rows affected)" || { echo "loading kestriond failed" >&2; exit 1; }
use bench
create table fetch$n (id int, name varchar(40), amount float, stamp datetime)
go
insert fetch$n (id, name, amount, stamp)
select x.id, 'kestrel row ' + convert(varchar(12), x.id), convert(float, x.id) / 4,
       dateadd(second, x.id, '2026-01-01')
from (select id = $id_expr from $from_list) x
where x.id < $n
go
SQL
    psql -X -q -v ON_ERROR_STOP=1 "$conninfo" <<SQL
create table fetch$n (id int not null, name varchar(40) not null, amount float8 not null, stamp timestamp(3) not null);
insert into fetch$n select i, 'kestrel row ' || i, i / 4.0, timestamp '2026-01-01' + i * interval '1 second'
  from generate_series(0, $n - 1) i;
vacuum analyze fetch$n;
SQL
  done
}
