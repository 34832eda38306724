// Size of what the trading room's entry page loads before the first chart:
// the page itself, the scripts and style sheets it names (scripts, module preloads,
// style sheets) and every chunk those scripts import statically. Chunks
// reached only through import() (chart kit, QR encoder) load on demand and
// are not counted. Sizes raw and Brotli-compressed (quality 11, as stored
// by the desktop shell). Fonts and images the style sheets name are listed
// apart: they load only when something on screen uses them.
//
// Exits 1 when the Brotli total is over the budget (./kv test runs it; a
// size is the same on every machine), 2 on bad arguments.
//
//   node entry-size.mjs DIST [ENTRY_HTML] [--json] [--update-doc FILE]
//
// --update-doc FILE rewrites the lines between "<!-- entry-size:begin -->"
// and "<!-- entry-size:end -->" in FILE with the figures (bench/web.sh does,
// for docs/web.md).
import { readFileSync, writeFileSync } from 'node:fs'
import { brotliCompressSync, constants } from 'node:zlib'
import { dirname, join, posix } from 'node:path'

const BUDGET_BROTLI = 150 * 1024

const argv = process.argv.slice(2)
const docAt = argv.indexOf('--update-doc')
const docFile = docAt >= 0 ? argv[docAt + 1] : undefined
const [dist, entry = 'dozezevud.html'] = argv.filter((a, i) => !a.startsWith('--') && !(docAt >= 0 && i === docAt + 1))
const asJson = argv.includes('--json')
if (!dist || (docAt >= 0 && !docFile)) {
  console.error('usage: node entry-size.mjs DIST [ENTRY_HTML] [--json] [--update-doc FILE]')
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

const files = new Map([[`/${entry}`, Buffer.from(html)]])
const queue = [...named].filter((p) => p.startsWith('/')).map((p) => p.split(/[?#]/)[0])
while (queue.length) {
  const path = queue.shift()
  if (files.has(path)) continue
  const bytes = readFileSync(join(dist, path))
  files.set(path, bytes)
  if (path.endsWith('.js')) queue.push(...staticImports(bytes.toString('utf8'), path))
}

const brotliSize = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const rows = [...files].map(([path, bytes]) => ({
  path,
  kind: path.endsWith('.css') ? 'style' : path.endsWith('.js') ? 'script' : 'page',
  raw: bytes.length,
  brotli: brotliSize(bytes),
}))
rows.sort((a, b) => b.brotli - a.brotli)

// Fonts and images named by the counted style sheets (loaded on first use).
const namedByStyles = new Map()
for (const [path, bytes] of files) {
  if (!path.endsWith('.css')) continue
  for (const m of bytes.toString('utf8').matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
    const ref = m[1].split(/[?#]/)[0]
    if (/^(data:|[a-z]+:\/\/|#)/i.test(ref)) continue
    const target = ref.startsWith('/') ? ref : posix.normalize(posix.join(posix.dirname(path), ref))
    if (namedByStyles.has(target)) continue
    try {
      const bytes = readFileSync(join(dist, target))
      namedByStyles.set(target, { path: target, raw: bytes.length, brotli: brotliSize(bytes) })
    } catch {
      // named but not built (a style sheet's fallback): nothing to load
    }
  }
}
const onFirstUse = [...namedByStyles.values()].sort((a, b) => b.brotli - a.brotli)

const sum = (list) => list.reduce((s, r) => ({ raw: s.raw + r.raw, brotli: s.brotli + r.brotli }), { raw: 0, brotli: 0 })
const all = sum(rows)
const summary = {
  entry,
  files: rows,
  scripts: sum(rows.filter((r) => r.kind === 'script')),
  styles: sum(rows.filter((r) => r.kind === 'style')),
  total: all,
  budgetBrotli: BUDGET_BROTLI,
  ratioToBudget: all.brotli / BUDGET_BROTLI,
  withinBudget: all.brotli <= BUDGET_BROTLI,
  onFirstUse,
  onFirstUseTotal: sum(onFirstUse),
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`
if (asJson) {
  console.log(JSON.stringify(summary, null, 2))
} else {
  const col = (n) => kb(n).padStart(10)
  console.log(`entry page ${entry}: what loads before the first chart`)
  console.log(`  ${'file'.padEnd(58)}${'raw'.padStart(10)}${'brotli'.padStart(10)}`)
  for (const r of rows) console.log(`  ${r.path.padEnd(58)}${col(r.raw)}${col(r.brotli)}`)
  console.log(`  ${'scripts'.padEnd(58)}${col(summary.scripts.raw)}${col(summary.scripts.brotli)}`)
  console.log(`  ${'styles'.padEnd(58)}${col(summary.styles.raw)}${col(summary.styles.brotli)}`)
  console.log(`  ${'total'.padEnd(58)}${col(all.raw)}${col(all.brotli)}`)
  console.log(`  budget ${kb(BUDGET_BROTLI)} Brotli: ratio ${summary.ratioToBudget.toFixed(2)} — ${summary.withinBudget ? 'within budget' : 'OVER BUDGET'}`)
  if (onFirstUse.length) {
    console.log(`named by the style sheets, loaded when first used (not in the total):`)
    for (const r of onFirstUse) console.log(`  ${r.path.padEnd(58)}${col(r.raw)}${col(r.brotli)}`)
  }
}

if (docFile) {
  const begin = '<!-- entry-size:begin -->'
  const end = '<!-- entry-size:end -->'
  const doc = readFileSync(docFile, 'utf8')
  const from = doc.indexOf(begin)
  const to = doc.indexOf(end)
  if (from < 0 || to < from) {
    console.error(`${docFile} has no ${begin} … ${end} block`)
    process.exit(2)
  }
  const figure = [
    `Generated by \`bench/web/entry-size.mjs\` (\`bench/web.sh\` refreshes it; \`./kv test\` fails over the budget):`,
    `before the first chart \`${entry}\` loads **${kb(all.brotli)} Brotli** (${kb(all.raw)} raw) in ${rows.length} files —`,
    `scripts ${kb(summary.scripts.brotli)}, style sheets ${kb(summary.styles.brotli)} — against a budget of ${kb(BUDGET_BROTLI)}`,
    `(ratio ${summary.ratioToBudget.toFixed(2)}). Fonts and images the style sheets name, loaded when first used and not`,
    `counted: ${onFirstUse.length} files, ${kb(summary.onFirstUseTotal.brotli)} Brotli.`,
  ].join('\n')
  writeFileSync(docFile, `${doc.slice(0, from + begin.length)}\n${figure}\n${doc.slice(to)}`)
}

if (!summary.withinBudget) {
  console.error(`entry-size: ${entry} loads ${kb(all.brotli)} Brotli before the first chart, over the ${kb(BUDGET_BROTLI)} budget`)
  process.exit(1)
}
