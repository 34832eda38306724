#!/usr/bin/env bash
# Records the video lessons when they are missing or out of date.
#
#   kv-web/tutorials/record.sh            (KV_BUILD_DIR: default <repo>/build)
#
# The lessons film the trading room itself, so they are out of date when the
# walkthroughs or the web app's sources change: the key is a hash of both. The
# result is $KV_BUILD_DIR/tutorials/:
#   lessons/       the videos, card pictures and one JSON per lesson
#   manifest.json  {"key", "lessons": [...]} what the local broker publishes at start
# A walkthrough that fails (a feature it films is not there) is left out and
# named; the others are still published. KV_TUTORIALS_FORCE=1 records anyway.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WEB="$(cd "$HERE/.." && pwd)"
ROOT="$(cd "$WEB/.." && pwd)"
export KV_BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
OUT="$KV_BUILD_DIR/tutorials"
export KV_TUTORIALS_OUT="$OUT"
say() { printf 'tutorials: %s\n' "$*" >&2; }

# Every file that shapes what the lessons show: the walkthroughs and the app.
key=$(cd "$WEB" && git ls-files -co --exclude-standard -- tutorials src public index.html dozezevud.html \
        vite.config.ts package-lock.json chartkit scripts 2>/dev/null | LC_ALL=C sort | xargs -d '\n' sha256sum 2>/dev/null |
      sha256sum | cut -c1-16)
if [ "${KV_TUTORIALS_FORCE:-0}" != 1 ] && [ -f "$OUT/manifest.json" ] &&
   grep -q "\"key\": \"$key\"" "$OUT/manifest.json"; then
  say "recordings are up to date ($key)"
  exit 0
fi

command -v ffmpeg >/dev/null || { say "ffmpeg is missing (apt-get install ffmpeg)"; exit 1; }
# Playwright films through its own ffmpeg, which is not installed here (no
# browser or tool is ever downloaded): it is given Debian's under the name it
# looks for. The revision comes from the installed Playwright.
rev=$(node -e 'const b = require(process.argv[1]).browsers.find((x) => x.name === "ffmpeg"); console.log(b.revision)' \
        "$WEB/node_modules/playwright-core/browsers.json")
tools="$OUT/playwright-tools"
mkdir -p "$tools/ffmpeg-$rev"
ln -sf "$(command -v ffmpeg)" "$tools/ffmpeg-$rev/ffmpeg-linux"

say "recording the lessons ($key)"
started=$SECONDS
rm -rf "$OUT/lessons" "$OUT/raw"
status=0
(cd "$WEB" && PLAYWRIGHT_BROWSERS_PATH="$tools" npx playwright test -c tutorials/playwright.config.ts) || status=$?

# A run with a failed (or interrupted) walkthrough is not marked up to date: the next
# run records again instead of serving fewer lessons for good.
node - "$OUT" "$key" "$status" <<'JS'
const fs = require('fs'), path = require('path')
const [out, fullKey, status] = process.argv.slice(2)
const key = status === '0' ? fullKey : `incomplete-${fullKey}`
const dir = path.join(out, 'lessons')
const lessons = (fs.existsSync(dir) ? fs.readdirSync(dir) : [])
  .filter((f) => f.endsWith('.json'))
  .map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8')))
  .sort((a, b) => a.sortOrder - b.sortOrder)
fs.writeFileSync(path.join(out, 'manifest.json'), JSON.stringify({ key, lessons }, null, 2) + '\n')
console.error(`tutorials: ${lessons.length} lesson(s): ${lessons.map((l) => l.slug).join(', ')}`)
JS
rm -rf "$OUT/site" "$OUT/raw"
say "recorded in $((SECONDS - started)) s"
[ "$status" = 0 ] || say "warning: some walkthroughs failed (above); the lessons they film are not published"
