#!/bin/sh
# Auth and REST stay independent of each other: what both need lives under
# src/db. Usage: layering.sh <gateway src folder>.
#
# A check that greps folders passes trivially once they are moved or emptied,
# so each folder must first be found holding sources.
set -u
src=${1:?usage: layering.sh <gateway src folder>}
status=0
for dir in auth rest; do
  if ! ls "$src/$dir"/*.cpp >/dev/null 2>&1; then
    echo "layering: $src/$dir holds no .cpp files: the check has nothing to check" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit "$status"
# Any spelling of the include: "rest/x.hpp", <rest/x.hpp>, "../rest/x.hpp".
for pair in "auth rest" "rest auth"; do
  set -- $pair
  if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*$2/" "$src/$1"; then
    echo "layering: $1/ includes from $2/ (shared code belongs under db/)" >&2
    status=1
  fi
done
exit "$status"
