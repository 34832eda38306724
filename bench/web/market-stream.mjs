// Live quotes in Chromium: a fresh user's watchlist holds N instruments, the
// local engine ticks each subscribed instrument K times a second
// (KV_ENGINE_QUOTES_PER_SECOND), and for M minutes the page's frames are
// recorded: p95 frame time, the share of frame time the quote store spends
// applying quotes, long tasks (> 50 ms), and the JS heap (after a forced
// collection) at 1 minute and at the end. The same run measures the seed-size
// case (50 instruments) as its baseline.
//
//   node bench/web/market-stream.mjs [--minutes M] [--rate K] [--json]
//
// It starts its own throwaway sandbox (kv-sandbox/tests/start-sandbox.sh,
// binaries from KV_BUILD_DIR, default build/), builds the web app against it
// and serves it with the desktop shell's resolver (kv-asset-probe --serve).
import { createRequire } from 'node:module'
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const argv = process.argv.slice(2)
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`)
  return i >= 0 ? Number(argv[i + 1]) : fallback
}
const minutes = opt('minutes', Number(process.env.KV_BENCH_MINUTES ?? 10))
const rate = opt('rate', 10)
const asJson = argv.includes('--json')
const root = fileURLToPath(new URL('../../', import.meta.url))
const webDir = join(root, 'kv-web')
const buildDir = process.env.KV_BUILD_DIR ?? join(root, 'build')
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const log = (...a) => asJson || console.error(...a)

// ---- sandbox, build and server ----------------------------------------------
const probe = join(buildDir, 'kv-desktop', 'kv-asset-probe')
if (!existsSync(probe)) {
  console.error(`market-stream: ${probe} is not built (./kv build)`)
  process.exit(2)
}
const port = Number(execFileSync(join(buildDir, 'kv-sandbox', 'common', 'kv-tool'), ['free-ports', '1'], { encoding: 'utf8' }).trim())
const origin = `http://127.0.0.1:${port}`
log(`market-stream: starting a sandbox (engine at ${rate} quotes/s per instrument)…`)
const started = JSON.parse(
  execFileSync(join(root, 'kv-sandbox/tests/start-sandbox.sh'), ['--json'], {
    env: { ...process.env, KV_BUILD_DIR: buildDir, KV_ALLOWED_ORIGINS: origin, KV_ENGINE_QUOTES_PER_SECOND: String(rate), KV_ENGINE_ALL_MARKETS_OPEN: 'on' },
    encoding: 'utf8',
    maxBuffer: 1 << 24,
  })
    .trim()
    .split('\n')
    .pop(),
)
const info = JSON.parse(execFileSync('cat', [started.json], { encoding: 'utf8' }))
const dist = mkdtempSync(join(tmpdir(), 'kv-market-bench-'))
let server = null
let browser = null
async function cleanup() {
  await browser?.close().catch(() => undefined)
  server?.kill()
  execFileSync(join(root, 'kv-sandbox/tests/stop-sandbox.sh'), [started.dir], { stdio: 'ignore' })
  rmSync(dist, { recursive: true, force: true })
}

try {
  log('market-stream: building the web app against it…')
  execFileSync(process.execPath, [join(webDir, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'error'], {
    cwd: webDir,
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      ...process.env,
      KV_WEB_OUT: dist,
      VITE_KV_BACKEND_URL: info.backendUrl,
      VITE_KV_BACKEND_KEY: info.backendKey,
      VITE_KV_ENGINE_URL: info.engineUrl,
      VITE_KV_AGENT_URL: info.agentUrl ?? '',
      VITE_KV_SITE_URL: origin,
    },
  })
  server = spawn(probe, ['--site', dist, '--serve', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] })
  await new Promise((done, fail) => {
    createInterface({ input: server.stdout }).once('line', (line) => (/^serving /.test(line) ? done() : fail(new Error(line))))
    server.once('exit', (code) => fail(new Error(`kv-asset-probe exited (${code})`)))
  })

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--enable-precise-memory-info'],
  })

  const cases = [50, Infinity]
  const results = []
  for (const wanted of cases) results.push(await measure(wanted))
  const [seed, full] = results
  if (asJson) console.log(JSON.stringify({ minutes, rate, cases: results }))
  else {
    console.log(`\nmarket stream in Chromium, ${minutes} min per case, engine ${rate} quotes/s per instrument (load ${loadAverage()})`)
    console.log('case              quotes/s  p95 frame  apply share  long tasks (max)  heap 1 min → end')
    for (const r of results) {
      console.log(
        `${String(r.instruments).padStart(3)} instruments   ${String(Math.round(r.quotesPerSecond)).padStart(8)}  ${r.p95FrameMs.toFixed(1).padStart(6)} ms  ${(r.applyShare * 100).toFixed(2).padStart(9)} %  ${String(r.longTasks).padStart(6)} (${r.longestTaskMs.toFixed(0)} ms)  ${r.heapAt1MinMb.toFixed(1)} → ${r.heapAtEndMb.toFixed(1)} MB`,
      )
    }
    console.log(`ratio ${full.instruments}/${seed.instruments} instruments: p95 frame ×${(full.p95FrameMs / seed.p95FrameMs).toFixed(2)}, apply share ×${(full.applyShare / Math.max(seed.applyShare, 1e-9)).toFixed(2)}`)
  }
} finally {
  await cleanup()
}

function loadAverage() {
  return execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 3).join(' ')
}

async function rest(path, token, init = {}) {
  const r = await fetch(`${info.backendUrl}/rest/v1/${path}`, {
    ...init,
    headers: { apikey: info.backendKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=minimal', ...(init.headers ?? {}) },
  })
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`)
  return r.status === 204 ? null : r.json().catch(() => null)
}

async function measure(wanted) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.addInitScript(() => {
    const w = window
    w.kvBench = { frames: [], longTasks: [] }
    let last = 0
    const loop = (t) => {
      if (last) w.kvBench.frames.push(t - last)
      last = t
      requestAnimationFrame(loop)
    }
    requestAnimationFrame(loop)
    new PerformanceObserver((list) => list.getEntries().forEach((e) => w.kvBench.longTasks.push(e.duration))).observe({ type: 'longtask', buffered: true })
  })
  // A fresh user through the simulated Google provider.
  await page.goto(`${origin}/dozezevud.html`)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(`bench-${Date.now().toString(36)}@example.com`)
  await page.getByLabel('Full name').fill('Stream Bench')
  await page.getByRole('button', { name: 'Continue' }).click()
  await page.locator('.kv-itab').first().waitFor()
  const token = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'))
    return JSON.parse(localStorage.getItem(key)).access_token
  })
  const [list] = await rest('user_watchlists?select=id', token)
  const instruments = (await rest('instruments?select=id,symbol,is_visible', token)).filter((i) => i.is_visible !== false)
  const chosen = instruments.slice(0, Math.min(wanted, 200, instruments.length))
  await rest(`user_watchlist_items?user_watchlist_id=eq.${list.id}`, token, { method: 'DELETE' })
  await rest('user_watchlist_items', token, {
    method: 'POST',
    body: JSON.stringify(chosen.map((i, n) => ({ user_watchlist_id: list.id, instrument_id: i.id, sort_order: n }))),
  })
  await page.reload()
  await page.locator('.iq-ws[data-status="connected"]').waitFor({ timeout: 60_000 })
  if ((await page.locator('section.kv-side[data-panel="watchlist"]').count()) === 0) await page.locator('nav .kv-rail-btn[data-panel="watchlist"]').click()
  await page.locator('.mw-row').nth(chosen.length - 1).waitFor()
  log(`market-stream: ${chosen.length} instruments subscribed, measuring ${minutes} min…`)

  const cdp = await context.newCDPSession(page)
  const heapMb = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576
  }
  const reset = () =>
    page.evaluate(() => {
      window.kvBench.frames = []
      window.kvBench.longTasks = []
      return window.kvQuoteStats()
    })
  const startStats = await reset()
  const t0 = Date.now()
  await page.waitForTimeout(Math.min(60_000, minutes * 60_000))
  const heapAt1MinMb = await heapMb()
  if (minutes > 1) await page.waitForTimeout(minutes * 60_000 - (Date.now() - t0))
  const heapAtEndMb = await heapMb()
  const seconds = (Date.now() - t0) / 1000
  const { frames, longTasks, stats } = await page.evaluate(() => ({ ...window.kvBench, stats: window.kvQuoteStats() }))
  await context.close()
  const sorted = [...frames].sort((a, b) => a - b)
  const totalFrameMs = frames.reduce((a, b) => a + b, 0)
  return {
    instruments: chosen.length,
    seconds,
    quotesPerSecond: (stats.quotes - startStats.quotes) / seconds,
    frames: frames.length,
    p95FrameMs: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    applyShare: (stats.ms - startStats.ms) / totalFrameMs,
    applyMsPerFrame: (stats.ms - startStats.ms) / Math.max(1, stats.frames - startStats.frames),
    longTasks: longTasks.length,
    longestTaskMs: Math.max(0, ...longTasks),
    heapAt1MinMb,
    heapAtEndMb,
  }
}
