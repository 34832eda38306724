// Live quotes in Chromium: a fresh user's watchlist holds N instruments, the
// local engine ticks each subscribed instrument K times a second
// (KV_ENGINE_QUOTES_PER_SECOND), and for M minutes the page's frames are
// recorded: p95 frame time (beside an empty page's in the same browser), the
// share of frame time the quote store spends applying quotes, long tasks
// (> 50 ms), and the JS heap (after a forced collection) at 1 minute and at
// the end.
//
// Two cases by default: the seed size (50 instruments × 10/s) and the full
// rate (every instrument of the catalogue × 12/s). The goal's rate is 200
// symbols × 10/s = 2,000 quotes/s; the catalogue holds 167 instruments and
// the engine caps a connection at 200 symbols and 20 cycles/s, so 167 × 12/s
// ≈ 2,004 quotes/s is how this machine reaches it without fake instruments.
// The engine runs with KV_ENGINE_ALL_MARKETS_OPEN (every market open, its
// prices moving) and KV_ENGINE_EVERY_QUOTE (every instrument's quote at every
// cycle, moved or not, as a feed that re-sends a quote with a new time does),
// so the page takes the nominal rate; the figures show what it really received.
//
//   node bench/web/market-stream.mjs [--minutes M] [--cases 50x10,200x12]
//                                    [--profile DIR] [--json]
//
// --cases: comma-separated INSTRUMENTSxRATE (instruments are capped at the
// catalogue and the engine's 200). --profile DIR: a 30 s Chromium CPU profile
// of each case's page (from the middle of its window) into DIR, with the
// functions of most self time printed.
//
// Each case starts its own throwaway sandbox (kv-sandbox/tests/start-sandbox.sh,
// binaries from KV_BUILD_DIR, default build/) with its rate, builds the web
// app against it and serves it with the desktop shell's resolver
// (kv-asset-probe --serve).
import { createRequire } from 'node:module'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { idleP95FrameMs, openRoom, requireBuilt, webDir } from './room.mjs'

const argv = process.argv.slice(2)
const arg = (name) => {
  const i = argv.indexOf(`--${name}`)
  return i >= 0 ? argv[i + 1] : undefined
}
const minutes = Number(arg('minutes') ?? process.env.KV_BENCH_MINUTES ?? 10)
const cases = (arg('cases') ?? '50x10,200x12').split(',').map((c) => {
  const [n, r] = c.split('x').map(Number)
  if (!(n > 0) || !(r >= 1 && r <= 20)) {
    console.error(`market-stream: bad case "${c}" (INSTRUMENTSxRATE, rate 1–20)`)
    process.exit(2)
  }
  return { wanted: n, rate: r }
})
const profileDir = arg('profile')
const BROWSER_MARKER = `--kv-market-stream-bench=${process.pid}`
const asJson = argv.includes('--json')
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const log = (...a) => asJson || console.error(...a)

requireBuilt('market-stream')
if (profileDir) mkdirSync(profileDir, { recursive: true })

const results = []
for (const c of cases) results.push(await runCase(c))

if (asJson) console.log(JSON.stringify({ minutes, cases: results }))
else {
  console.log(`\nmarket stream in Chromium, ${minutes} min per case (load ${loadAverage()})`)
  console.log('goal: p95 frame < 16.7 ms, no long task > 50 ms, heap flat (end ≈ 1 min), renderer CPU ≤ 35 % of one core at 2,000 quotes/s')
  console.log('case                nominal  received  applied  p95 frame (empty page)  apply share  long tasks (max)  heap 1 min → end   renderer CPU (empty page)  load in the window')
  for (const r of results) {
    console.log(
      `${String(r.instruments).padStart(3)} × ${String(r.rate).padStart(2)}/s     ${String(r.instruments * r.rate).padStart(8)}  ${String(Math.round(r.receivedPerSecond)).padStart(8)}  ${String(Math.round(r.quotesPerSecond)).padStart(7)}  ${r.p95FrameMs.toFixed(1).padStart(6)} ms (${r.idleP95FrameMs.toFixed(1).padStart(4)} ms)  ${(r.applyShare * 100).toFixed(2).padStart(9)} %  ${String(r.longTasks).padStart(6)} (${r.longestTaskMs.toFixed(0)} ms)  ${r.heapAt1MinMb.toFixed(1)} → ${r.heapAtEndMb.toFixed(1)} MB  ${(r.rendererCpu * 100).toFixed(0).padStart(6)} % (${(r.idleRendererCpu * 100).toFixed(0).padStart(2)} %)  ${r.loadAtStart} → ${r.loadAtEnd}`,
    )
  }
  console.log('nominal = instruments × engine cycles/s; received = quotes the page took from the stream (the engine sends every')
  console.log("instrument's quote at every cycle, moved or not; about half of them move);")
  console.log('applied = quotes written to the store (several quotes of one instrument within a frame count once);')
  console.log("renderer CPU = the page's processes' CPU time over the window in % of one core (all its threads; steadier than frame times on a busy machine)")
  console.log('empty page = p95 frame time and renderer CPU of a blank page in the same browser just before, over 10 s: what the machine leaves any page')
  console.log('load = the 1-minute load average at the start and the end of the window (2 cores; other work on the machine shows here)')
}

/** One case: its own sandbox at its rate, the app built against it, one measured page. */
async function runCase({ wanted, rate }) {
  log(`market-stream: starting a sandbox (engine at ${rate} quotes/s per instrument)…`)
  const { origin, info, close } = await openRoom({
    name: 'market-stream',
    engineEnv: { KV_ENGINE_QUOTES_PER_SECOND: String(rate), KV_ENGINE_ALL_MARKETS_OPEN: 'on', KV_ENGINE_EVERY_QUOTE: 'on' },
    log,
  })
  let browser = null
  try {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      // The marker switch (ignored by Chromium) finds this browser's processes for the CPU figure.
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--enable-precise-memory-info', BROWSER_MARKER],
    })
    // The empty page's renderer CPU over the same 10 s: what this browser costs doing nothing on this machine.
    const idleCpu0 = rendererCpuSeconds()
    const idleStarted = Date.now()
    const idleP95 = await idleP95FrameMs(browser)
    const idleRendererCpu = (rendererCpuSeconds() - idleCpu0) / ((Date.now() - idleStarted) / 1000)
    return { rate, idleP95FrameMs: idleP95, idleRendererCpu, ...(await measure(browser, origin, info, wanted, rate)) }
  } finally {
    await browser?.close().catch(() => undefined)
    close()
  }
}

/**
 * CPU seconds (user + system) used so far by the renderer processes of this
 * browser: unlike frame times it hardly moves with the machine's load.
 */
function rendererCpuSeconds() {
  let root = null
  const children = new Map()
  const args = new Map()
  for (const line of execFileSync('ps', ['-eo', 'pid=,ppid=,args='], { encoding: 'utf8' }).split('\n')) {
    const m = /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line)
    if (!m) continue
    if (!children.has(m[2])) children.set(m[2], [])
    children.get(m[2]).push(m[1])
    args.set(m[1], m[3])
    if (m[3].includes(BROWSER_MARKER) && !m[3].includes('--type=')) root = m[1]
  }
  if (!root) return NaN
  let ticks = 0
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if (args.get(child)?.includes('--type=renderer')) {
        try {
          const fields = readFileSync(`/proc/${child}/stat`, 'utf8').split(') ')[1].split(' ')
          ticks += Number(fields[11]) + Number(fields[12])
        } catch {
          // gone meanwhile
        }
      }
      walk(child)
    }
  }
  walk(root)
  return ticks / 100
}

function loadAverage() {
  return execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 3).join(' ')
}

async function rest(info, path, token, init = {}) {
  const r = await fetch(`${info.backendUrl}/rest/v1/${path}`, {
    ...init,
    headers: { apikey: info.backendKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=minimal', ...(init.headers ?? {}) },
  })
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`)
  return r.status === 204 ? null : r.json().catch(() => null)
}

async function measure(browser, origin, info, wanted, rate) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.addInitScript(() => {
    const w = window
    // Frame times are only kept inside the measured window, in room taken before it starts.
    w.kvBench = { frames: null, frameCount: 0, longTasks: [] }
    let last = 0
    const loop = (t) => {
      const f = w.kvBench.frames
      if (last && f && w.kvBench.frameCount < f.length) f[w.kvBench.frameCount++] = t - last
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
  // A new user is asked for a country and a username: answered, so the terminal is measured as it is used.
  const profile = page.locator('[data-complete-profile]')
  await profile.waitFor({ timeout: 30_000 })
  if (await profile.locator('.cp__country').isEnabled()) {
    await profile.locator('.cp__country').click()
    await profile.getByRole('option').first().click()
  }
  await profile.locator('input').last().fill(`bench${Date.now().toString(36)}`)
  await profile.locator('.cp__go').click()
  await profile.waitFor({ state: 'detached' })
  const token = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'))
    return JSON.parse(localStorage.getItem(key)).access_token
  })
  const [list] = await rest(info, 'user_watchlists?select=id', token)
  const instruments = (await rest(info, 'instruments?select=id,symbol,is_visible&order=symbol', token)).filter((i) => i.is_visible !== false)
  const chosen = instruments.slice(0, Math.min(wanted, 200, instruments.length))
  await rest(info, `user_watchlist_items?user_watchlist_id=eq.${list.id}`, token, { method: 'DELETE' })
  await rest(info, 'user_watchlist_items', token, {
    method: 'POST',
    body: JSON.stringify(chosen.map((i, n) => ({ user_watchlist_id: list.id, instrument_id: i.id, sort_order: n }))),
  })
  await page.reload()
  await page.locator('.iq-ws[data-status="connected"]').waitFor({ timeout: 60_000 })
  if ((await page.locator('section.kv-side[data-panel="watchlist"]').count()) === 0) await page.locator('nav .kv-rail-btn[data-panel="watchlist"]').click()
  await page.locator('.mw-row').nth(chosen.length - 1).waitFor()
  log(`market-stream: ${chosen.length} instruments subscribed at ${rate}/s (nominal ${chosen.length * rate} quotes/s), measuring ${minutes} min…`)

  const cdp = await context.newCDPSession(page)
  const heapMb = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576
  }
  // The window's frame times go into room taken now (240 frames a second at most), so the
  // heap at 1 minute and at the end does not count a growing list of them.
  const reset = () =>
    page.evaluate((minutes) => {
      window.kvBench.frames = new Float64Array(Math.ceil(minutes * 60 * 240) + 1000)
      window.kvBench.frameCount = 0
      window.kvBench.longTasks = []
      return window.kvQuoteStats()
    }, minutes)
  const startStats = await reset()
  const loadAtStart = loadAverage().split(' ')[0]
  const cpu0 = rendererCpuSeconds()
  const t0 = Date.now()
  const windowMs = minutes * 60_000
  // The profile covers 30 s from the middle of the window (or as much as fits).
  const profiling = profileDir ? recordProfile(cdp, t0 + Math.max(0, windowMs / 2 - 15_000), Math.min(30_000, windowMs), `${chosen.length}x${rate}`) : null
  await page.waitForTimeout(Math.min(60_000, windowMs))
  const heapAt1MinMb = await heapMb()
  if (minutes > 1) await page.waitForTimeout(windowMs - (Date.now() - t0))
  await profiling
  const seconds = (Date.now() - t0) / 1000
  const rendererCpu = (rendererCpuSeconds() - cpu0) / seconds
  const loadAtEnd = loadAverage().split(' ')[0]
  const heapAtEndMb = await heapMb()
  const { frames, longTasks, stats } = await page.evaluate(() => ({
    frames: Array.from(window.kvBench.frames.subarray(0, window.kvBench.frameCount)),
    longTasks: window.kvBench.longTasks,
    stats: window.kvQuoteStats(),
  }))
  await context.close()
  const sorted = [...frames].sort((a, b) => a - b)
  const totalFrameMs = frames.reduce((a, b) => a + b, 0)
  return {
    instruments: chosen.length,
    seconds,
    quotesPerSecond: (stats.quotes - startStats.quotes) / seconds,
    receivedPerSecond: (stats.received - startStats.received) / seconds,
    rendererCpu,
    loadAtStart,
    loadAtEnd,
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

/** A CPU profile of the page from `at` for `ms`, written to the profile folder, with its heaviest functions printed. */
async function recordProfile(cdp, at, ms, name) {
  await new Promise((done) => setTimeout(done, Math.max(0, at - Date.now())))
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  await new Promise((done) => setTimeout(done, ms))
  const { profile } = await cdp.send('Profiler.stop')
  const file = join(profileDir, `market-stream-${name}.cpuprofile`)
  writeFileSync(file, JSON.stringify(profile))
  // Self time per function from the samples (time deltas in µs).
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map()
  let total = 0
  profile.samples.forEach((id, i) => {
    const dt = profile.timeDeltas[i] ?? 0
    total += dt
    const f = byId.get(id).callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    self.set(key, (self.get(key) ?? 0) + dt)
  })
  const idle = [...self].filter(([k]) => /^\(idle\)/.test(k)).reduce((a, [, v]) => a + v, 0)
  log(`market-stream: profile ${file}: main thread busy ${((total - idle) / 1000).toFixed(0)} ms of ${(total / 1000).toFixed(0)} ms (${(((total - idle) / total) * 100).toFixed(1)} %; "(program)" is the browser's own work: style, layout, paint); heaviest self time:`)
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) log(`  ${(v / 1000).toFixed(1).padStart(8)} ms  ${k}`)
}
