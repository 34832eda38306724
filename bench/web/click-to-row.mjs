// Click-to-row latency of a market order in Chromium: from the Buy click to
// the new position row in the Positions tab, split into
//   prepare: the ticket's checks from the click to the request (session, validation),
//   request: the client's share of the order request (send → answer, minus engine),
//            split into before the wire (send → request start: headers, CORS
//            preflight, connection) and after the wire (last byte of the
//            answer → the code reading it: how busy the page's main thread is),
//   engine:  the engine's wait for the order (the response's waiting time),
//   render:  from the answer to the row in the document (the row is drawn from
//            the answer's position; the reload that follows confirms it),
//   reload:  the positions reload from the backend after the answer (not on
//            the path to the row; shown for comparison).
// A fresh user signs in through the sandbox's simulated provider, one-click
// trading is switched on, and RUNS market orders of the minimum lot are placed
// one after another.
//
// One command, its own broker (a throwaway sandbox per case, the app built
// against it and served with the desktop shell's resolver):
//
//   node bench/web/click-to-row.mjs --start [RUNS] [--cases seed,all] [--json]
//
//   seed: the new user's own watchlist, the engine at its default rate;
//   all:  every instrument of the catalogue in the watchlist (167; the engine
//         caps a connection at 200 symbols and 20 cycles/s) with the engine at
//         12 quotes/s each ≈ 2,004 quotes/s nominal, the goal's 200 × 10/s.
//
// Against an already running broker and served trading room (the e2e
// set-up's, or `./kv run`'s):
//
//   node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT]
//                         [--extra-symbols N --sandbox SANDBOX_JSON]
//
// The stream's load: the page receives the ticks of the symbols it
// subscribes to. --extra-symbols N fills the user's watchlist with the
// catalogue's first N instruments (at most 200, through the backend named in
// the sandbox's sandbox.json) before the terminal is set up, so that with the
// engine's KV_ENGINE_QUOTES_PER_SECOND raised the page takes up to N × rate
// quotes/s straight from the engine (received ticks and their age are printed
// with the figures; the engine sends only quotes that moved).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { openRoom, requireBuilt, webDir } from './room.mjs'

const args = process.argv.slice(2)
const asJson = args.includes('--json')
const start = args.includes('--start')
const valueOf = (name) => {
  const i = args.indexOf(`--${name}`)
  return i >= 0 ? args[i + 1] : undefined
}
const valued = new Set(['label', 'extra-symbols', 'sandbox', 'cases'].map((n) => args.indexOf(`--${n}`)).filter((i) => i >= 0).map((i) => i + 1))
const positional = args.filter((a, i) => !a.startsWith('--') && !valued.has(i))
const usage = 'usage: node click-to-row.mjs --start [RUNS] [--cases seed,all] [--json]\n       node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT] [--extra-symbols N --sandbox SANDBOX_JSON]'
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const report = (r) => {
  if (asJson) return console.log(JSON.stringify(r))
  console.log(`click-to-row, ${r.runs} market orders, ${r.label}; the page received ${r.quotesPerSecond.toFixed(0)} quotes/s in ${r.tickMessagesPerSecond.toFixed(0)} messages/s, quote age mean ${r.quoteAge.mean.toFixed(0)} ms, max ${r.quoteAge.max.toFixed(0)} ms; load average ${r.load}`)
  const names = { prepare: 'prepare', request: 'request', beforeWire: ' ↳ before the wire', afterWire: ' ↳ after the wire', engine: 'engine', render: 'render', reload: 'reload', total: 'total' }
  for (const [k, v] of Object.entries(r.figures)) console.log(`  ${names[k].padEnd(20)} median ${v.median?.toFixed(1).padStart(6)} ms   p95 ${v.p95?.toFixed(1).padStart(6)} ms`)
}

if (start) {
  const runs = Number(positional[0] ?? 50)
  const cases = (valueOf('cases') ?? 'seed,all').split(',')
  for (const c of cases) {
    if (c !== 'seed' && c !== 'all') {
      console.error(`click-to-row: unknown case "${c}"\n${usage}`)
      process.exit(2)
    }
  }
  for (const c of cases) {
    const rate = c === 'all' ? 12 : null
    const label = c === 'all' ? 'stream of every instrument (167) at 12 quotes/s each, nominal ≈ 2,004 quotes/s' : "stream of the new user's watchlist at the engine's default rate"
    report(await withOwnRoom(rate, (room, sandbox) => measureClicks(room, runs, c === 'all' ? 200 : 0, sandbox, label)))
  }
} else {
  const room = positional[0]
  const runs = Number(positional[1] ?? 50)
  const extra = Number(valueOf('extra-symbols') ?? 0)
  const sandboxFile = valueOf('sandbox')
  if (!room) {
    console.error(usage)
    process.exit(2)
  }
  if (extra > 0 && !sandboxFile) {
    console.error('click-to-row: --extra-symbols needs --sandbox SANDBOX_JSON (the backend that holds the watchlist)')
    process.exit(2)
  }
  const sandbox = sandboxFile ? JSON.parse(readFileSync(sandboxFile, 'utf8')) : null
  report(await measureClicks(room, runs, extra, sandbox, valueOf('label') ?? 'stream at its default rate'))
}

/**
 * A throwaway sandbox (every market open; `rate` quotes/s per instrument when
 * given), the app built against it and served; `run(room, sandbox)` inside.
 */
async function withOwnRoom(rate, run) {
  requireBuilt('click-to-row')
  const log = (...a) => asJson || console.error(...a)
  log(`click-to-row: starting a sandbox${rate ? ` (engine at ${rate} quotes/s per instrument)` : ''}…`)
  // Every instrument's quote at every cycle, so the page takes instruments × rate quotes a second.
  const engineEnv = { KV_ENGINE_ALL_MARKETS_OPEN: 'on', ...(rate ? { KV_ENGINE_QUOTES_PER_SECOND: String(rate), KV_ENGINE_EVERY_QUOTE: 'on' } : {}) }
  const { origin, info, close } = await openRoom({ name: 'click-to-row', engineEnv, log })
  try {
    return await run(`${origin}/dozezevud.html`, info)
  } finally {
    close()
  }
}

async function measureClicks(room, runs, extra, sandbox, label) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })
  try {
    // What the stream delivers to the page while the orders run: tick messages
    // and quotes counted as they arrive, with the age of each quote (its engine
    // time stamp against the page's clock), read and reset by the measured part.
    await page.addInitScript(() => {
      const counts = { messages: 0, quotes: 0, ageSum: 0, ageMax: 0 }
      globalThis.kvBenchTicks = () => {
        const out = { ...counts }
        Object.assign(counts, { messages: 0, quotes: 0, ageSum: 0, ageMax: 0 })
        return out
      }
      const Native = globalThis.WebSocket
      globalThis.WebSocket = class extends Native {
        constructor(...a) {
          super(...a)
          this.addEventListener('message', (e) => {
            const text = String(e.data)
            if (!text.startsWith('{"type":"tick"')) return
            counts.messages += 1
            const now = Date.now()
            for (const m of text.matchAll(/"timestamp":"([^"]+)"/g)) {
              const age = now - Date.parse(m[1])
              counts.quotes += 1
              counts.ageSum += age
              if (age > counts.ageMax) counts.ageMax = age
            }
          })
        }
      }
    })

    await page.goto(room)
    await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
    await page.getByLabel('E-mail').fill(`bench-click-${Date.now()}@example.test`)
    await page.getByLabel('Full name').fill('Bench User')
    await page.getByRole('button', { name: 'Continue' }).click()
    await page.locator('[data-balance] [data-login]').waitFor()
    // A new user is asked for a country and a username before trading.
    const profile = page.locator('[data-complete-profile]')
    if (await profile.waitFor({ timeout: 5_000 }).then(() => true, () => false)) {
      // A country stored at sign-up is locked; otherwise any listed one will do.
      if (await profile.locator('.cp__country').isEnabled()) {
        await profile.locator('.cp__country').click()
        await profile.getByRole('option').first().click()
      }
      await profile.locator('input').last().fill(`bench${Date.now().toString(36)}`)
      await profile.locator('.cp__go').click()
      await profile.waitFor({ state: 'detached' })
    }
    if (extra > 0) {
      // The watchlist holds the extra instruments; the page subscribes them itself after a reload.
      const token = await page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith('sb-') && k.endsWith('-auth-token'))
        return JSON.parse(localStorage.getItem(key)).access_token
      })
      const rest = async (path, init = {}) => {
        const r = await fetch(`${sandbox.backendUrl}/rest/v1/${path}`, {
          ...init,
          headers: { apikey: sandbox.backendKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=minimal' },
        })
        if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`)
        return r.status === 204 ? null : r.json().catch(() => null)
      }
      const [list] = await rest('user_watchlists?select=id')
      const instruments = (await rest('instruments?select=id,symbol,is_visible&order=symbol')).filter((i) => i.is_visible !== false)
      const chosen = instruments.slice(0, Math.min(extra, 200))
      await rest(`user_watchlist_items?user_watchlist_id=eq.${list.id}`, { method: 'DELETE' })
      await rest('user_watchlist_items', {
        method: 'POST',
        body: JSON.stringify(chosen.map((i, n) => ({ user_watchlist_id: list.id, instrument_id: i.id, sort_order: n }))),
      })
      await page.reload()
      await page.locator('[data-balance] [data-login]').waitFor()
    }
    if ((await page.locator('section.kv-side[data-panel="tradingForm"]').count()) === 0) await page.locator('nav .kv-rail-btn[data-panel="tradingForm"]').click()
    if ((await page.getByTestId('positions-tab').count()) === 0) await page.locator('nav .kv-rail-btn[data-panel="positions"]').click()
    await page.getByTestId('ticket').waitFor()
    // One click sends: one-click trading on.
    await page.getByRole('button', { name: 'Default Volume' }).click()
    const oneClick = page.getByLabel('One-click trading')
    if (!(await oneClick.isChecked())) await oneClick.check()
    await page.getByRole('button', { name: 'Default Volume' }).click()
    await page.getByTestId('ticket-buy').waitFor({ state: 'visible' })
    await page.waitForFunction(() => !document.querySelector('[data-testid="ticket-buy"]').disabled, null, { timeout: 30_000 })

    // The engine's share from the browser's own network timing: the engine sends
    // no Timing-Allow-Origin, so the page's resource timing hides it.
    let orderTiming = null
    page.on('requestfinished', (r) => {
      if (r.method() === 'POST' && /\/orders$/.test(new URL(r.url()).pathname)) orderTiming = r.timing()
    })

    await page.waitForTimeout(3000)
    const samples = []
    const began = Date.now()
    await page.evaluate(() => globalThis.kvBenchTicks())
    for (let i = 0; i < runs; i++) {
      orderTiming = null
      await page.waitForFunction(() => !document.querySelector('[data-testid="ticket-buy"]').disabled, null, { timeout: 30_000 })
      const s = await page.evaluate(async () => {
        performance.clearMarks()
        performance.clearResourceTimings()
        const before = document.querySelectorAll('[data-testid="position-row"]').length
        const seen = new Promise((done) => {
          const obs = new MutationObserver(() => {
            if (document.querySelectorAll('[data-testid="position-row"]').length > before) {
              obs.disconnect()
              done(performance.now())
            }
          })
          obs.observe(document.body, { subtree: true, childList: true })
        })
        const click = performance.now()
        document.querySelector('[data-testid="ticket-buy"]').click()
        // An order that never shows (refused, or the page swamped) counts as missing, not as a hang.
        const row = await Promise.race([seen, new Promise((done) => setTimeout(() => done(NaN), 20_000))])
        const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN
        // The reload that follows the answer ends after the row is drawn: wait for it (at most 10 s).
        for (let w = 0; w < 500 && Number.isNaN(at('kv-order-reloaded')); w++) await new Promise((done) => setTimeout(done, 20))
        const send = at('kv-order-send')
        const answered = at('kv-order-answered')
        const reloaded = at('kv-order-reloaded')
        const epoch = (t) => performance.timeOrigin + t
        return { total: row - click, prepare: send - click, sent: answered - send, reload: reloaded - answered, render: row - answered, sendAt: epoch(send), answeredAt: epoch(answered) }
      })
      for (let w = 0; !orderTiming && w < 50; w++) await page.waitForTimeout(20)
      const t = orderTiming
      const engine = t ? t.responseStart - t.requestStart : NaN
      samples.push({
        total: s.total,
        prepare: s.prepare,
        request: s.sent - engine,
        // The client's share split: from the send to the request on the wire (headers, preflight,
        // connection), and from the last byte of the answer to the code that reads it (a busy page).
        beforeWire: t ? t.startTime + t.requestStart - s.sendAt : NaN,
        afterWire: t ? s.answeredAt - (t.startTime + t.responseEnd) : NaN,
        engine,
        reload: s.reload,
        render: s.render,
      })
    }
    const ticks = await page.evaluate(() => globalThis.kvBenchTicks())
    const seconds = (Date.now() - began) / 1000
    const quotesPerSecond = ticks.quotes / seconds
    const quoteAge = { mean: ticks.quotes ? ticks.ageSum / ticks.quotes : NaN, max: ticks.ageMax }
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
    const missing = samples.filter((x) => !Number.isFinite(x.total)).length
    if (missing) console.error(`${missing} of ${runs} orders showed no row within 20 s`)

    const pick = (k) => samples.map((s) => s[k]).filter(Number.isFinite).sort((a, b) => a - b)
    const q = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))]
    const figures = Object.fromEntries(['total', 'prepare', 'request', 'beforeWire', 'afterWire', 'engine', 'render', 'reload'].map((k) => {
      const xs = pick(k)
      return [k, { median: q(xs, 0.5), p95: q(xs, 0.95) }]
    }))

    return { label, runs, missing, quotesPerSecond, tickMessagesPerSecond: ticks.messages / seconds, quoteAge, load, figures }
  } finally {
    await browser.close()
  }
}
