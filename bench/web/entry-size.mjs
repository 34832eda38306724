// Size of what the trading room's entry page loads before the first chart:
// the scripts and style sheets the page names (scripts, module preloads,
// style sheets) and every chunk those scripts import statically. Chunks
// reached only through import() (chart kit, QR encoder) load on demand and
// are not counted. Sizes raw and Brotli-compressed (quality 11, as stored
// by the desktop shell).
//
//   node entry-size.mjs DIST [ENTRY_HTML] [--json]
import { readFileSync } from 'node:fs'
import { brotliCompressSync, constants } from 'node:zlib'
import { dirname, join, posix } from 'node:path'

const BUDGET_BROTLI = 150 * 1024

const [dist, entry = 'dozezevud.html'] = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const asJson = process.argv.includes('--json')
if (!dist) {
  console.error('usage: node entry-size.mjs DIST [ENTRY_HTML] [--json]')
  process.exit(2)
}

const html = readFileSync(join(dist, entry), 'utf8')
const named = new Set()
for (const m of html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)) named.add(m[1])
for (const m of html.matchAll(/<link\b[^>]*>/g)) {
  const tag = m[0]
  const href = /\bhref="([^"]+)"/.exec(tag)?.[1]
  if (href && /\brel="(stylesheet|modulepreload)"/.test(tag)) named.add(href)
}

// Static imports of a built chunk: `import ... from "./x.js"`, `import "./x.js"`
// and re-exports; dynamic `import("./x.js")` is skipped on purpose.
function staticImports(code, fromPath) {
  const out = []
  const re = /(?:^|[;}\s])(?:import|export)\s*(?:[\w*${}\s,]+from\s*)?["']([^"']+\.(?:js|css))["']/g
  for (const m of code.matchAll(re)) out.push(posix.normalize(posix.join(posix.dirname(fromPath), m[1])))
  return out
}

const files = new Map()
const queue = [...named].filter((p) => p.startsWith('/')).map((p) => p.split(/[?#]/)[0])
while (queue.length) {
  const path = queue.shift()
  if (files.has(path)) continue
  const bytes = readFileSync(join(dist, path))
  files.set(path, bytes)
  if (path.endsWith('.js')) queue.push(...staticImports(bytes.toString('utf8'), path))
}

const rows = [...files].map(([path, bytes]) => ({
  path,
  kind: path.endsWith('.css') ? 'style' : 'script',
  raw: bytes.length,
  brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
}))
rows.sort((a, b) => b.brotli - a.brotli)
const total = (kind) => rows.filter((r) => !kind || r.kind === kind).reduce((s, r) => ({ raw: s.raw + r.raw, brotli: s.brotli + r.brotli }), { raw: 0, brotli: 0 })
const all = total()
const summary = {
  entry,
  files: rows,
  scripts: total('script'),
  styles: total('style'),
  total: all,
  budgetBrotli: BUDGET_BROTLI,
  ratioToBudget: all.brotli / BUDGET_BROTLI,
  withinBudget: all.brotli <= BUDGET_BROTLI,
}

if (asJson) {
  console.log(JSON.stringify(summary, null, 2))
} else {
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`.padStart(10)
  console.log(`entry page ${entry}: what loads before the first chart`)
  console.log(`  ${'file'.padEnd(58)}${'raw'.padStart(10)}${'brotli'.padStart(10)}`)
  for (const r of rows) console.log(`  ${r.path.padEnd(58)}${kb(r.raw)}${kb(r.brotli)}`)
  console.log(`  ${'scripts'.padEnd(58)}${kb(summary.scripts.raw)}${kb(summary.scripts.brotli)}`)
  console.log(`  ${'styles'.padEnd(58)}${kb(summary.styles.raw)}${kb(summary.styles.brotli)}`)
  console.log(`  ${'total'.padEnd(58)}${kb(all.raw)}${kb(all.brotli)}`)
  console.log(`  budget ${kb(BUDGET_BROTLI).trim()} Brotli: ratio ${summary.ratioToBudget.toFixed(2)} — ${summary.withinBudget ? 'within budget' : 'OVER BUDGET'}`)
}
