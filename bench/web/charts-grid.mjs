// Nine live charts in Chromium: a fresh user watches every instrument, the
// local engine runs at its highest rate (KV_ENGINE_QUOTES_PER_SECOND, at most
// 20 market cycles a second, every instrument), the grid switches to nine
// cells on 1m, and for M minutes the page's frames are recorded. Printed
// against the goals: p95 frame time (< 16.7 ms), the JS heap after a forced
// collection at 1 minute and at the end (flat), the time from a cell's
// appearance to its first bars (< 300 ms), and the bytes of the charting kit
// (raw and Brotli). The first bars are timed twice: one cell opened while eight
// charts already run (a ninth added to eight, several times), and the eight cells
// one layout click opens at once.
//
//   node bench/web/charts-grid.mjs [--minutes M] [--rate K] [--json] [--profile DIR]
//
// It starts its own throwaway sandbox (kv-sandbox/tests/start-sandbox.sh,
// binaries from KV_BUILD_DIR, default build/), builds the web app against it
// and serves it with the desktop shell's resolver (kv-asset-probe --serve).
import { createRequire } from 'node:module'
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { idleP95FrameMs, openRoom, requireBuilt, webDir } from './room.mjs'

const argv = process.argv.slice(2)
const opt = (name, fallback) => {
  const i = argv.indexOf(`--${name}`)
  return i >= 0 ? Number(argv[i + 1]) : fallback
}
const minutes = opt('minutes', Number(process.env.KV_BENCH_MINUTES ?? 10))
// 12 market cycles a second over the 167 instruments is about 2,000 quotes a second.
const rate = opt('rate', 12)
const asJson = argv.includes('--json')
// --profile DIR: CPU profiles of the opening of nine cells, of the last single opening but one
// (single.cpuprofile; the last one traced: single-trace.json) and of 15 s of the steady state, and the
// requests made while the cells open (start and end after the layout click), for finding what costs.
const profileDir = argv.includes('--profile') ? argv[argv.indexOf('--profile') + 1] : null
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const log = (...a) => asJson || console.error(...a)
const GOALS = { p95FrameMs: 16.7, firstBarsMs: 300 }
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'viz']
// Waiting for an opening polls a plain value on a timer: the locators' polling measures the page
// in every frame (a forced layout each time), which would weigh on the openings being timed.
const OPENING_WAIT = { timeout: 60_000, polling: 100 }
// How many times one cell is opened beside eight running charts.
const SINGLE_REPS = 6

requireBuilt('charts-grid')
log(`charts-grid: starting a sandbox (engine at ${rate} market cycles/s)…`)
const { origin, info, dist, close } = await openRoom({
  name: 'charts-grid',
  engineEnv: { KV_ENGINE_QUOTES_PER_SECOND: String(rate), KV_ENGINE_ALL_MARKETS_OPEN: 'on', KV_ENGINE_EVERY_QUOTE: 'on' },
  log,
})
let browser = null
async function cleanup() {
  await browser?.close().catch(() => undefined)
  close()
}

try {
  const kit = kitBytes(join(dist, 'charting_library'))
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--enable-precise-memory-info'],
  })
  const idle = await idleP95FrameMs(browser)
  const r = { minutes, rate, idleP95FrameMs: idle, ...(await measure()), kitRawBytes: kit.raw, kitBrotliBytes: kit.brotli, load: loadAverage() }
  if (asJson) console.log(JSON.stringify(r))
  else report(r)
} finally {
  await cleanup()
}

function report(r) {
  const mark = (ok) => (ok ? 'ok' : 'MISSED')
  const growth = r.heapAtEndMb - r.heapAt1MinMb
  console.log(`\nnine charts on 1m in Chromium, ${r.minutes} min, engine ${r.rate} cycles/s, ${r.instruments} instruments streamed, ${Math.round(r.quotesPerSecond)} quotes/s and ${Math.round(r.candlesPerSecond)} candle messages/s received (load ${r.loadAtStart} at the start of the window, ${r.load} at the end; 2 cores)`)
  console.log(`(the engine sends at most 20 market cycles a second and 200 symbols a connection; the catalogue has ${r.instruments} instruments, so 2,000 quotes/s needs --rate 12 or more)`)
  console.log(`p95 frame time      ${r.p95FrameMs.toFixed(1)} ms (goal < ${GOALS.p95FrameMs} ms)  ${mark(r.p95FrameMs < GOALS.p95FrameMs)}   frames ${r.frames}, long tasks ${r.longTasks} (max ${r.longestTaskMs.toFixed(0)} ms); an empty page: ${r.idleP95FrameMs.toFixed(1)} ms`)
  console.log(`JS heap             ${r.heapAt1MinMb.toFixed(1)} MB at 1 min → ${r.heapAtEndMb.toFixed(1)} MB at ${(r.seconds / 60).toFixed(1)} min (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} MB; goal flat)`)
  const steps = (p) => `cell in the page ${p.cellMs.toFixed(0)} ms, chart ${p.chartMs.toFixed(0)} ms, bars in the legend ${p.barsMs.toFixed(0)} ms`
  console.log(`first bars, 1 cell  median ${r.singleFirstBarsMedianMs.toFixed(0)} ms, max ${r.singleFirstBarsMaxMs.toFixed(0)} ms over ${r.singleOpenings} openings of a ninth cell beside eight live charts, from the click on the layout (goal < ${GOALS.firstBarsMs} ms)  ${mark(r.singleFirstBarsMaxMs < GOALS.firstBarsMs)}   medians: ${steps(r.singlePhases)}`)
  console.log(`first bars, switch  median ${r.symbolChangeMedianMs.toFixed(0)} ms, max ${r.symbolChangeMaxMs.toFixed(0)} ms over ${r.symbolChanges} changes of a cell to a symbol no chart showed yet (bars, sessions from the network; goal < ${GOALS.firstBarsMs} ms)  ${mark(r.symbolChangeMaxMs < GOALS.firstBarsMs)}   median bars in the legend ${r.symbolChangeBarsMs.toFixed(0)} ms`)
  console.log(`first bars, 8 cells median ${r.firstBarsMedianMs.toFixed(0)} ms, max ${r.firstBarsMaxMs.toFixed(0)} ms over ${r.cellsTimed} cells opened at once by one layout click (1 → 9 cells)   medians: ${steps(r.firstBarsPhases)}`)
  console.log(`charting kit        ${(r.kitRawBytes / 1024).toFixed(1)} KB raw, ${(r.kitBrotliBytes / 1024).toFixed(1)} KB Brotli (loaded with the first chart, not in the entry)`)
}

function kitBytes(dir) {
  let raw = 0
  let brotli = 0
  for (const name of readdirSync(dir)) {
    if (!/\.(js|css)$/.test(name)) continue
    const bytes = readFileSync(join(dir, name))
    raw += bytes.length
    brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
  }
  return { raw, brotli }
}

function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
}

async function rest(path, token, init = {}) {
  const r = await fetch(`${info.backendUrl}/rest/v1/${path}`, {
    ...init,
    headers: { apikey: info.backendKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=minimal', ...(init.headers ?? {}) },
  })
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`)
  return r.status === 204 ? null : r.json().catch(() => null)
}

async function measure() {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.addInitScript(() => {
    const w = window
    w.kvBench = { frames: [], longTasks: [] }
    let last = 0
    const loop = (t) => {
      const f = w.kvBench.frames
      if (last && Array.isArray(f)) f.push(t - last)
      else if (last && w.kvBench.frameCount < f.length) f[w.kvBench.frameCount++] = t - last
      last = t
      requestAnimationFrame(loop)
    }
    requestAnimationFrame(loop)
    new PerformanceObserver((list) => list.getEntries().forEach((e) => w.kvBench.longTasks.push(e.duration))).observe({ type: 'longtask', buffered: true })
  })
  // Candle messages the page receives, counted during the measured window only.
  let counting = false
  let candles = 0
  let quotes = 0
  page.on('websocket', (ws) =>
    ws.on('framereceived', (f) => {
      if (!counting || typeof f.payload !== 'string') return
      if (f.payload.includes('"candle_')) candles++
      else quotes += f.payload.split('"bid"').length - 1
    }),
  )
  await page.goto(`${origin}/dozezevud.html`)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(`bench-${Date.now().toString(36)}@example.com`)
  await page.getByLabel('Full name').fill('Charts Bench')
  await page.getByRole('button', { name: 'Continue' }).click()
  await page.locator('.kv-itab').first().waitFor()
  await completeProfile(page)
  const token = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'))
    return JSON.parse(localStorage.getItem(key)).access_token
  })
  // Every instrument in the watchlist, so the stream carries all of them.
  const [list] = await rest('user_watchlists?select=id', token)
  const instruments = (await rest('instruments?select=id,symbol,is_visible', token)).filter((i) => i.is_visible !== false).slice(0, 200)
  await rest(`user_watchlist_items?user_watchlist_id=eq.${list.id}`, token, { method: 'DELETE' })
  await rest('user_watchlist_items', token, {
    method: 'POST',
    body: JSON.stringify(instruments.map((i, n) => ({ user_watchlist_id: list.id, instrument_id: i.id, sort_order: n }))),
  })
  await page.reload()
  await page.locator('.iq-ws[data-status="connected"]').waitFor({ timeout: 60_000 })
  await page.locator('[data-cell="0"] .kit-legend-value').nth(3).filter({ hasNotText: '—' }).waitFor({ timeout: 60_000 })

  // Nine cells, all opened by one layout change; the time to first bars is per cell.
  const cdp = await context.newCDPSession(page)
  const requests = []
  let clickedAt = 0
  if (profileDir) {
    page.on('request', (q) => clickedAt && requests.push({ url: q.url(), method: q.method(), start: Date.now() - clickedAt, q }))
    page.on('console', (m) => clickedAt && requests.push({ url: `console.${m.type()}: ${m.text().slice(0, 160)}`, method: '', start: Date.now() - clickedAt, end: '' }))
    page.on('requestfinished', (q) => {
      const r = requests.find((x) => x.q === q)
      if (r) r.end = Date.now() - clickedAt
    })
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await cdp.send('Profiler.start')
    clickedAt = Date.now()
  }
  await watchOpening(page)
  await page.locator('[data-testid=layouts-button]').click()
  await page.locator('[data-layout="9a"]').click()
  await page.waitForFunction(() => {
    const cells = [...window.kvBench.cells.values()]
    return cells.length >= 8 && cells.every((c) => c.drawn !== null)
  }, null, OPENING_WAIT)
  const opened = await openingTimes(page)
  for (let i = 0; i < 9; i++) {
    await page.locator(`[data-cell="${i}"] .kit-legend-value`).nth(3).filter({ hasNotText: '—' }).waitFor({ timeout: 60_000 })
    const title = await page.locator(`[data-cell="${i}"] .kit-legend-title`).textContent()
    if (!/·\s*1m\b/.test(title ?? '')) {
      await page.locator(`[data-cell="${i}"] .kit-header .kit-btn[title="Interval"]`).click()
      await page.locator(`[data-cell="${i}"] .kit-popup .kit-menu-item`).getByText('1m', { exact: true }).click()
    }
  }
  if (profileDir) {
    const { profile } = await cdp.send('Profiler.stop')
    writeFileSync(join(profileDir, 'open.cpuprofile'), JSON.stringify(profile))
    const shown = requests.map(({ url, method, start, end }) => `${String(start).padStart(6)} → ${String(end ?? '…').padStart(6)} ms  ${method} ${url.replace(origin, '')}`)
    writeFileSync(join(profileDir, 'open-requests.txt'), shown.join('\n') + '\n')
    clickedAt = 0
  }
  const single = await timeSingleOpenings(page, cdp)
  const switched = await timeSymbolChanges(page, instruments.map((i) => i.symbol))
  log(`charts-grid: nine cells on 1m with ${instruments.length} instruments streamed, measuring ${minutes} min…`)

  const heapMb = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576
  }
  await page.evaluate((minutes) => {
    // The measured window's frame times go into room taken now, so that the page's heap at 1 minute
    // and at the end does not count a growing list of them (about 0.4 MB over 10 minutes).
    window.kvBench.frames = new Float64Array(Math.ceil(minutes * 60 * 240) + 1000)
    window.kvBench.frameCount = 0
    window.kvBench.longTasks = []
  }, minutes)
  counting = true
  const loadAtStart = loadAverage()
  const t0 = Date.now()
  if (profileDir) {
    await page.waitForTimeout(5_000)
    await cdp.send('Profiler.start')
    await page.waitForTimeout(15_000)
    const { profile } = await cdp.send('Profiler.stop')
    writeFileSync(join(profileDir, 'steady.cpuprofile'), JSON.stringify(profile))
    await browser.startTracing(page, { path: join(profileDir, 'steady-trace.json'), categories: TRACE_CATEGORIES })
    await page.waitForTimeout(5_000)
    await browser.stopTracing()
    log(`charts-grid: profiles and requests written to ${profileDir}`)
  }
  await page.waitForTimeout(Math.max(0, Math.min(60_000, minutes * 60_000) - (Date.now() - t0)))
  const heapAt1MinMb = await heapMb()
  if (minutes > 1) await page.waitForTimeout(Math.max(0, minutes * 60_000 - (Date.now() - t0)))
  const heapAtEndMb = await heapMb()
  counting = false
  const seconds = (Date.now() - t0) / 1000
  const { frames, longTasks } = await page.evaluate(() => ({ frames: Array.from(window.kvBench.frames.subarray(0, window.kvBench.frameCount)), longTasks: window.kvBench.longTasks }))
  await context.close()
  const sorted = [...frames].sort((a, b) => a - b)
  const openSorted = opened.map((c) => c.drawn).sort((a, b) => a - b)
  const singleSorted = single.map((c) => c.drawn).sort((a, b) => a - b)
  const switchedSorted = switched.map((c) => c.drawn).sort((a, b) => a - b)
  return {
    instruments: instruments.length,
    loadAtStart,
    seconds,
    frames: frames.length,
    p95FrameMs: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    longTasks: longTasks.length,
    longestTaskMs: Math.max(0, ...longTasks),
    heapAt1MinMb,
    heapAtEndMb,
    candlesPerSecond: candles / seconds,
    quotesPerSecond: quotes / seconds,
    cellsTimed: openSorted.length,
    firstBarsMedianMs: openSorted[Math.floor(openSorted.length / 2)] ?? NaN,
    firstBarsMaxMs: openSorted[openSorted.length - 1] ?? NaN,
    firstBarsPhases: phases(opened),
    singleOpenings: singleSorted.length,
    singleFirstBarsMedianMs: singleSorted[Math.floor(singleSorted.length / 2)] ?? NaN,
    singleFirstBarsMaxMs: singleSorted[singleSorted.length - 1] ?? NaN,
    singlePhases: phases(single),
    symbolChanges: switchedSorted.length,
    symbolChangeMedianMs: switchedSorted[Math.floor(switchedSorted.length / 2)] ?? NaN,
    symbolChangeMaxMs: switchedSorted[switchedSorted.length - 1] ?? NaN,
    symbolChangeBarsMs: phases(switched).barsMs,
  }
}

/**
 * A cell switched to a symbol no chart of the page showed yet (its bars, trading sessions and all come
 * from the network), from the ninth cell's symbol menu: from the click on the symbol to the frame that
 * draws its bars. The cell goes back to the grid's symbol afterwards, so the steady state stays the same.
 */
async function timeSymbolChanges(page, symbols) {
  const cell = page.locator('[data-cell="8"]')
  const home = ((await cell.locator('.kit-legend-title').textContent()) ?? '').split('·')[0].trim()
  const fresh = symbols.filter((s) => s !== home).slice(0, SINGLE_REPS)
  const out = []
  const log = []
  for (const symbol of [...fresh, home]) {
    await page.waitForTimeout(symbol === home ? 500 : 2_000)
    await cell.locator('.kit-header .kit-btn[title="Change symbol"]').click()
    await page.evaluate((symbol) => {
      const b = window.kvBench
      const el = document.querySelector('[data-cell="8"]')
      b.switch = { clickedAt: null, bars: null, drawn: null }
      el.querySelector('.kit-popups').addEventListener('click', () => (b.switch.clickedAt = performance.now()), { capture: true, once: true })
      const check = () => {
        const title = el.querySelector('.kit-legend-title')?.textContent ?? ''
        if (b.switch.clickedAt === null || b.switch.bars !== null || !title.startsWith(`${symbol} `) || el.querySelector('.kit-message')?.childNodes.length) return
        b.switch.bars = performance.now()
        requestAnimationFrame(() => (b.switch.drawn = performance.now()))
        b.switchObserver.disconnect()
      }
      b.switchObserver = new MutationObserver(check)
      b.switchObserver.observe(el, { subtree: true, childList: true, characterData: true })
    }, symbol)
    await cell.locator('.kit-popup .kit-menu-item').getByText(symbol, { exact: true }).click()
    const t = await (await page.waitForFunction(() => window.kvBench.switch.drawn !== null && window.kvBench.switch, null, OPENING_WAIT)).jsonValue()
    if (symbol !== home) out.push({ cell: 0, chart: 0, bars: t.bars - t.clickedAt, drawn: t.drawn - t.clickedAt })
    if (profileDir) log.push(`${symbol}: legend ${(t.bars - t.clickedAt).toFixed(0)}, drawn ${(t.drawn - t.clickedAt).toFixed(0)} ms`, ...(await resourcesSinceClick(page, true)))
  }
  if (profileDir) writeFileSync(join(profileDir, 'switch-requests.txt'), log.join('\n') + '\n')
  return out
}

/** Medians of each step of an opening: the cell in the page, the kit's chart in it, its first bars in the legend. */
function phases(openings) {
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN
  return { cellMs: median(openings.map((o) => o.cell)), chartMs: median(openings.map((o) => o.chart)), barsMs: median(openings.map((o) => o.bars)) }
}

/**
 * Times the cells the next click on a layout opens: from the click to the moment each new cell is in
 * the page, holds the kit's chart, its legend first shows a close (seen by a mutation observer:
 * animation frames are too coarse while the page is busy) and the frame that draws those bars has
 * run (the figure against the goal). Cells already in the page are not timed.
 */
async function watchOpening(page) {
  await page.evaluate(() => {
    const w = window
    w.kvBench.cells = new Map()
    w.kvBench.clickedAt = null
    for (const el of document.querySelectorAll('.kv-chart-cell')) el.dataset.benchOld = '1'
    // Not a one-time listener: the click that opens the layout menu comes first and must not use it up.
    w.kvBench.onClick = (e) => w.kvBench.clickedAt === null && e.target.closest?.('[data-layout]') && (w.kvBench.clickedAt = performance.now())
    document.addEventListener('click', w.kvBench.onClick, { capture: true })
    const check = () => {
      const t = performance.now()
      for (const el of document.querySelectorAll('.kv-chart-cell')) {
        if (el.dataset.benchOld) continue
        let c = w.kvBench.cells.get(el)
        if (!c) w.kvBench.cells.set(el, (c = { cell: t, chart: null, bars: null, drawn: null }))
        if (c.chart === null && el.querySelector('.kit-root')) c.chart = t
        if (c.bars === null) {
          const close = el.querySelectorAll('.kit-legend-value')[3]?.textContent
          if (close && close !== '—') {
            c.bars = t
            // The chart library draws its canvases in the next animation frame, before this callback.
            const entry = c
            requestAnimationFrame(() => (entry.drawn = performance.now()))
          }
        }
      }
    }
    w.kvBench.openObserver?.disconnect()
    w.kvBench.openObserver = new MutationObserver(check)
    w.kvBench.openObserver.observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

/** The timings of the cells watchOpening saw open, relative to the click, once their bars are drawn. */
async function openingTimes(page) {
  await page.waitForFunction(() => [...window.kvBench.cells.values()].every((c) => c.bars === null || c.drawn !== null), null, OPENING_WAIT)
  return page.evaluate(() => {
    const b = window.kvBench
    b.openObserver.disconnect()
    document.removeEventListener('click', b.onClick, { capture: true })
    if (b.clickedAt === null) throw new Error('the click on the layout was not seen')
    return [...b.cells.values()].filter((c) => c.drawn !== null).map((c) => ({
      cell: c.cell - b.clickedAt,
      chart: (c.chart ?? c.bars) - b.clickedAt,
      bars: c.bars - b.clickedAt,
      drawn: c.drawn - b.clickedAt,
    }))
  })
}

/** The page's requests started after the last click on a layout, as the page timed them. */
async function resourcesSinceClick(page, fromSwitch = false) {
  return page.evaluate(([origin, fromSwitch]) => {
    const from = fromSwitch ? window.kvBench.switch.clickedAt : window.kvBench.clickedAt
    return performance.getEntriesByType('resource').filter((r) => r.startTime >= from).map((r) =>
      `  ${(r.startTime - from).toFixed(0).padStart(5)} → ${(r.responseEnd - from).toFixed(0).padStart(5)} ms (waiting ${(r.responseStart - r.requestStart).toFixed(0)} ms)  ${r.name.replace(origin, '').slice(0, 140)}`)
  }, [origin, fromSwitch])
}

/**
 * One cell opened while eight charts already run, as a user adds a ninth chart: the layout goes to
 * eight cells (the eight keep their charts), settles, and back to nine; the ninth cell is timed.
 */
async function timeSingleOpenings(page, cdp) {
  const out = []
  const requestsAfterClick = []
  for (let rep = 0; rep < SINGLE_REPS; rep++) {
    await page.locator('[data-testid=layouts-button]').click()
    await page.locator('[data-layout="8a"]').click()
    await page.waitForFunction(() => document.querySelectorAll('.kv-chart-cell').length === 8, null, { timeout: 60_000 })
    // Long enough for the previous opening's early candle request to be too old to stand in.
    await page.waitForTimeout(6_000)
    await watchOpening(page)
    await page.locator('[data-testid=layouts-button]').click()
    const profiling = profileDir && rep === SINGLE_REPS - 2
    const tracing = profileDir && rep === SINGLE_REPS - 1
    if (profiling) await cdp.send('Profiler.start')
    if (tracing) await browser.startTracing(page, { path: join(profileDir, 'single-trace.json'), categories: TRACE_CATEGORIES })
    await page.locator('[data-layout="9a"]').click()
    await page.waitForFunction(() => [...window.kvBench.cells.values()].some((c) => c.drawn !== null), null, OPENING_WAIT)
    if (profiling) {
      const { profile } = await cdp.send('Profiler.stop')
      writeFileSync(join(profileDir, 'single.cpuprofile'), JSON.stringify(profile))
    }
    if (tracing) {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
      await browser.stopTracing()
    }
    const times = await openingTimes(page)
    out.push(...times)
    if (profileDir) requestsAfterClick.push(`opening ${rep + 1}: ${times.map((c) => `cell ${c.cell.toFixed(0)}, chart ${c.chart.toFixed(0)}, legend ${c.bars.toFixed(0)}, drawn ${c.drawn.toFixed(0)} ms`).join('; ')}`, ...(await resourcesSinceClick(page)))
  }
  if (profileDir) writeFileSync(join(profileDir, 'single-requests.txt'), requestsAfterClick.join('\n') + '\n')
  await page.waitForTimeout(1_000)
  return out
}

/** A new user is asked for a country and a username before the terminal. */
async function completeProfile(page) {
  const form = page.locator('[data-complete-profile]')
  if (!(await form.waitFor({ timeout: 5_000 }).then(() => true, () => false))) return
  // A country stored at sign-up is locked; otherwise any listed one will do.
  if (await form.locator('.cp__country').isEnabled()) {
    await form.locator('.cp__country').click()
    await form.getByRole('option').first().click()
  }
  await form.locator('input').last().fill(`bench${Date.now().toString(36)}`)
  await form.locator('.cp__go').click()
  await form.waitFor({ state: 'detached' })
}
