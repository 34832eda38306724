#!/usr/bin/env bash
# The local broker: its own PostgreSQL 15 cluster, the migrations, the demo
# user, kv-gateway, kv-engine and (when built) kv-agent, on 127.0.0.1.
#
#   sandbox.sh            start everything in the foreground; Ctrl-C stops it
#   sandbox.sh reset      delete the data directory and the cluster (when stopped)
#   sandbox.sh status     tell whether a sandbox runs on this data directory
#   sandbox.sh stop       stop the one running on this data directory (e.g. after ./kv run),
#                         or what a launcher that died left running there
#
# SIGINT and SIGTERM stop everything in order, also when the launcher runs in
# the background; a launcher that dies takes its services with it (they get
# SIGTERM from the kernel when their parent goes).
#
# Supervision: a service that exits unexpectedly, or stops answering /health
# for KV_SANDBOX_HANG_SECONDS (30), is restarted after a back-off (0.5 s,
# 1 s, 2 s ... at most 10 s; back to 0.5 s after a minute of health), and a
# PostgreSQL that stops (any shutdown mode, or a killed postmaster) is started
# again the same way. Each crash, with the tail of the log, goes to this
# output and to logs/supervisor.log. KV_SANDBOX_CRASH_LIMIT (5) crashes of one
# of them within a minute stop the sandbox with a message instead of looping.
# KV_SANDBOX_CRASH_FATAL=1: any crash stops the sandbox at once (for tests
# that want to see a crash rather than its repair).
#
# Environment: KV_SANDBOX_DIR (data; default ${XDG_STATE_HOME:-~/.local/state}/korvane-sandbox),
# KV_PG_PORT (54322), KV_GATEWAY_PORT (54321), KV_ENGINE_PORT (54325),
# KV_AGENT_PORT (3003), KV_BUILD_DIR (default <repo>/build), KV_DEMO_EMAIL,
# KV_SANDBOX_SERVICES (which services to start: default "gateway engine agent";
# "none" for the database alone), KV_SANDBOX_CRASH_FATAL, KV_SANDBOX_CRASH_LIMIT,
# KV_SANDBOX_HANG_SECONDS.
# When everything answers it writes $KV_SANDBOX_DIR/sandbox.json (0600) and
# prints "sandbox ready" followed by the URLs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export KV_SANDBOX_DIR="${KV_SANDBOX_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/korvane-sandbox}"
export KV_PG_PORT="${KV_PG_PORT:-54322}"
export KV_GATEWAY_PORT="${KV_GATEWAY_PORT:-54321}"
export KV_ENGINE_PORT="${KV_ENGINE_PORT:-54325}"
export KV_AGENT_PORT="${KV_AGENT_PORT:-3003}"
export KV_DEMO_EMAIL="${KV_DEMO_EMAIL:-demo@korvane.test}"
export KV_STAFF_EMAIL="${KV_STAFF_EMAIL:-support@korvane.test}"
PG_BIN="${KV_PG_BIN:-/usr/lib/postgresql/15/bin}"
DB_NAME=korvane
DB_ADMIN=kv_admin
# Shared root of the clusters when running as root (see cluster_home).
ROOT_CLUSTERS=/var/lib/korvane-sandbox
HEALTH_TIMEOUT="${KV_HEALTH_TIMEOUT:-90}"
STOP_TIMEOUT=10
CRASH_FATAL="${KV_SANDBOX_CRASH_FATAL:-0}"
CRASH_LIMIT="${KV_SANDBOX_CRASH_LIMIT:-5}"
CRASH_WINDOW_MS=60000     # crashes counted over this long; health this long resets the back-off
BACKOFF_FIRST_MS=500
BACKOFF_MAX_MS=10000
HANG_SECONDS="${KV_SANDBOX_HANG_SECONDS:-30}"
HANG_MS=0

SECRETS="$KV_SANDBOX_DIR/secrets.json"
LOG_DIR="$KV_SANDBOX_DIR/logs"
RUN_DIR="$KV_SANDBOX_DIR/run"

say() { printf 'sandbox: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

is_root() { [ "$(id -u)" = 0 ]; }

# ---------------------------------------------------------------- lookups ---

# Binaries live in $KV_BUILD_DIR/kv-sandbox/<part>/ (top-level build) or
# $KV_BUILD_DIR/<part>/ (a build of kv-sandbox alone).
find_bin() {
  local part="$1" name="$2" d
  for d in "$BUILD_DIR/kv-sandbox/$part" "$BUILD_DIR/$part"; do
    if [ -x "$d/$name" ]; then printf '%s\n' "$d/$name"; return 0; fi
  done
  return 1
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

check_port() {
  local var="$1" port="${!1}"
  case "$port" in ''|*[!0-9]*) die "$var must be a port number (got '$port')";; esac
  [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || die "$var must be between 1 and 65535"
  if port_in_use "$port"; then die "port $port ($var) is already in use: stop what runs there or choose another $var"; fi
}

# As root the cluster must live where the postgres user can reach it; root's
# home is 0700. Each data directory gets its own cluster under
# /var/lib/korvane-sandbox, named by a hash of the data directory's path.
cluster_home() {
  if is_root; then
    local key
    key=$(realpath -m "$KV_SANDBOX_DIR" | sha256sum | cut -c1-16)
    printf '%s/%s\n' "$ROOT_CLUSTERS" "$key"
  else
    printf '%s/postgres\n' "$KV_SANDBOX_DIR"
  fi
}

as_pg() {
  # cd /: the postgres user cannot enter root's working directory.
  if is_root; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

# ---------------------------------------------------------------- reset -----

take_lock() {
  mkdir -p "$KV_SANDBOX_DIR"
  chmod 700 "$KV_SANDBOX_DIR"
  exec 9>"$KV_SANDBOX_DIR/.lock"
  flock -n 9
}

cmd_status() {
  if [ -d "$KV_SANDBOX_DIR" ] && ! (exec 9>"$KV_SANDBOX_DIR/.lock"; flock -n 9); then
    echo "running ($KV_SANDBOX_DIR)"; return 0
  fi
  echo "stopped ($KV_SANDBOX_DIR)"; return 3
}

cmd_stop() {
  local pid
  pid=$(cat "$RUN_DIR/launcher.pid" 2>/dev/null || true)
  if [ -z "$pid" ] || ! grep -qa 'sandbox.sh' "/proc/$pid/cmdline" 2>/dev/null; then
    # No launcher: stop whatever one that died left behind (services, the cluster).
    if [ -d "$KV_SANDBOX_DIR" ] && take_lock; then
      PG_HOME=$(cluster_home)
      PGDATA="$PG_HOME/pgdata"
      local before
      before=$(ls "$RUN_DIR"/*.pid 2>/dev/null | wc -l)
      if [ "$before" -gt 0 ] || { [ -f "$PGDATA/postmaster.pid" ] && pg_running; }; then
        reap_leftovers
        rm -f "$RUN_DIR/launcher.pid"
        say "stopped what an earlier launcher left running on $KV_SANDBOX_DIR"
        return 0
      fi
    fi
    say "no sandbox is running on $KV_SANDBOX_DIR"
    return 0
  fi
  kill -TERM "$pid"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || { say "stopped"; return 0; }; sleep 0.1; done
  die "the sandbox (pid $pid) did not stop within 30s"
}

cmd_reset() {
  PG_HOME=$(cluster_home)
  PGDATA="$PG_HOME/pgdata"
  if [ ! -d "$KV_SANDBOX_DIR" ]; then
    # The data directory went by hand; a root-run cluster may remain.
    if [ -d "$PG_HOME" ]; then
      pg_running && as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" -m fast -w stop >/dev/null 2>&1
      rm -rf -- "$PG_HOME"
      say "removed the database cluster of $KV_SANDBOX_DIR"
    else
      say "nothing to reset at $KV_SANDBOX_DIR"
    fi
    return 0
  fi
  take_lock || die "a sandbox is running on $KV_SANDBOX_DIR: stop it first"
  reap_leftovers
  rm -rf -- "$PG_HOME"
  rm -rf -- "$KV_SANDBOX_DIR"
  say "removed $KV_SANDBOX_DIR and its database cluster"
}

# ----------------------------------------------------------- processes ------

SERVICES=()          # names of started services, in start order
declare -A PIDS=()   # name -> pid
PG_STARTED=0
STOPPING=0

pg_running() { as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" status >/dev/null 2>&1 9>&-; }

stop_services() {
  local name pid i
  for name in "${SERVICES[@]}"; do
    pid="${PIDS[$name]:-}"
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for ((i = 0; i < STOP_TIMEOUT * 10; i++)); do
    local alive=0
    for name in "${SERVICES[@]}"; do
      pid="${PIDS[$name]:-}"
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for name in "${SERVICES[@]}"; do
    pid="${PIDS[$name]:-}"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      say "$name did not stop in ${STOP_TIMEOUT}s: killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    rm -f "$RUN_DIR/$name.pid"
  done
  SERVICES=()
}

stop_all() {
  rm -f "$RUN_DIR/launcher.pid"
  stop_services
  if [ "$PG_STARTED" = 1 ]; then
    as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" -m immediate -w stop >/dev/null 2>&1 || true
    PG_STARTED=0
  fi
}

on_signal() {
  [ "$STOPPING" = 1 ] && return
  STOPPING=1
  say "stopping"
  stop_all
  say "stopped"
  exit 0
}

on_exit() {
  local rc=$?
  if [ "$STOPPING" = 0 ]; then
    STOPPING=1
    stop_all
  fi
  exit "$rc"
}

# A launcher killed hard leaves its children behind; the lock tells us that
# nobody owns them any more.
reap_leftovers() {
  local f pid name
  for f in "$RUN_DIR"/*.pid; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .pid)
    pid=$(cat "$f" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)" 2>/dev/null)" = "kv-$name" ]; then
      say "stopping kv-$name left over from an earlier run (pid $pid)"
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$f"
  done
  if [ -f "$PGDATA/postmaster.pid" ] && pg_running; then
    say "stopping PostgreSQL left over from an earlier run"
    as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" -m fast -w stop >/dev/null 2>&1 || true
  fi
}

log_tail() {
  local file="$1"
  [ -f "$file" ] || return 0
  say "last lines of $file:"
  tail -n 40 "$file" | sed 's/^/  | /' >&2
}

# ------------------------------------------------------------ database -----

psql_admin() {
  # -X: no ~/.psqlrc; terse errors so that a failing statement is never
  # echoed back with the values it was given.
  PGPASSWORD="$PG_PASSWORD" "$PG_BIN/psql" -X -q -A -t -v ON_ERROR_STOP=1 -v VERBOSITY=terse -v SHOW_CONTEXT=never \
    -h 127.0.0.1 -p "$KV_PG_PORT" -U "$DB_ADMIN" "$@"
}

init_cluster() {
  [ -s "$PGDATA/PG_VERSION" ] && return 0
  say "creating the PostgreSQL cluster (first start)"
  rm -rf -- "$PGDATA"
  local pwfile="$PG_HOME/.initdb-pw"
  (umask 077; "$TOOL" secret "$SECRETS" pg_password >"$pwfile")
  is_root && chown postgres:postgres "$pwfile"
  if ! as_pg "$PG_BIN/initdb" -D "$PGDATA" -U "$DB_ADMIN" --pwfile="$pwfile" -A scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$LOG_DIR/initdb.log" 2>&1; then
    rm -f "$pwfile"
    log_tail "$LOG_DIR/initdb.log"
    die "initdb failed"
  fi
  rm -f "$pwfile"
}

try_start_postgres() {
  local wait_s="$1" opts="-c listen_addresses=127.0.0.1 -p $KV_PG_PORT -k $PG_HOME -c TimeZone=UTC"
  # Throwaway test sandboxes trade crash safety for speed.
  [ "${KV_PG_FSYNC:-on}" = off ] && opts="$opts -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  as_pg "$PG_BIN/pg_ctl" -D "$PGDATA" -l "$PG_HOME/postgres.log" -w -t "$wait_s" -o "$opts" start >/dev/null 2>&1 9>&- ||
    return 1
  PG_STARTED=1
}

start_postgres() {
  try_start_postgres 60 || {
    log_tail "$PG_HOME/postgres.log"
    die "PostgreSQL did not start"
  }
  ln -sfn "$PG_HOME/postgres.log" "$LOG_DIR/postgres.log"
  say "PostgreSQL on 127.0.0.1:$KV_PG_PORT"
}

ensure_database() {
  if [ -z "$(psql_admin -d postgres -c "select 1 from pg_database where datname = '$DB_NAME'")" ]; then
    psql_admin -d postgres -c "create database $DB_NAME" || die "cannot create database $DB_NAME"
    say "created database $DB_NAME"
  fi
}

run_migrations() {
  local migrate="$ROOT/kv-sandbox/db/migrate.sh"
  if [ ! -f "$migrate" ]; then
    say "warning: $migrate does not exist yet; no migrations applied"
    return 0
  fi
  if ! PGHOST=127.0.0.1 PGPORT="$KV_PG_PORT" PGUSER="$DB_ADMIN" PGPASSWORD="$PG_PASSWORD" PGDATABASE="$DB_NAME" \
      bash "$migrate" >"$LOG_DIR/migrate.log" 2>&1 9>&-; then
    log_tail "$LOG_DIR/migrate.log"
    die "migrations failed"
  fi
  sed 's/^/sandbox: migrate: /' "$LOG_DIR/migrate.log" >&2
}

has_role() { [ -n "$(psql_admin -d "$DB_NAME" -c "select 1 from pg_roles where rolname = '$1'")" ]; }

has_function() {
  [ -n "$(psql_admin -d "$DB_NAME" -c "select 1 from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname = '$1' and p.proname = '$2'")" ]
}

# Values reach psql through the environment (\getenv), never the command line
# that ps shows, and statements run with statement logging off.
set_authenticator_password() {
  if ! has_role authenticator; then
    say "warning: role authenticator does not exist yet; skipped its password"
    return 0
  fi
  KV_SECRET_VALUE="$PG_PASSWORD" psql_admin -d "$DB_NAME" <<'SQL' || die "cannot set the password of authenticator"
\getenv pw KV_SECRET_VALUE
set log_statement = 'none';
set log_min_error_statement = 'panic';
alter role authenticator with login password :'pw';
SQL
}

# Every password the launcher seeds is hashed at the cost of a sign-up
# through the gateway (bcrypt 10); the seeding functions hash at pgcrypto's
# default (6), and an applied migration is never run again, so the launcher
# raises the cost itself: at once for the seeded users whose password it
# knows, and for users seeded with a random password nobody was given (never
# signed in, cost below 10) by replacing it with another random one.
BCRYPT_COST=10
bcrypt_cost_sql="coalesce(substring(encrypted_password from '^[$]2[abxy]?[$]([0-9]+)[$]')::int, 0)"

raise_password_cost() {
  KV_SECRET_VALUE="$2" psql_admin -d "$DB_NAME" -v email="$1" -v cost="$BCRYPT_COST" >/dev/null <<SQL ||
\getenv pw KV_SECRET_VALUE
set log_statement = 'none';
set log_min_error_statement = 'panic';
update auth.users set encrypted_password = extensions.crypt(:'pw', extensions.gen_salt('bf', :cost)), updated_at = now()
 where lower(email) = lower(:'email') and $bcrypt_cost_sql < :cost;
SQL
    die "cannot raise the password cost of $1"
}

raise_seeded_password_cost() {
  local n
  [ -n "$(psql_admin -d "$DB_NAME" -c "select to_regclass('auth.users')")" ] || return 0
  n=$(psql_admin -d "$DB_NAME" -v cost="$BCRYPT_COST" -v demo="$KV_DEMO_EMAIL" -v staff="${STAFF_EMAIL:-}" <<SQL
with changed as (
  update auth.users
     set encrypted_password = extensions.crypt(encode(extensions.gen_random_bytes(24), 'hex'), extensions.gen_salt('bf', :cost))
   where encrypted_password is not null and last_sign_in_at is null
     and lower(email) not in (lower(:'demo'), lower(:'staff')) and $bcrypt_cost_sql < :cost
  returning 1)
select count(*) from changed;
SQL
  ) || die "cannot raise the password cost of the seeded users"
  [ "$n" = 0 ] || say "seeded users' random passwords rehashed at cost $BCRYPT_COST: $n"
}

ensure_demo_user() {
  if ! has_function kv_meta ensure_demo_user; then
    say "warning: kv_meta.ensure_demo_user does not exist yet; no demo user"
    return 0
  fi
  KV_SECRET_VALUE="$DEMO_PASSWORD" psql_admin -d "$DB_NAME" -v email="$KV_DEMO_EMAIL" >/dev/null <<'SQL' ||
\getenv pw KV_SECRET_VALUE
set log_statement = 'none';
set log_min_error_statement = 'panic';
select kv_meta.ensure_demo_user(:'email', :'pw');
SQL
    die "kv_meta.ensure_demo_user failed"
  raise_password_cost "$KV_DEMO_EMAIL" "$DEMO_PASSWORD"
  say "demo user $KV_DEMO_EMAIL ready"
}

# The video lessons recorded by kv-web/tutorials/record.sh go into the public
# "tutorials" bucket (files under the gateway's storage folder) and their rows
# point at the gateway. Without a recording the placeholder rows stay as seeded.
publish_tutorials() {
  has_function kv_meta publish_tutorials || return 0
  local from="${KV_TUTORIALS_DIR:-$BUILD_DIR/tutorials}" n
  local bucket="$KV_SANDBOX_DIR/storage/tutorials"
  if [ ! -f "$from/manifest.json" ]; then
    say "no recorded video lessons in $from (./kv build records them)"
    return 0
  fi
  rm -rf -- "$bucket"
  mkdir -p "$bucket"
  find "$from/lessons" -maxdepth 1 -type f \( -name '*.webm' -o -name '*.jpg' \) -exec cp -t "$bucket" -- {} + 2>/dev/null || true
  n=$(KV_TUTORIALS_MANIFEST="$(cat "$from/manifest.json")" psql_admin -d "$DB_NAME" \
        -v base="http://127.0.0.1:$KV_GATEWAY_PORT/storage/v1/object/public/tutorials" <<'SQL'
\getenv manifest KV_TUTORIALS_MANIFEST
select kv_meta.publish_tutorials(:'manifest'::jsonb, :'base');
SQL
  ) || die "publishing the video lessons of $from failed"
  say "video lessons published: $n"
}

# The support staff account of the broker's console. Its password is drawn on
# the first start and kept in the data directory (staff.json, owner-only),
# like the demo user's in secrets.json.
ensure_staff_user() {
  if ! has_function kv_meta ensure_staff_user; then
    say "warning: kv_meta.ensure_staff_user does not exist yet; no staff account"
    return 0
  fi
  local file="$KV_SANDBOX_DIR/staff.json" pw
  if [ ! -s "$file" ]; then
    pw=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
    (umask 077; printf '{\n  "email": "%s",\n  "password": "%s"\n}\n' "$KV_STAFF_EMAIL" "$pw" >"$file.tmp") &&
      mv -f "$file.tmp" "$file" || die "cannot write $file"
  fi
  STAFF_EMAIL=$(sed -n 's/^ *"email": "\([^"]*\)".*/\1/p' "$file")
  pw=$(sed -n 's/^ *"password": "\([0-9a-f]*\)".*/\1/p' "$file")
  [ -n "$STAFF_EMAIL" ] && [ -n "$pw" ] || die "$file is damaged; delete it to draw a new staff password"
  KV_SECRET_VALUE="$pw" psql_admin -d "$DB_NAME" -v email="$STAFF_EMAIL" >/dev/null <<'SQL' ||
\getenv pw KV_SECRET_VALUE
set log_statement = 'none';
set log_min_error_statement = 'panic';
select kv_meta.ensure_staff_user(:'email', :'pw');
SQL
    die "kv_meta.ensure_staff_user failed"
  raise_password_cost "$STAFF_EMAIL" "$pw"
  say "support staff $STAFF_EMAIL ready (password in $file)"
}

# ------------------------------------------------------------ services -----

declare -A STATE=()       # name -> starting | up | nodb | down (waiting to be restarted)
declare -A BACKOFF=()     # name -> the next restart's delay (ms)
declare -A NEXT_START=()  # name -> when a service that is down starts again (ms)
declare -A CRASHES=()     # name -> times of its recent crashes (ms), space-separated
declare -A SINCE=()       # name -> when it entered its state (ms)
declare -A SILENT=()      # name -> since when /health has not answered (ms; empty: it answers)
declare -A PROBED=()      # name -> when /health was last asked (ms)
PROBE_EVERY_MS=2000       # for a service that is up; one starting or without its database: every round
NOW_MS=0

# Milliseconds since the epoch without a subshell: the loop runs several times a second.
tick() { local t=${EPOCHREALTIME/[.,]/}; NOW_MS=$((10#$t / 1000)); }
stamp() { printf '%(%Y-%m-%dT%H:%M:%S%z)T' -1; }
seconds_of() { printf '%d.%01d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# Supervision events go to the launcher's output and, with the time, to logs/.
note() {
  say "$*"
  printf '%s %s\n' "$(stamp)" "$*" >>"$LOG_DIR/supervisor.log" 2>/dev/null || true
}

crash_tail() {
  local file="$1"
  [ -f "$file" ] || return 0
  note "last lines of $file:"
  tail -n 40 "$file" | sed 's/^/  | /' | tee -a "$LOG_DIR/supervisor.log" >&2 || true
}

# The exit of `wait` in words: "exit status 3", "killed by SIGKILL".
exit_reason() {
  local rc="$1"
  if [ "$rc" -gt 128 ]; then printf 'killed by SIG%s' "$(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128)))"
  else printf 'exit status %s' "$rc"; fi
}

# Records a crash of $1 and tells whether it may be restarted; a crash beyond
# the limit (or any crash with KV_SANDBOX_CRASH_FATAL=1) stops the sandbox.
count_crash() {
  local name="$1" label="$2" t kept="" n=0
  if [ "$CRASH_FATAL" = 1 ]; then
    note "KV_SANDBOX_CRASH_FATAL=1: stopping the sandbox after the crash of $label"
    exit 1
  fi
  for t in ${CRASHES[$name]:-} "$NOW_MS"; do
    if ((NOW_MS - t < CRASH_WINDOW_MS)); then kept="$kept $t"; n=$((n + 1)); fi
  done
  CRASHES[$name]="$kept"
  if ((n >= CRASH_LIMIT)); then
    note "error: $label crashed $n times within $((CRASH_WINDOW_MS / 1000))s: stopping the sandbox instead of restarting it again"
    exit 1
  fi
  local delay=${BACKOFF[$name]:-$BACKOFF_FIRST_MS}
  NEXT_START[$name]=$((NOW_MS + delay))
  BACKOFF[$name]=$((delay * 2 > BACKOFF_MAX_MS ? BACKOFF_MAX_MS : delay * 2))
  STATE[$name]=down
  SINCE[$name]=$NOW_MS
  note "restarting $label in $(seconds_of "$delay")s ($n crash(es) in the last $((CRASH_WINDOW_MS / 1000))s; $CRASH_LIMIT stop the sandbox)"
}

start_service() {
  local name="$1" port_var="$2" again="${3:-}" bin
  if ! bin=$(find_bin "$name" "kv-$name"); then
    say "warning: kv-$name is not built ($BUILD_DIR/kv-sandbox/$name/kv-$name); skipping it"
    return 0
  fi
  local log="$LOG_DIR/kv-$name.log"
  if [ -z "$again" ]; then
    check_port "$port_var"
    [ -f "$log" ] && mv -f "$log" "$log.1"
    : >"$log"
    SERVICES+=("$name")
  else
    # A restart appends, so the log keeps what led to the crash.
    printf '=== %s: restarted by the launcher ===\n' "$(stamp)" >>"$log"
  fi
  # setsid: the terminal's Ctrl-C reaches only this launcher, which then
  # stops the services in order (services first, the database last).
  # setpriv --pdeathsig: the kernel sends the service SIGTERM when this
  # launcher dies, however it dies, so nothing is left running.
  setsid setpriv --pdeathsig TERM "$bin" >>"$log" 2>&1 </dev/null 9>&- &
  PIDS[$name]=$!
  STATE[$name]=starting
  SINCE[$name]=$NOW_MS
  SILENT[$name]=""
  echo "${PIDS[$name]}" >"$RUN_DIR/$name.pid"
}

port_var_of() { printf 'KV_%s_PORT' "$(echo "$1" | tr '[:lower:]' '[:upper:]')"; }

# One look at a service's /health: 200 = up, 503 naming the database = up but
# its database is unreachable, anything else = no answer.
probe() {
  local name="$1" port_var code body
  port_var=$(port_var_of "$name")
  body=$(curl -sS --max-time 2 -w '\n%{http_code}' "http://127.0.0.1:${!port_var}/health" 2>/dev/null) || true
  code=${body##*$'\n'}
  case "$code" in
    200) echo up ;;
    503) if [[ "$body" == *unreachable* ]]; then echo nodb; else echo none; fi ;;
    *) echo none ;;
  esac
}

supervise_service() {
  local name="$1" pid="${PIDS[$name]:-}" rc port_var health
  port_var=$(port_var_of "$name")
  if [ -z "$pid" ]; then
    # The services read their state from the database at start: one started
    # while it is away would only crash again and use up its crash limit.
    if [ "${STATE[$name]}" = down ] && [ "$PG_STATE" = up ] && ((NOW_MS >= NEXT_START[$name])); then
      note "starting kv-$name again"
      start_service "$name" "$port_var" again
    fi
    return 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    rc=0
    wait "$pid" 2>/dev/null || rc=$?
    PIDS[$name]=""
    rm -f "$RUN_DIR/$name.pid"
    [ "$STOPPING" = 1 ] && return 0
    note "kv-$name exited unexpectedly ($(exit_reason "$rc"))"
    crash_tail "$LOG_DIR/kv-$name.log"
    count_crash "$name" "kv-$name"
    return 0
  fi
  # A curl costs a few milliseconds of CPU: a healthy service is asked less often.
  [ "${STATE[$name]}" = up ] && ((NOW_MS - ${PROBED[$name]:-0} < PROBE_EVERY_MS)) && return 0
  PROBED[$name]=$NOW_MS
  health=$(probe "$name")
  case "$health" in
    up|nodb)
      SILENT[$name]=""
      if [ "${STATE[$name]}" != "$health" ]; then
        case "${STATE[$name]}:$health" in
          starting:up)
            if [ -n "${READY:-}" ]; then note "kv-$name is back on http://127.0.0.1:${!port_var} after $(seconds_of $((NOW_MS - SINCE[$name])))s"
            else say "kv-$name on http://127.0.0.1:${!port_var}"; fi ;;
          *:nodb) note "kv-$name answers but cannot reach its database" ;;
          nodb:up) note "kv-$name reaches its database again" ;;
        esac
        STATE[$name]=$health
        SINCE[$name]=$NOW_MS
      elif [ "$health" = up ] && [ "${BACKOFF[$name]:-$BACKOFF_FIRST_MS}" != "$BACKOFF_FIRST_MS" ] &&
           ((NOW_MS - SINCE[$name] >= CRASH_WINDOW_MS)); then
        BACKOFF[$name]=$BACKOFF_FIRST_MS  # a minute of health: the next crash is restarted quickly again
      fi
      ;;
    *)
      # Alive but silent: still starting, or hung. A hung service is killed
      # and then restarted like any crash.
      if [ "${STATE[$name]}" != starting ]; then
        [ -n "${SILENT[$name]}" ] || SILENT[$name]=$NOW_MS
        if ((NOW_MS - SILENT[$name] >= HANG_MS)); then
          note "kv-$name has not answered /health for $((HANG_MS / 1000))s: killing it"
          kill -KILL "$pid" 2>/dev/null || true
        fi
      fi
      ;;
  esac
}

# PostgreSQL: the postmaster's pid from its lock file; a cheap look, several
# times a second (pg_ctl status would run two processes, as root three).
pg_alive() {
  local pid=""
  read -r pid 2>/dev/null <"$PGDATA/postmaster.pid" || true
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

PG_STATE=up
supervise_postgres() {
  case "$PG_STATE" in
    up)
      pg_alive && return 0
      PG_STARTED=0
      note "PostgreSQL stopped unexpectedly"
      crash_tail "$PG_HOME/postgres.log"
      SINCE[postgres]=$NOW_MS
      count_crash postgres PostgreSQL
      PG_STATE=down
      ;;
    down)
      ((NOW_MS >= NEXT_START[postgres])) || return 0
      note "starting PostgreSQL again"
      local began=$NOW_MS
      if try_start_postgres 20; then
        tick
        PG_STATE=up
        note "PostgreSQL is back after $(seconds_of $((NOW_MS - SINCE[postgres])))s (start took $(seconds_of $((NOW_MS - began)))s)"
      else
        tick
        note "PostgreSQL did not start"
        crash_tail "$PG_HOME/postgres.log"
        count_crash postgres PostgreSQL
      fi
      ;;
  esac
}

# --------------------------------------------------------------- main ------

supervise_round() {
  local name
  tick
  if [ "$PG_STARTED" = 1 ] || [ "$PG_STATE" = down ]; then supervise_postgres; fi
  for name in "${SERVICES[@]}"; do supervise_service "$name"; done
}

# Without the lock's descriptor: a sleep outliving a killed launcher must not
# keep the data directory locked against `stop`. `wait` returns at once when a
# signal comes, so Ctrl-C is handled without waiting for the sleep.
pause() {
  sleep "$1" 9>&- &
  wait $! || true
}

cmd_start() {
  command -v curl >/dev/null || die "curl is missing (apt-get install curl)"
  command -v flock >/dev/null || die "flock is missing (util-linux)"
  command -v setpriv >/dev/null || die "setpriv is missing (util-linux)"
  [ -x "$PG_BIN/initdb" ] || die "PostgreSQL 15 is missing ($PG_BIN): apt-get install postgresql-15"
  if is_root; then id postgres >/dev/null 2>&1 || die "the postgres system user is missing (it comes with postgresql-15)"; fi
  TOOL="${KV_SANDBOX_TOOL:-}"
  [ -n "$TOOL" ] || TOOL=$(find_bin common kv-tool) || die "kv-tool is not built (looked in $BUILD_DIR): run ./kv build"

  case "$CRASH_LIMIT:$HANG_SECONDS" in
    *[!0-9:]*|:*|*:) die "KV_SANDBOX_CRASH_LIMIT and KV_SANDBOX_HANG_SECONDS must be whole numbers" ;;
  esac
  [ "$CRASH_LIMIT" -ge 1 ] || die "KV_SANDBOX_CRASH_LIMIT must be at least 1"
  HANG_MS=$((10#$HANG_SECONDS * 1000))
  case "$CRASH_FATAL" in 0|1) ;; *) die "KV_SANDBOX_CRASH_FATAL must be 0 or 1 (got '$CRASH_FATAL')" ;; esac

  take_lock || die "a sandbox is already running on $KV_SANDBOX_DIR"
  mkdir -p "$LOG_DIR" "$RUN_DIR"
  PG_HOME=$(cluster_home)
  PGDATA="$PG_HOME/pgdata"
  if is_root; then
    install -d -m 0711 -o root -g root "$ROOT_CLUSTERS"
    install -d -m 0700 -o postgres -g postgres "$PG_HOME"
  else
    install -d -m 0700 "$PG_HOME"
  fi

  trap on_signal INT TERM
  trap on_exit EXIT
  reap_leftovers
  echo $$ >"$RUN_DIR/launcher.pid"

  # Service ports are checked when each service starts (an unbuilt agent
  # does not need its port free).
  check_port KV_PG_PORT

  # Deleting the data directory by hand leaves a root-run cluster behind in
  # /var/lib/korvane-sandbox; its password belongs to the deleted secrets,
  # so a fresh data directory starts from a fresh cluster.
  if [ ! -f "$SECRETS" ] && [ -e "$PGDATA" ]; then
    say "discarding the database cluster of an earlier sandbox at this path (its secrets are gone)"
    rm -rf -- "$PGDATA"
  fi
  "$TOOL" secrets-init "$SECRETS" || die "cannot create $SECRETS"
  PG_PASSWORD=$("$TOOL" secret "$SECRETS" pg_password)
  DEMO_PASSWORD=$("$TOOL" secret "$SECRETS" demo_password)

  init_cluster
  start_postgres
  ensure_database
  run_migrations
  set_authenticator_password
  ensure_demo_user
  ensure_staff_user
  raise_seeded_password_cost
  publish_tutorials

  local backend="http://127.0.0.1:$KV_GATEWAY_PORT" name
  export KV_SITE_URL="${KV_SITE_URL:-$backend/site}"
  export KV_MAILBOX_URL="${KV_MAILBOX_URL:-$backend/mailbox}"
  local wanted="${KV_SANDBOX_SERVICES-gateway engine agent}"
  [ "$wanted" = none ] && wanted=""
  tick
  for name in $wanted; do
    case "$name" in
      gateway|engine|agent) start_service "$name" "KV_$(echo "$name" | tr '[:lower:]' '[:upper:]')_PORT" ;;
      *) die "unknown service '$name' in KV_SANDBOX_SERVICES (gateway, engine, agent or none)" ;;
    esac
  done
  # Ready once every service answers /health with its database reachable;
  # a service that crashes meanwhile is restarted like any other time.
  local deadline=$((NOW_MS + HEALTH_TIMEOUT * 1000)) waiting
  while :; do
    supervise_round
    waiting=""
    for name in "${SERVICES[@]}"; do [ "${STATE[$name]}" = up ] || waiting="$waiting kv-$name"; done
    [ -z "$waiting" ] && break
    if ((NOW_MS >= deadline)); then
      for name in $waiting; do log_tail "$LOG_DIR/$name.log"; done
      die "not answering /health within ${HEALTH_TIMEOUT}s:$waiting"
    fi
    pause 0.2
  done
  READY=1

  "$TOOL" sandbox-json "$SECRETS" "$KV_SANDBOX_DIR/sandbox.json" \
    backendUrl="$backend" \
    engineUrl="http://127.0.0.1:$KV_ENGINE_PORT" \
    agentUrl="http://127.0.0.1:$KV_AGENT_PORT" \
    siteUrl="$KV_SITE_URL" \
    mailboxUrl="$KV_MAILBOX_URL" \
    paymentsUrl="http://127.0.0.1:$KV_ENGINE_PORT/provider/atlos" \
    demoEmail="$KV_DEMO_EMAIL" || die "cannot write sandbox.json"

  echo "sandbox ready"
  echo "  backend   $backend"
  echo "  engine    http://127.0.0.1:$KV_ENGINE_PORT"
  echo "  agent     http://127.0.0.1:$KV_AGENT_PORT"
  echo "  mailbox   $KV_MAILBOX_URL"
  echo "  payments  http://127.0.0.1:$KV_ENGINE_PORT/provider/atlos (simulated crypto payment provider)"
  echo "  site      $KV_SITE_URL"
  [ -n "${STAFF_EMAIL:-}" ] && echo "  console   $backend/console (staff $STAFF_EMAIL, password in $KV_SANDBOX_DIR/staff.json)"
  echo "  postgres  postgresql://$DB_ADMIN@127.0.0.1:$KV_PG_PORT/$DB_NAME"
  echo "  settings  $KV_SANDBOX_DIR/sandbox.json"
  echo "  logs      $LOG_DIR"

  # Watch the children and the database; see "Supervision" at the top.
  while :; do
    supervise_round
    pause 0.25
  done
}

# A shell started in the background (`sandbox.sh &` from a script) inherits
# SIGINT as ignored, and bash cannot trap a signal that was ignored when it
# started: start once more with INT and TERM back at their defaults.
if [ "${1:-start}" = start ] && [ -z "${KV_SANDBOX_SIGNALS_RESET:-}" ]; then
  export KV_SANDBOX_SIGNALS_RESET=1
  exec env --default-signal=INT,TERM "$BASH" "$0" "$@"
fi

case "${1:-start}" in
  start) cmd_start ;;
  reset) cmd_reset ;;
  status) cmd_status ;;
  stop) cmd_stop ;;
  -h|--help|help) sed -n '2,37p' "$0" | sed 's/^# \{0,1\}//' ;;
  *) die "unknown command '$1' (start, stop, reset, status)" ;;
esac
