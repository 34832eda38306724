// Time from navigation to the access panel's first paint in Chromium.
// The entry page keeps its body hidden until the session gate has mounted
// the panel, so the page's first contentful paint is the panel's. Each run
// uses a fresh browser context (empty cache, no stored session). A plain
// static page served the same way is the baseline of the same run.
//
//   node first-paint.mjs DIST [RUNS] [--json]
import { createRequire } from 'node:module'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const args = process.argv.slice(2).filter((a) => !a.startsWith('--'))
const asJson = process.argv.includes('--json')
const dist = resolve(args[0] ?? '')
const runs = Number(args[1] ?? 15)
if (!args[0] || !existsSync(join(dist, 'dozezevud.html'))) {
  console.error('usage: node first-paint.mjs DIST [RUNS] [--json]')
  process.exit(2)
}

const webDir = fileURLToPath(new URL('../../kv-web/', import.meta.url))
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.png': 'image/png', '.json': 'application/json' }
const BASELINE = '<!doctype html><html><head><meta charset="utf-8"><title>baseline</title></head><body><p>Baseline page</p></body></html>'

const server = createServer(async (req, res) => {
  const path = decodeURIComponent((req.url ?? '/').split(/[?#]/)[0])
  if (path === '/__baseline.html') {
    res.writeHead(200, { 'Content-Type': 'text/html' })
    return res.end(BASELINE)
  }
  const full = normalize(join(dist, path === '/' ? 'index.html' : path))
  try {
    if (!full.startsWith(dist + sep)) throw new Error('outside')
    const body = await readFile(full)
    res.writeHead(200, { 'Content-Type': TYPES[extname(full)] ?? 'application/octet-stream' })
    res.end(body)
  } catch {
    res.writeHead(404)
    res.end()
  }
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const origin = `http://127.0.0.1:${server.address().port}`

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})

// Installed before any script of the page: records the first contentful
// paint and the moment the panel's card entered the document, both in ms
// since navigation start.
const PROBE = () => {
  const out = (window.__kvPaint = { fcp: null, mounted: null })
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') out.fcp = e.startTime
  }).observe({ type: 'paint', buffered: true })
  new MutationObserver(() => {
    if (out.mounted === null && document.querySelector('.acc-card')) out.mounted = performance.now()
  }).observe(document, { subtree: true, childList: true })
}

async function measure(url) {
  const samples = []
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1366, height: 800 } })
    await context.addInitScript(PROBE)
    const page = await context.newPage()
    await page.goto(url, { waitUntil: 'load' })
    const panelPage = url.endsWith('/dozezevud.html')
    await page.waitForFunction((panel) => window.__kvPaint.fcp !== null && (!panel || window.__kvPaint.mounted !== null), panelPage)
    samples.push(await page.evaluate(() => window.__kvPaint))
    await context.close()
  }
  return samples
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b)
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null
}

try {
  await measure(`${origin}/__baseline.html`) // warm the browser up
  const baseline = await measure(`${origin}/__baseline.html`)
  const panel = await measure(`${origin}/dozezevud.html`)
  const result = {
    runs,
    baselineFcpMs: median(baseline.map((s) => s.fcp)),
    panelFirstPaintMs: median(panel.map((s) => s.fcp)),
    panelMountedMs: median(panel.map((s) => s.mounted)),
    panelMinMs: Math.min(...panel.map((s) => s.fcp)),
    panelMaxMs: Math.max(...panel.map((s) => s.fcp)),
  }
  result.ratioToBaseline = result.panelFirstPaintMs / result.baselineFcpMs
  if (asJson) {
    console.log(JSON.stringify(result, null, 2))
  } else {
    const ms = (v) => `${v.toFixed(1)} ms`
    console.log(`access panel first paint in Chromium (median of ${runs} cold loads, local http server)`)
    console.log(`  panel first paint   ${ms(result.panelFirstPaintMs)}  (min ${ms(result.panelMinMs)}, max ${ms(result.panelMaxMs)})`)
    console.log(`  panel mounted       ${ms(result.panelMountedMs)}`)
    console.log(`  baseline page paint ${ms(result.baselineFcpMs)}`)
    console.log(`  ratio to baseline   ${result.ratioToBaseline.toFixed(2)}`)
  }
} finally {
  await browser.close()
  server.close()
}
