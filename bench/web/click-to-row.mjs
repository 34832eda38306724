// Click-to-row latency of a market order in Chromium: from the Buy click to
// the new position row in the Positions tab, split into
//   request: the client's share of the order request (send → answer, minus engine),
//   engine:  the engine's wait for the order (the response's waiting time),
//   reload:  the positions reload from the backend after the answer,
//   render:  from the reloaded list to the row in the document.
// Runs against an already running local broker and a served trading room
// (the e2e set-up's, or `./kv run`'s): a fresh user signs in through the
// sandbox's simulated provider, one-click trading is switched on, and RUNS
// market orders of the minimum lot are placed one after another.
//
//   node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT]
//                         [--extra-symbols N --sandbox SANDBOX_JSON]
//
// The stream's load: the page receives the ticks of the symbols it
// subscribes to. --extra-symbols N fills the user's watchlist with the
// catalogue's first N instruments (at most 200, through the backend named in
// the sandbox's sandbox.json) before the terminal is set up, so that with the
// engine's KV_ENGINE_QUOTES_PER_SECOND raised the page takes ≈ N × rate
// quotes/s straight from the engine (received ticks and their age are printed
// with the figures).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

const args = process.argv.slice(2)
const asJson = args.includes('--json')
const labelAt = args.indexOf('--label')
const label = labelAt >= 0 ? args[labelAt + 1] : 'stream at its default rate'
const extraAt = args.indexOf('--extra-symbols')
const extra = extraAt >= 0 ? Number(args[extraAt + 1]) : 0
const sandboxAt = args.indexOf('--sandbox')
const sandbox = sandboxAt >= 0 ? JSON.parse(readFileSync(args[sandboxAt + 1], 'utf8')) : null
const valued = new Set([labelAt, extraAt, sandboxAt].filter((i) => i >= 0).map((i) => i + 1))
const positional = args.filter((a, i) => !a.startsWith('--') && !valued.has(i))
const room = positional[0]
const runs = Number(positional[1] ?? 50)
if (!room) {
  console.error('usage: node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT] [--extra-symbols N --sandbox SANDBOX_JSON]')
  process.exit(2)
}
if (extra > 0 && !sandbox) {
  console.error('click-to-row: --extra-symbols needs --sandbox SANDBOX_JSON (the backend that holds the watchlist)')
  process.exit(2)
}

const webDir = fileURLToPath(new URL('../../kv-web/', import.meta.url))
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })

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
    const send = at('kv-order-send')
    const answered = at('kv-order-answered')
    const reloaded = at('kv-order-reloaded')
    return { total: row - click, sent: answered - send, reload: reloaded - answered, render: row - reloaded }
  })
  for (let w = 0; !orderTiming && w < 50; w++) await page.waitForTimeout(20)
  const engine = orderTiming ? orderTiming.responseStart - orderTiming.requestStart : NaN
  samples.push({ total: s.total, request: s.sent - engine, engine, reload: s.reload, render: s.render })
}
const ticks = await page.evaluate(() => globalThis.kvBenchTicks())
const seconds = (Date.now() - began) / 1000
const quotesPerSecond = ticks.quotes / seconds
const quoteAge = { mean: ticks.quotes ? ticks.ageSum / ticks.quotes : NaN, max: ticks.ageMax }
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
const missing = samples.filter((x) => !Number.isFinite(x.total)).length
if (missing) console.error(`${missing} of ${runs} orders showed no row within 20 s`)
await browser.close()

const pick = (k) => samples.map((s) => s[k]).filter(Number.isFinite).sort((a, b) => a - b)
const q = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))]
const figures = Object.fromEntries(['total', 'request', 'engine', 'reload', 'render'].map((k) => {
  const xs = pick(k)
  return [k, { median: q(xs, 0.5), p95: q(xs, 0.95) }]
}))
if (asJson) console.log(JSON.stringify({ label, runs, missing, quotesPerSecond, tickMessagesPerSecond: ticks.messages / seconds, quoteAge, load, figures }))
else {
  console.log(`click-to-row, ${runs} market orders, ${label}; the page received ${quotesPerSecond.toFixed(0)} quotes/s in ${(ticks.messages / seconds).toFixed(0)} messages/s, quote age mean ${quoteAge.mean.toFixed(0)} ms, max ${quoteAge.max.toFixed(0)} ms; load average ${load}`)
  for (const [k, v] of Object.entries(figures)) console.log(`  ${k.padEnd(8)} median ${v.median?.toFixed(1)} ms   p95 ${v.p95?.toFixed(1)} ms`)
}
