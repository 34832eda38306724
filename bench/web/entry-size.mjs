// Size of what the trading room's entry page loads before its first chart has
// drawn bars, raw and Brotli-compressed (quality 11, as stored by the desktop
// shell). Two ways to find those files:
//
//   node entry-size.mjs DIST [ENTRY_HTML] [--json] [--update-doc FILE]
//     From the built files alone (./kv test runs it: the same on every
//     machine, no browser, no broker): the page, the scripts and style sheets
//     it names and their static imports; then what the frame loads at start
//     through import(): the chunk and the preloaded dependencies of every
//     contribution to the slots drawn at start (START_SLOTS) and, for the
//     chart grid in the centre, everything it imports on to draw its cells'
//     bars (the cells and the chart kit).
//
//   node entry-size.mjs --measure [--json] [--update-doc FILE]
//     From the requests a page really makes (bench/web.sh runs it): a
//     throwaway broker and room (room.mjs), a returning user's cold start in
//     headless Chromium, every file of the page's own origin asked for until
//     the first cell has drawn its bars (entry-requests.mjs). It also names
//     any file the static way misses, or counts that the page did not load.
//
// Fonts and images the style sheets name are listed apart: they load only when
// something on screen uses them. Exits 1 when the Brotli total is over the
// budget (a size is the same on every machine), 2 on bad arguments.
//
// --ceiling KB fails only above KB instead, and still prints the verdict
// against the budget: the page counted this way is over the budget today, and
// a ceiling at today's figure keeps it from growing until it gets there.
//
// --update-doc FILE rewrites the lines between "<!-- entry-size:begin -->"
// and "<!-- entry-size:end -->" in FILE with the figures (docs/web.md).
import { readFileSync, statSync, writeFileSync } from 'node:fs'
import { brotliCompressSync, constants } from 'node:zlib'
import { dirname, join, posix } from 'node:path'

const BUDGET_BROTLI = 150 * 1024

const argv = process.argv.slice(2)
const docAt = argv.indexOf('--update-doc')
const docFile = docAt >= 0 ? argv[docAt + 1] : undefined
const measure = argv.includes('--measure')
const ceilingAt = argv.indexOf('--ceiling')
const ceilingKb = ceilingAt >= 0 ? Number(argv[ceilingAt + 1]) : undefined
const positional = argv.filter((a, i) => !a.startsWith('--') && !(docAt >= 0 && i === docAt + 1) && !(ceilingAt >= 0 && i === ceilingAt + 1))
const asJson = argv.includes('--json')
if ((!measure && !positional[0]) || (measure && positional.length) || (docAt >= 0 && !docFile) || (ceilingAt >= 0 && !(ceilingKb > 0))) {
  console.error('usage: node entry-size.mjs DIST [ENTRY_HTML] [--json] [--update-doc FILE] [--ceiling KB]\n       node entry-size.mjs --measure [--json] [--update-doc FILE] [--ceiling KB]')
  process.exit(2)
}
const entry = measure ? 'dozezevud.html' : (positional[1] ?? 'dozezevud.html')

// Slots the terminal's frame draws as soon as it starts, whatever panel is open
// (the header's pieces, the chart grid, the feed status, the overlays): their
// contributions' chunks load at start, through import().
const START_SLOTS = ['header:layouts', 'header:tabs', 'header:balance', 'centre', 'rail:status', 'overlay']
// The slot whose chunk goes on to import what draws the first bars.
const BARS_SLOT = 'centre'

let measured = null
let dist = positional[0]
if (measure) {
  const { fetchedBeforeFirstBars } = await import('./entry-requests.mjs')
  measured = await fetchedBeforeFirstBars({ entry, log: (...a) => asJson || console.error(...a) })
  dist = measured.dist
}

let report
try {
  report = sizes(dist)
} finally {
  measured?.close()
}
const { rows, all, summary, onFirstUse, missed, extra, notFiles } = report

/** The files the static way counts, by path from the site's root. */
function startFiles(dist) {
  const html = readFileSync(join(dist, entry), 'utf8')
  const named = new Set()
  for (const m of html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)) named.add(m[1])
  for (const m of html.matchAll(/<link\b[^>]*>/g)) {
    const tag = m[0]
    const href = /\bhref="([^"]+)"/.exec(tag)?.[1]
    if (href && /\brel="(stylesheet|modulepreload)"/.test(tag)) named.add(href)
  }
  const out = new Set([`/${entry}`])
  const code = new Map()
  const read = (path) => {
    if (!code.has(path)) code.set(path, readFileSync(join(dist, path)).toString('utf8'))
    return code.get(path)
  }
  // A file and, for a script, every chunk it imports statically.
  const addStatic = (path) => {
    if (out.has(path)) return
    out.add(path)
    if (path.endsWith('.js')) for (const dep of staticImports(read(path), path)) addStatic(dep)
  }
  for (const p of named) if (p.startsWith('/')) addStatic(p.split(/[?#]/)[0])
  // A dynamic import with the files the bundler preloads beside it (its style sheets and shared chunks).
  const addDynamic = (target, deps, follow) => {
    const fresh = !out.has(target)
    addStatic(target)
    for (const d of deps) addStatic(d)
    if (fresh && follow) for (const d of dynamicImports(read(target), target)) addDynamic(d.target, d.deps, follow)
  }
  const found = new Set()
  for (const path of [...out]) {
    if (!path.endsWith('.js')) continue
    for (const c of slotContributions(read(path), path)) {
      found.add(c.slot)
      if (START_SLOTS.includes(c.slot)) addDynamic(c.target, c.deps, c.slot === BARS_SLOT)
    }
  }
  // Every start slot has a contribution in a built terminal; one not found means the
  // patterns above no longer match the bundler's output, and the count would be short.
  const lost = START_SLOTS.filter((slot) => !found.has(slot))
  if (lost.length) {
    console.error(`entry-size: no contribution to ${lost.join(', ')} found in the built scripts of ${entry}: cannot count what the frame loads at start`)
    process.exit(2)
  }
  return out
}

// Static imports of a built chunk: `import ... from "./x.js"`, `import "./x.js"`
// and re-exports; dynamic `import("./x.js")` is left to dynamicImports.
function staticImports(code, fromPath) {
  const out = []
  const re = /(?:^|[;}\s])(?:import|export)\s*(?:[\w*${}\s,]+from\s*)?["'`]([^"'`]+\.(?:js|css))["'`]/g
  for (const m of code.matchAll(re)) out.push(posix.normalize(posix.join(posix.dirname(fromPath), m[1])))
  return out
}

// The files of the bundler's preload list (`m.f=[...]`, paths from the site's root) by index.
function preloadList(code) {
  const list = /m\.f\|\|\(m\.f=\[([^\]]*)\]\)/.exec(code)?.[1] ?? ''
  return [...list.matchAll(/["'`]([^"'`]+)["'`]/g)].map((m) => `/${m[1].replace(/^\//, '')}`)
}

// Every import("./x.js") of a chunk, with the files preloaded with it (__vite__mapDeps([...])).
function dynamicImports(code, fromPath) {
  const list = preloadList(code)
  const out = []
  const re = /import\(\s*["'`]([^"'`]+\.js)["'`]\s*\)(?:\.then\([^()]*\))?(?:\s*,\s*__vite__mapDeps\(\[([\d,\s]*)\]\))?/g
  for (const m of code.matchAll(re)) {
    const deps = (m[2] ?? '').split(',').filter((x) => x.trim()).map((i) => list[Number(i)]).filter(Boolean)
    out.push({ target: posix.normalize(posix.join(posix.dirname(fromPath), m[1])), deps })
  }
  return out
}

// The frame's slot contributions a chunk registers: { slot: "name", load: () => import("./x.js") }.
function slotContributions(code, fromPath) {
  const list = preloadList(code)
  const out = []
  const re = /slot:\s*["'`]([\w:-]+)["'`]\s*,\s*load:\s*\(\)\s*=>\s*[\w$]*\(?\s*(?:\(\)\s*=>\s*)?import\(\s*["'`]([^"'`]+\.js)["'`]\s*\)(?:\.then\([^()]*\))?(?:\s*,\s*__vite__mapDeps\(\[([\d,\s]*)\]\))?/g
  for (const m of code.matchAll(re)) {
    const deps = (m[3] ?? '').split(',').filter((x) => x.trim()).map((i) => list[Number(i)]).filter(Boolean)
    out.push({ slot: m[1], target: posix.normalize(posix.join(posix.dirname(fromPath), m[2])), deps })
  }
  return out
}

function brotliSize(bytes) {
  return brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
}
function sum(list) {
  return list.reduce((s, r) => ({ raw: s.raw + r.raw, brotli: s.brotli + r.brotli }), { raw: 0, brotli: 0 })
}

/** The counted files with their sizes, the style sheets' fonts and images, and, when measured, how the static way differs. */
function sizes(dist) {
  const staticPaths = startFiles(dist)
  const counted = measured ? measured.paths : [...staticPaths]
  const isFile = (p) => {
    try {
      return statSync(join(dist, p)).isFile()
    } catch {
      return false
    }
  }
  const files = new Map(counted.filter(isFile).map((p) => [p, readFileSync(join(dist, p))]))
  const rows = [...files].map(([path, bytes]) => ({
    path,
    kind: path.endsWith('.css') ? 'style' : path.endsWith('.js') ? 'script' : path.endsWith('.html') ? 'page' : 'other',
    raw: bytes.length,
    brotli: brotliSize(bytes),
  }))
  rows.sort((a, b) => b.brotli - a.brotli)

  // Fonts and images named by the counted style sheets and not counted themselves (loaded on first use).
  const namedByStyles = new Map()
  for (const [path, bytes] of files) {
    if (!path.endsWith('.css')) continue
    for (const m of bytes.toString('utf8').matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
      const ref = m[1].split(/[?#]/)[0]
      if (/^(data:|[a-z]+:\/\/|#)/i.test(ref)) continue
      const target = ref.startsWith('/') ? ref : posix.normalize(posix.join(posix.dirname(path), ref))
      if (namedByStyles.has(target) || files.has(target) || !isFile(target)) continue
      const bytes = readFileSync(join(dist, target))
      namedByStyles.set(target, { path: target, raw: bytes.length, brotli: brotliSize(bytes) })
    }
  }
  const onFirstUse = [...namedByStyles.values()].sort((a, b) => b.brotli - a.brotli)
  const all = sum(rows)
  const summary = {
    entry,
    way: measured ? 'requests' : 'static',
    files: rows,
    scripts: sum(rows.filter((r) => r.kind === 'script')),
    styles: sum(rows.filter((r) => r.kind === 'style')),
    kit: sum(rows.filter((r) => r.path.startsWith('/charting_library/'))),
    total: all,
    budgetBrotli: BUDGET_BROTLI,
    ratioToBudget: all.brotli / BUDGET_BROTLI,
    withinBudget: all.brotli <= BUDGET_BROTLI,
    onFirstUse,
    onFirstUseTotal: sum(onFirstUse),
    ...(measured ? { drawnAtMs: measured.drawnAtMs } : {}),
  }
  // What the page fetched that the static way leaves out, and what the static way counts that the page did not fetch.
  const missed = measured ? rows.filter((r) => !staticPaths.has(r.path) && (r.kind === 'script' || r.kind === 'style')).map((r) => r.path) : []
  const extra = measured ? [...staticPaths].filter((p) => !files.has(p)) : []
  const notFiles = counted.filter((p) => !isFile(p))
  return { rows, all, summary: { ...summary, missedByStatic: missed, countedByStaticOnly: extra, notFiles }, onFirstUse, missed, extra, notFiles }
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`
const how = measured
  ? `fetched from its origin by a returning user's cold start in Chromium until the first chart drew its bars (${summary.drawnAtMs.toFixed(0)} ms)`
  : 'counted from the built files: the page, its static imports and what the frame imports at start up to the first drawn bars'
if (asJson) {
  console.log(JSON.stringify(summary, null, 2))
} else {
  const col = (n) => kb(n).padStart(10)
  console.log(`entry page ${entry}: ${how}`)
  console.log(`  ${'file'.padEnd(58)}${'raw'.padStart(10)}${'brotli'.padStart(10)}`)
  for (const r of rows) console.log(`  ${r.path.padEnd(58)}${col(r.raw)}${col(r.brotli)}`)
  console.log(`  ${'scripts'.padEnd(58)}${col(summary.scripts.raw)}${col(summary.scripts.brotli)}`)
  console.log(`  ${'  of which the chart kit'.padEnd(58)}${col(summary.kit.raw)}${col(summary.kit.brotli)}`)
  console.log(`  ${'styles'.padEnd(58)}${col(summary.styles.raw)}${col(summary.styles.brotli)}`)
  console.log(`  ${'total'.padEnd(58)}${col(all.raw)}${col(all.brotli)}`)
  console.log(`  budget ${kb(BUDGET_BROTLI)} Brotli: ratio ${summary.ratioToBudget.toFixed(2)} — ${summary.withinBudget ? 'within budget' : 'OVER BUDGET'}`)
  if (onFirstUse.length) {
    console.log(`named by the style sheets, loaded when first used (not in the total):`)
    for (const r of onFirstUse) console.log(`  ${r.path.padEnd(58)}${col(r.raw)}${col(r.brotli)}`)
  }
  if (measured) {
    console.log(missed.length ? `fetched but not counted by the static way (./kv test): ${missed.join(', ')}` : 'the static way (./kv test) counts every script and style sheet fetched')
    if (extra.length) console.log(`counted by the static way but not fetched before the bars: ${extra.join(', ')}`)
    if (notFiles.length) console.log(`asked for, not files of the site: ${notFiles.join(', ')}`)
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
    `Generated by \`bench/web/entry-size.mjs${measured ? ' --measure' : ''}\` (\`bench/web.sh\` refreshes it; \`./kv test\` runs the`,
    `static count and fails over its ceiling, 260 KB, until the page gets within the budget): before its first chart has drawn bars, \`${entry}\` loads`,
    `**${kb(all.brotli)} Brotli** (${kb(all.raw)} raw) in ${rows.length} files — scripts ${kb(summary.scripts.brotli)}`,
    `(the chart kit ${kb(summary.kit.brotli)} of them), style sheets ${kb(summary.styles.brotli)} — against a budget of`,
    `${kb(BUDGET_BROTLI)} (ratio ${summary.ratioToBudget.toFixed(2)}${summary.withinBudget ? '' : ': over the budget'}), ${measured ? `as the page fetched them from its origin in Chromium (first bars drawn after ${summary.drawnAtMs.toFixed(0)} ms)` : 'as counted from the built files'}.`,
    `Fonts and images the style sheets name, loaded when first used and not counted: ${onFirstUse.length} files,`,
    `${kb(summary.onFirstUseTotal.brotli)} Brotli.${measured && missed.length ? ` The static count misses ${missed.length} of the fetched files.` : ''}`,
  ].join('\n')
  writeFileSync(docFile, `${doc.slice(0, from + begin.length)}\n${figure}\n${doc.slice(to)}`)
}

if (ceilingKb !== undefined) {
  const ceiling = ceilingKb * 1024
  if (!summary.withinBudget) console.error(`entry-size: ${entry} loads ${kb(all.brotli)} Brotli before its first chart has drawn bars: over the ${kb(BUDGET_BROTLI)} budget, ${all.brotli <= ceiling ? 'within' : 'over'} the ${kb(ceiling)} ceiling`)
  if (all.brotli > ceiling) process.exit(1)
} else if (!summary.withinBudget) {
  console.error(`entry-size: ${entry} loads ${kb(all.brotli)} Brotli before its first chart has drawn bars, over the ${kb(BUDGET_BROTLI)} budget`)
  process.exit(1)
}
