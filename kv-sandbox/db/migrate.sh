#!/usr/bin/env bash
# Applies kv-sandbox/db/migrations/NNNN_*.sql in lexical order, each once and each in
# its own transaction, recording the applied ones in kv_meta.schema_migrations.
# Connection settings come from the usual libpq variables (PGHOST, PGPORT, PGUSER,
# PGPASSWORD, PGDATABASE). Safe to run again: applied files are skipped.
#
#   migrate.sh [--dir DIR] [--quiet]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir="$here/migrations"
quiet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --quiet) quiet=1; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "migrate.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done

say() { [ "$quiet" = 1 ] || echo "migrate: $*" >&2; }
psql_q() { PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 "$@"; }

psql_q <<'SQL'
create schema if not exists kv_meta;
create table if not exists kv_meta.schema_migrations (
  version    text primary key,
  checksum   text not null,
  applied_at timestamptz not null default now()
);
SQL

applied=$(psql_q -At -c "select version || ' ' || checksum from kv_meta.schema_migrations")

count=0
shopt -s nullglob
for file in "$dir"/[0-9][0-9][0-9][0-9]_*.sql; do
  version=$(basename "$file" .sql)
  if ! [[ "$version" =~ ^[0-9]{4}_[a-z0-9_]+$ ]]; then
    echo "migrate.sh: refusing oddly named migration: $file" >&2; exit 1
  fi
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  recorded=$(printf '%s\n' "$applied" | awk -v v="$version" '$1 == v { print $2 }')
  if [ -n "$recorded" ]; then
    if [ "$recorded" != "$sum" ]; then
      echo "migrate: warning: $version changed after it was applied (kept as applied)" >&2
    fi
    continue
  fi
  say "applying $version"
  # The version row goes in first: a concurrent run blocks on it and then fails
  # instead of applying the same file twice; a failing file rolls both back.
  psql_q --single-transaction \
    -c "insert into kv_meta.schema_migrations (version, checksum) values ('$version', '$sum')" \
    -f "$file"
  count=$((count + 1))
done

say "$count migration(s) applied"
