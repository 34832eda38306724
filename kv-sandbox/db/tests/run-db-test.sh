#!/usr/bin/env bash
# Runs database tests against a throwaway PostgreSQL 15 cluster:
#   run-db-test.sh [test.sql ...]
# Creates the cluster in a temporary directory on a free port (as the postgres
# system user when run as root), creates role kv_admin and database korvane,
# applies the migrations twice (the second run must apply nothing), then runs
# each given SQL file with psql; a file fails on its first error or failed
# assertion. The cluster is stopped and removed on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
db_dir=$(cd "$here/.." && pwd)
pg_bin=${KV_PG_BIN:-/usr/lib/postgresql/15/bin}

fail() { echo "run-db-test: $*" >&2; exit 1; }
[ -x "$pg_bin/initdb" ] || fail "PostgreSQL 15 server not found in $pg_bin"

work=$(mktemp -d /tmp/kvdb-test.XXXXXX)
chmod 0755 "$work"
as_pg=()
if [ "$(id -u)" = 0 ]; then
  chown postgres: "$work"
  as_pg=(runuser -u postgres --)
fi

cleanup() {
  if [ -f "$work/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Ports below the kernel's ephemeral range, so no outgoing connection holds them.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"; return 0
    fi
  done
  return 1
}

"${as_pg[@]}" "$pg_bin/initdb" -D "$work/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log" >&2; fail "initdb failed"; }
# Another process may take the port between the check and the start: try again.
started=0
for _ in 1 2 3; do
  port=$(free_port) || fail "no free port"
  if "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$work/data" -w -l "$work/server.log" \
       -o "-p $port -k $work -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c wal_level=logical" \
       start >/dev/null; then
    started=1; break
  fi
done
[ "$started" = 1 ] || { cat "$work/server.log" >&2; fail "server did not start"; }

export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGDATABASE=postgres
password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
psql -X -q -v ON_ERROR_STOP=1 -v pw="$password" <<'SQL'
create role kv_admin superuser login password :'pw';
create database korvane owner kv_admin;
SQL

export PGUSER=kv_admin PGPASSWORD=$password PGDATABASE=korvane

# Imitates a hosted Supabase project: the API roles exist before the migrations,
# and new public tables and functions are granted to them wholesale.
if [ "${KV_DB_HOSTED_GRANTS:-0}" = 1 ]; then
  psql -X -q -v ON_ERROR_STOP=1 <<'SQL'
create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role service_role nologin noinherit bypassrls;
create role authenticator login noinherit;
alter default privileges for role kv_admin in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges for role kv_admin in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges for role kv_admin in schema public grant all on sequences to anon, authenticated, service_role;
SQL
fi

"$db_dir/migrate.sh" --quiet || fail "migrations failed"
second=$("$db_dir/migrate.sh" 2>&1) || fail "second migration run failed: $second"
case "$second" in
  *"0 migration(s) applied"*) ;;
  *) fail "second migration run applied something: $second" ;;
esac

# A failing migration rolls back whole and is not recorded; the run reports failure.
if [ "${KV_DB_CHECK_FAILED_MIGRATION:-0}" = 1 ]; then
  mkdir "$work/broken"
  cp "$db_dir"/migrations/*.sql "$work/broken/"
  printf 'create table kv_meta.half_done (x int);\nselect 1 / 0;\n' >"$work/broken/9999_broken.sql"
  if "$db_dir/migrate.sh" --quiet --dir "$work/broken" 2>/dev/null; then
    fail "a failing migration was reported as applied"
  fi
  left=$(psql -X -At -c "select count(*) from pg_tables where tablename = 'half_done'
                         union all select count(*) from kv_meta.schema_migrations where version = '9999_broken'")
  [ "$left" = $'0\n0' ] || fail "a failing migration left traces: $left"
  echo "ok   failing migration rolled back"
fi

# Each file gets a fresh copy of the migrated database.
status=0
n=0
for test in "$@"; do
  n=$((n + 1))
  psql -X -q -d postgres -c "create database test_$n template korvane" || fail "cannot copy the database"
  if out=$(PGDATABASE=test_$n psql -X -q -v ON_ERROR_STOP=1 -f "$test" 2>&1); then
    echo "ok   $(basename "$test")"
  else
    echo "FAIL $(basename "$test")"
    echo "$out" | sed 's/^/     /'
    status=1
  fi
done
exit $status
