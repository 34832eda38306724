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
//   node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT] [--extra-symbols N]
//
// The stream's load: the page receives the ticks of the symbols it
// subscribes to. --extra-symbols N adds the catalogue's first N symbols to
// each subscription the page sends, so that with the engine's
// KV_ENGINE_QUOTES_PER_SECOND raised the page takes ≈ N × rate quotes/s
// (printed with the figures); run this script once per sandbox.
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
const positional = args.filter((a, i) => !a.startsWith('--') && !(labelAt >= 0 && i === labelAt + 1) && !(extraAt >= 0 && i === extraAt + 1))
const room = positional[0]
const runs = Number(positional[1] ?? 50)
if (!room) {
  console.error('usage: node click-to-row.mjs ROOM_URL [RUNS] [--json] [--label TEXT]')
  process.exit(2)
}

const webDir = fileURLToPath(new URL('../../kv-web/', import.meta.url))
const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } })

// What the stream delivers to the page while the orders run: quotes per
// second; the page's subscriptions widened by the extra symbols.
let quotes = 0
const seed = readFileSync(fileURLToPath(new URL('../../kv-sandbox/db/migrations/0100_seed_instruments.sql', import.meta.url)), 'utf8')
const extraSymbols = [...seed.matchAll(/^ {2}\('[0-9a-f-]{36}', '([^']+)'/gm)].map((m) => m[1]).slice(0, extra)
// The extra symbols join once the terminal is set up (the measured part only).
let widen = false
let lastSubscriptions = null
let toServer = null
const widened = (j) => JSON.stringify(widen ? { ...j, symbols: [...new Set([...j.symbols, ...extraSymbols])] } : j)
await page.routeWebSocket(/\/ws$/, (client) => {
  const server = client.connectToServer()
  toServer = server
  client.onMessage((m) => {
    try {
      const j = JSON.parse(String(m))
      if (j.type === 'setSubscriptions' && Array.isArray(j.symbols)) {
        lastSubscriptions = j
        server.send(widened(j))
        return
      }
    } catch {
      // not JSON: passed on as it is
    }
    server.send(m)
  })
  server.onMessage((m) => {
    const text = String(m)
    if (text.includes('"tick"')) {
      try {
        quotes += Object.keys(JSON.parse(text).quotes ?? {}).length
      } catch {
        // not a tick
      }
    }
    client.send(m)
  })
})
await page.goto(room)
await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
await page.getByLabel('E-mail').fill(`bench-click-${Date.now()}@example.test`)
await page.getByLabel('Full name').fill('Bench User')
await page.getByRole('button', { name: 'Continue' }).click()
await page.locator('[data-balance] [data-login]').waitFor()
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

if (extraSymbols.length && lastSubscriptions && toServer) {
  widen = true
  toServer.send(widened(lastSubscriptions))
  await page.waitForTimeout(3000)
}
const samples = []
const began = Date.now()
quotes = 0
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
const quotesPerSecond = quotes / ((Date.now() - began) / 1000)
const missing = samples.filter((x) => !Number.isFinite(x.total)).length
if (missing) console.error(`${missing} of ${runs} orders showed no row within 20 s`)
await browser.close()

const pick = (k) => samples.map((s) => s[k]).filter(Number.isFinite).sort((a, b) => a - b)
const q = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))]
const figures = Object.fromEntries(['total', 'request', 'engine', 'reload', 'render'].map((k) => {
  const xs = pick(k)
  return [k, { median: q(xs, 0.5), p95: q(xs, 0.95) }]
}))
if (asJson) console.log(JSON.stringify({ label, runs, quotesPerSecond, figures }))
else {
  console.log(`click-to-row, ${runs} market orders, ${label}; the page received ${quotesPerSecond.toFixed(0)} quotes/s`)
  for (const [k, v] of Object.entries(figures)) console.log(`  ${k.padEnd(8)} median ${v.median?.toFixed(1)} ms   p95 ${v.p95?.toFixed(1)} ms`)
}
