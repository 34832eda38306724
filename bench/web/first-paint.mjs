// Time from navigation to the access panel's first paint in Chromium.
// The entry page keeps its body hidden until the session gate has mounted
// the panel, so the page's first contentful paint is the panel's. Each run
// uses a fresh browser context (empty cache, no stored session). Both are
// served by kv-asset-probe --serve, the desktop shell's resolver over HTTP
// (KV_BUILD_DIR, default build/). A plain static page served the same way is
// the baseline of the same run.
//
//   node first-paint.mjs DIST [RUNS] [--json]
import { createRequire } from 'node:module'
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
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

const BASELINE = '<!doctype html><html><head><meta charset="utf-8"><title>baseline</title></head><body><p>Baseline page</p></body></html>'

// Pages come from the desktop shell's own resolver (kv-asset-probe --serve),
// over a folder holding the distribution's files and the baseline page.
const buildDir = process.env.KV_BUILD_DIR ?? resolve(webDir, '..', 'build')
const probe = join(buildDir, 'kv-desktop', 'kv-asset-probe')
if (!existsSync(probe)) {
  console.error(`first-paint: ${probe} is not built (./kv build)`)
  process.exit(2)
}
const site = mkdtempSync(join(tmpdir(), 'kv-first-paint-'))
for (const name of readdirSync(dist)) symlinkSync(join(dist, name), join(site, name))
writeFileSync(join(site, '__baseline.html'), BASELINE)
const server = spawn(probe, ['--site', site, '--serve', '0'], { stdio: ['ignore', 'pipe', 'inherit'] })
const origin = await new Promise((done, fail) => {
  createInterface({ input: server.stdout }).once('line', (line) => {
    const served = /^serving (http:\/\/\S+)$/.exec(line)?.[1]
    served ? done(served) : fail(new Error(`kv-asset-probe: ${line}`))
  })
  server.once('exit', (code) => fail(new Error(`kv-asset-probe exited (${code})`)))
})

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
    console.log(`access panel first paint in Chromium (median of ${runs} cold loads, served by the shell's resolver)`)
    console.log(`  panel first paint   ${ms(result.panelFirstPaintMs)}  (min ${ms(result.panelMinMs)}, max ${ms(result.panelMaxMs)})`)
    console.log(`  panel mounted       ${ms(result.panelMountedMs)}`)
    console.log(`  baseline page paint ${ms(result.baselineFcpMs)}`)
    console.log(`  ratio to baseline   ${result.ratioToBaseline.toFixed(2)}`)
  }
} finally {
  await browser.close()
  server.kill('SIGTERM')
  rmSync(site, { recursive: true, force: true })
}
