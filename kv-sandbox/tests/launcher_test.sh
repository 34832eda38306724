#!/usr/bin/env bash
# The launcher, end to end, with stand-in services (kv-demo-service linked as
# kv-gateway and kv-engine) so that it is tested apart from the real ones:
# first start, sandbox.json, secrets, the cluster's owner, a second start on
# the same data, a refused second launcher, Ctrl-C, a stop that leaves nothing
# behind, and supervision: killed services and a stopped or killed PostgreSQL
# come back (a request meanwhile gets 503 + Retry-After, not a hang), and a
# service that keeps crashing stops the sandbox.
#
#   launcher_test.sh KV_TOOL KV_DEMO_SERVICE
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
TOOL="$1" DEMO="$2"

failures=0 passed=0
check() {  # check "what" command...
  local what="$1"; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-launcher-test.XXXXXX")
fake="$work/build"
mkdir -p "$fake/common" "$fake/gateway" "$fake/engine"
ln -s "$TOOL" "$fake/common/kv-tool"
ln -s "$DEMO" "$fake/gateway/kv-gateway"
ln -s "$DEMO" "$fake/engine/kv-engine"
export KV_BUILD_DIR="$fake"
cleanup() {
  for s in "$work"/*.env; do [ -f "$s" ] && "$HERE/stop-sandbox.sh" "$s" >/dev/null 2>&1; done
  rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/^ *\"$2\": \"\(.*\)\",\{0,1\}$/\1/p" "$1"; }
mode_of() { stat -c %a "$1"; }
answers() { curl -fsS --max-time 5 "$1/health" 2>/dev/null | grep -q '"status":"ok"'; }
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
cluster_of() { echo "/var/lib/korvane-sandbox/$(realpath -m "$1" | sha256sum | cut -c1-16)"; }

# --- first start --------------------------------------------------------------
"$HERE/start-sandbox.sh" --state-file "$work/a.env" >/dev/null || { echo "FAIL: first start" >&2; exit 1; }
# shellcheck disable=SC1091
set -a; . "$work/a.env"; set +a  # exported: every launcher below must see them
json="$KV_SANDBOX_JSON"
check "sandbox.json is 0600" [ "$(mode_of "$json")" = 600 ]
check "secrets.json is 0600" [ "$(mode_of "$KV_SANDBOX_DIR/secrets.json")" = 600 ]
for f in backendUrl backendKey engineUrl agentUrl siteUrl mailboxUrl demoEmail demoPassword; do
  check "sandbox.json has $f" [ -n "$(field "$json" "$f")" ]
done
check "backendUrl is the gateway port" [ "$(field "$json" backendUrl)" = "http://127.0.0.1:$KV_GATEWAY_PORT" ]
check "engineUrl is the engine port" [ "$(field "$json" engineUrl)" = "http://127.0.0.1:$KV_ENGINE_PORT" ]
check "backend /health" answers "$(field "$json" backendUrl)"
check "engine /health" answers "$(field "$json" engineUrl)"
check "CORS preflight for kv://localhost" bash -c "curl -fsS -o /dev/null -D - -X OPTIONS \
  -H 'Origin: kv://localhost' -H 'Access-Control-Request-Method: POST' \
  '$(field "$json" backendUrl)/health' | grep -qi '^access-control-allow-origin: kv://localhost'"
key=$(field "$json" backendKey)
check "backendKey is an anon token signed with the sandbox secret" bash -c \
  "curl -fsS -H 'Authorization: Bearer $key' '$(field "$json" backendUrl)/whoami' | grep -q '\"role\":\"anon\"'"
secret=$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" jwt_secret)
check "jwt_secret is 64 hex digits" bash -c "[[ '$secret' =~ ^[0-9a-f]{64}$ ]]"
check "no secret in the launcher's output or logs" bash -c "! grep -rqF -e '$secret' \
  -e '$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" pg_password)' \
  -e '$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" demo_password)' '$KV_SANDBOX_DIR/sandbox.log' '$KV_SANDBOX_DIR/logs/'"
check "kv_admin logs in with pg_password" bash -c "PGPASSWORD='$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" pg_password)' \
  psql -X -qAt -h 127.0.0.1 -p $KV_PG_PORT -U kv_admin -d korvane -c 'select 1' | grep -qx 1"
if PGPASSWORD="$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" pg_password)" psql -X -qAt -h 127.0.0.1 -p "$KV_PG_PORT" \
    -U kv_admin -d korvane -c "select 1 from pg_roles where rolname = 'authenticator'" | grep -qx 1; then
  check "authenticator logs in with pg_password" bash -c "PGPASSWORD='$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" pg_password)' \
    psql -X -qAt -h 127.0.0.1 -p $KV_PG_PORT -U authenticator -d korvane -c 'select current_user' | grep -qx authenticator"
fi
# Seeded passwords are hashed at the cost of a sign-up (bcrypt 10), the
# demo user's and the staff's included, not at pgcrypto's default of 6.
costs=$(PGPASSWORD="$("$TOOL" secret "$KV_SANDBOX_DIR/secrets.json" pg_password)" psql -X -qAt -h 127.0.0.1 -p "$KV_PG_PORT" \
  -U kv_admin -d korvane -c "select coalesce(string_agg(distinct substring(encrypted_password from '^[\$]2[abxy]?[\$]([0-9]+)[\$]'), ','), 'none'),
    count(*) filter (where lower(email) in ('demo@korvane.test', 'support@korvane.test'))
    from auth.users where encrypted_password is not null" 2>&1)
check "every seeded password has bcrypt cost 10, demo and staff included (got $costs)" [ "$costs" = "10|2" ]
check "a wrong password is refused" bash -c "! PGPASSWORD=wrong psql -X -qAt -h 127.0.0.1 -p $KV_PG_PORT -U kv_admin -d korvane -c 'select 1' 2>/dev/null"
if [ "$(id -u)" = 0 ]; then
  cluster=$(cluster_of "$KV_SANDBOX_DIR")
  check "as root the cluster lives in $cluster" [ -s "$cluster/pgdata/PG_VERSION" ]
  check "and belongs to postgres" [ "$(stat -c %U "$cluster/pgdata")" = postgres ]
  check "the server runs as postgres" bash -c "[ \"\$(ps -o user= -p \$(head -1 '$cluster/pgdata/postmaster.pid'))\" = postgres ]"
fi

# --- a second launcher on the same data is refused ---------------------------
out=$(timeout 60 "$ROOT/kv-sandbox/sandbox.sh" 2>&1); rc=$?
check "second launcher fails" [ "$rc" != 0 ]
check "second launcher says why" grep -q "already running" <<<"$out"
out=$(KV_SANDBOX_DIR="$work/other" timeout 60 "$ROOT/kv-sandbox/sandbox.sh" 2>&1); rc=$?
check "a busy port is refused" [ "$rc" != 0 ]
check "a busy port is named" grep -q "port $KV_PG_PORT (KV_PG_PORT) is already in use" <<<"$out"
KV_SANDBOX_DIR="$work/other" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null 2>&1

# --- stop, keep the data, start again ------------------------------------------
before=$(md5sum <"$KV_SANDBOX_DIR/secrets.json")
old_ports=("$KV_GATEWAY_PORT" "$KV_ENGINE_PORT" "$KV_PG_PORT")
launcher="$KV_SANDBOX_PID"
"$HERE/stop-sandbox.sh" "$work/a.env" --keep
check "launcher gone after stop" bash -c "! kill -0 $launcher 2>/dev/null"
check "log says stopped" grep -q '^sandbox: stopped' "$KV_SANDBOX_DIR/sandbox.log"
for p in "${old_ports[@]}"; do check "port $p free after stop" port_free "$p"; done
dir="$KV_SANDBOX_DIR"
"$HERE/start-sandbox.sh" --dir "$dir" --state-file "$work/a.env" >/dev/null || { echo "FAIL: second start" >&2; exit 1; }
set -a; . "$work/a.env"; set +a  # exported: every launcher below must see them
check "second start reuses the cluster" bash -c "! grep -q 'creating the PostgreSQL cluster' '$dir/sandbox.log'"
check "second start keeps the secrets" [ "$(md5sum <"$dir/secrets.json")" = "$before" ]
check "second start keeps the public key" [ "$(field "$KV_SANDBOX_JSON" backendKey)" = "$key" ]
check "backend answers again" answers "$(field "$KV_SANDBOX_JSON" backendUrl)"
"$HERE/stop-sandbox.sh" "$work/a.env"
check "stop removes the data directory" [ ! -e "$dir" ]
[ "$(id -u)" = 0 ] && check "stop removes the cluster" [ ! -e "$(cluster_of "$dir")" ]

# --- Ctrl-C in the foreground stops everything and exits 0 ----------------------
set -m  # job control: a background job then receives SIGINT like a terminal's
dir="$work/fg"
read -r pg gw en ag <<<"$("$TOOL" free-ports 4)"
KV_SANDBOX_DIR="$dir" KV_PG_PORT=$pg KV_GATEWAY_PORT=$gw KV_ENGINE_PORT=$en KV_AGENT_PORT=$ag KV_PG_FSYNC=off \
  "$ROOT/kv-sandbox/sandbox.sh" >"$work/fg.log" 2>&1 &
fg_pid=$!
for _ in $(seq 1 600); do grep -q '^sandbox ready' "$work/fg.log" && break; kill -0 $fg_pid 2>/dev/null || break; sleep 0.2; done
check "foreground launcher ready" grep -q '^sandbox ready' "$work/fg.log"
kill -INT $fg_pid
wait $fg_pid; rc=$?
set +m
check "Ctrl-C exits 0 (got $rc)" [ "$rc" = 0 ]
for p in $pg $gw $en; do check "port $p free after Ctrl-C" port_free "$p"; done

# --- started in the background by a script: SIGINT and SIGTERM both stop it ----
# Without job control a background command starts with SIGINT ignored; the
# launcher must still stop on it.
for sig in INT TERM; do
  dir="$work/bg-$sig"
  read -r pg gw en ag <<<"$("$TOOL" free-ports 4)"
  KV_SANDBOX_DIR="$dir" KV_PG_PORT=$pg KV_GATEWAY_PORT=$gw KV_ENGINE_PORT=$en KV_AGENT_PORT=$ag KV_PG_FSYNC=off \
    "$ROOT/kv-sandbox/sandbox.sh" >"$work/bg.log" 2>&1 &
  bg_pid=$!
  for _ in $(seq 1 600); do grep -q '^sandbox ready' "$work/bg.log" && break; kill -0 $bg_pid 2>/dev/null || break; sleep 0.2; done
  check "background launcher ready ($sig)" grep -q '^sandbox ready' "$work/bg.log"
  kill -$sig $bg_pid
  for _ in $(seq 1 300); do kill -0 $bg_pid 2>/dev/null || break; sleep 0.1; done
  check "SIG$sig stops a background launcher" bash -c "! kill -0 $bg_pid 2>/dev/null"
  wait $bg_pid; rc=$?
  check "SIG$sig exits 0 (got $rc)" [ "$rc" = 0 ]
  for p in $pg $gw $en; do check "port $p free after SIG$sig" port_free "$p"; done
  KV_SANDBOX_DIR="$dir" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null 2>&1
done

# --- a launcher killed outright: its services follow it, stop takes the rest ----
"$HERE/start-sandbox.sh" --state-file "$work/k.env" >/dev/null || check "start for the kill test" false
if [ -f "$work/k.env" ]; then
  kdir=$(sed -n 's/^KV_SANDBOX_DIR=//p' "$work/k.env")
  kpid=$(sed -n 's/^KV_SANDBOX_PID=//p' "$work/k.env")
  kpg=$(sed -n 's/^KV_PG_PORT=//p' "$work/k.env")
  kgw=$(sed -n 's/^KV_GATEWAY_PORT=//p' "$work/k.env")
  ken=$(sed -n 's/^KV_ENGINE_PORT=//p' "$work/k.env")
  kill -KILL "$kpid"
  for _ in $(seq 1 100); do port_free "$kgw" && port_free "$ken" && break; sleep 0.1; done
  for p in $kgw $ken; do check "service port $p free once the launcher was killed" port_free "$p"; done
  out=$(KV_SANDBOX_DIR="$kdir" "$ROOT/kv-sandbox/sandbox.sh" stop 2>&1)
  check "stop says it stopped the leftovers" grep -q "left running" <<<"$out"
  check "stop frees the database port $kpg" port_free "$kpg"
  "$HERE/stop-sandbox.sh" "$work/k.env" >/dev/null 2>&1
fi

# --- the data directory deleted by hand: the next start begins afresh ----------
# The foreground run's directory: Ctrl-C left its data and (as root) its cluster.
dir="$work/fg"
rm -rf -- "$dir"
if "$HERE/start-sandbox.sh" --dir "$dir" --state-file "$work/b.env" >/dev/null; then
  [ "$(id -u)" != 0 ] || check "fresh start after deleting the data directory" grep -q "discarding the database cluster" "$dir/sandbox.log"
  # ... and reset finds the cluster of a data directory that is gone.
  "$HERE/stop-sandbox.sh" "$work/b.env" --keep
  rm -rf -- "$dir"
  KV_SANDBOX_DIR="$dir" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null 2>&1
  [ "$(id -u)" != 0 ] || check "reset removes the cluster of a deleted data directory" [ ! -e "$(cluster_of "$dir")" ]
else
  check "start after deleting the data directory" false
fi

# --- supervision: what is killed comes back --------------------------------------
# Polls for state, never sleeps to order events: each wait ends as soon as the
# state is there (bounded, so a broken launcher fails instead of hanging).
wait_until() {  # wait_until SECONDS command...: true once command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.05; done
}
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t / 1000)); }
http_code() { curl -s -o /dev/null -w '%{http_code}' --max-time "${2:-5}" "$1" 2>/dev/null; }
pid_changed() { local p; p=$(cat "$1" 2>/dev/null) && [ -n "$p" ] && [ "$p" != "$2" ]; }
db_answers() { [ "$(http_code "$1/db")" = 200 ]; }

"$HERE/start-sandbox.sh" --state-file "$work/s.env" >/dev/null || check "start for the supervision tests" false
if [ -f "$work/s.env" ]; then
  sdir=$(sed -n 's/^KV_SANDBOX_DIR=//p' "$work/s.env")
  slog=$(sed -n 's/^KV_SANDBOX_LOG=//p' "$work/s.env")
  spid=$(sed -n 's/^KV_SANDBOX_PID=//p' "$work/s.env")
  spg=$(sed -n 's/^KV_PG_PORT=//p' "$work/s.env")
  gw_url="http://127.0.0.1:$(sed -n 's/^KV_GATEWAY_PORT=//p' "$work/s.env")"
  en_url="http://127.0.0.1:$(sed -n 's/^KV_ENGINE_PORT=//p' "$work/s.env")"

  # kill -9 of each service: a new process answers /health, the crash and its
  # log's tail are in the launcher's output and in logs/supervisor.log.
  for svc in "gateway:$gw_url" "engine:$en_url"; do
    name=${svc%%:*} url=${svc#*:}
    old=$(cat "$sdir/run/$name.pid")
    t0=$(now_ms)
    kill -KILL "$old"
    check "kv-$name restarted after kill -9" wait_until 30 pid_changed "$sdir/run/$name.pid" "$old"
    check "kv-$name /health after kill -9" wait_until 30 answers "$url"
    echo "  kv-$name back $(( $(now_ms) - t0 )) ms after kill -9" >&2
    check "kv-$name's crash is reported" grep -q "kv-$name exited unexpectedly (killed by SIGKILL)" "$slog"
    check "kv-$name's crash is in logs/" grep -q "kv-$name exited unexpectedly" "$sdir/logs/supervisor.log"
    check "kv-$name's log tail is in logs/" grep -q "last lines of $sdir/logs/kv-$name.log" "$sdir/logs/supervisor.log"
  done
  check "the launcher survived the kills" kill -0 "$spid"

  # PostgreSQL going away, three ways. The launcher starts it again; a
  # request meanwhile fails at once with 503 and Retry-After; the pools
  # reconnect by themselves.
  if [ "$(id -u)" = 0 ]; then pgdata="$(cluster_of "$sdir")/pgdata"; as_pg() { (cd / && runuser -u postgres -- "$@"); }
  else pgdata="$sdir/postgres/pgdata"; as_pg() { "$@"; }; fi
  pg_pid() { head -1 "$pgdata/postmaster.pid" 2>/dev/null; }
  pg_up_again() { local p; p=$(pg_pid) && [ -n "$p" ] && [ "$p" != "$1" ] && kill -0 "$p" 2>/dev/null; }
  for how in "immediate shutdown:stop -m immediate" "fast shutdown:stop -m fast" "killed postmaster:kill"; do
    what=${how%%:*} act=${how#*:}
    check "/db answers before the $what" wait_until 30 db_answers "$en_url"
    old=$(pg_pid)
    t0=$(now_ms)
    if [ "$act" = kill ]; then kill -KILL "$old"; else as_pg /usr/lib/postgresql/15/bin/pg_ctl -D "$pgdata" $act -w >/dev/null; fi
    # A killed postmaster's backends notice its death a moment later: the
    # first answer that is not a success must be a clean 503.
    for _ in $(seq 1 250); do
      headers=$(curl -s -D - -o /dev/null --max-time 5 "$en_url/db" 2>/dev/null | tr -d '\r')
      grep -q '^HTTP/1.1 200' <<<"$headers" || break
      sleep 0.02
    done
    check "a request during the $what gets 503 (got: $(head -1 <<<"$headers"))" grep -q '^HTTP/1.1 503' <<<"$headers"
    check "and Retry-After during the $what" grep -qi '^retry-after: [0-9]' <<<"$headers"
    check "PostgreSQL restarted after the $what" wait_until 60 pg_up_again "$old"
    check "requests succeed again after the $what" wait_until 30 db_answers "$en_url"
    echo "  PostgreSQL and the pools back $(( $(now_ms) - t0 )) ms after the $what" >&2
    check "gateway /health reports its database after the $what" wait_until 10 \
      bash -c "curl -fsS --max-time 2 '$gw_url/health' | grep -q '\"database\":\"ok\"'"
  done
  check "PostgreSQL's stops are reported" bash -c "[ \$(grep -c 'PostgreSQL stopped unexpectedly' '$sdir/logs/supervisor.log') = 3 ]"
  check "the launcher survived PostgreSQL's stops" kill -0 "$spid"
  check "the database port is the same" bash -c "PGPASSWORD='$("$TOOL" secret "$sdir/secrets.json" pg_password)' \
    psql -X -qAt -h 127.0.0.1 -p $spg -U kv_admin -d korvane -c 'select 1' | grep -qx 1"
  "$HERE/stop-sandbox.sh" "$work/s.env"
  check "stop after the supervision tests" bash -c "! kill -0 $spid 2>/dev/null"
fi

# --- a service that keeps crashing stops the sandbox -----------------------------
# (case name | environment | what the launcher must say | restarts it may make)
# Both cases share one data directory: the second start skips the cluster's
# creation and the migrations.
dir="$work/crash"
while IFS='|' read -r case env says restarts; do
  read -r pg gw en ag <<<"$("$TOOL" free-ports 4)"
  env KV_DEMO_FAIL=engine $env KV_SANDBOX_DIR="$dir" KV_PG_PORT=$pg KV_GATEWAY_PORT=$gw KV_ENGINE_PORT=$en KV_AGENT_PORT=$ag \
    KV_PG_FSYNC=off timeout 300 "$ROOT/kv-sandbox/sandbox.sh" >"$work/crash.log" 2>&1; rc=$?
  check "$case: exits non-zero (got $rc)" bash -c "[ $rc != 0 ] && [ $rc != 124 ]"
  check "$case: names the service" grep -q 'kv-engine exited unexpectedly (exit status 3)' "$work/crash.log"
  check "$case: shows the service's log" grep -q 'failing at start as asked' "$work/crash.log"
  check "$case: says why it stops" grep -qF "$says" "$work/crash.log"
  check "$case: restarted it $restarts times" [ "$(grep -c 'starting kv-engine again' "$work/crash.log")" = "$restarts" ]
  check "$case: no sandbox ready" bash -c "! grep -q '^sandbox ready' '$work/crash.log'"
  for p in $pg $gw; do check "$case: port $p free after the crash" port_free "$p"; done
done <<'CASES'
crash loop|KV_SANDBOX_CRASH_LIMIT=5|kv-engine crashed 5 times within 60s: stopping the sandbox|4
any crash fatal|KV_SANDBOX_CRASH_FATAL=1|KV_SANDBOX_CRASH_FATAL=1: stopping the sandbox after the crash of kv-engine|0
CASES
KV_SANDBOX_DIR="$dir" "$ROOT/kv-sandbox/sandbox.sh" reset >/dev/null 2>&1

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
