#!/usr/bin/env bash
# Against the fixture sandbox with the real services: each service answers
# /health with {"status":"ok"} and CORS for kv://localhost, and sandbox.json
# is complete and private.
#
#   services_answer_test.sh STATE_FILE
set -uo pipefail
# shellcheck disable=SC1090
. "$1"
failures=0 passed=0
check() {
  local what="$1"; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
field() { sed -n "s/^ *\"$1\": \"\(.*\)\",\{0,1\}$/\1/p" "$KV_SANDBOX_JSON"; }

check "sandbox.json is 0600" [ "$(stat -c %a "$KV_SANDBOX_JSON")" = 600 ]
for f in backendUrl backendKey engineUrl agentUrl siteUrl mailboxUrl demoEmail demoPassword; do
  check "sandbox.json has $f" [ -n "$(field "$f")" ]
done
# The gateway and the engine are always part of the build; the agent is, once
# its sources exist. A service that was not built fails the test: a sandbox
# without it is not the product.
required="gateway:backendUrl engine:engineUrl"
[ -f "$(dirname "$0")/../agent/CMakeLists.txt" ] && required="$required agent:agentUrl"
for svc in $required; do
  name=${svc%%:*} url=$(field "${svc#*:}")
  if grep -q "kv-$name is not built" "$KV_SANDBOX_LOG"; then
    check "kv-$name is built" false
    continue
  fi
  check "kv-$name /health" bash -c "curl -fsS --max-time 5 '$url/health' | grep -q '\"status\": *\"ok\"'"
  check "kv-$name CORS preflight" bash -c "curl -sS -o /dev/null -D - -X OPTIONS -H 'Origin: kv://localhost' \
    -H 'Access-Control-Request-Method: POST' -H 'Access-Control-Request-Headers: authorization,content-type' \
    '$url/health' | grep -qi '^access-control-allow-origin: kv://localhost'"
done
echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
