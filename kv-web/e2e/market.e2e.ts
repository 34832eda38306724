// Market data in the terminal against a real sandbox: the watchlist's live
// prices, the instrument picker, tabs and lists kept across a reload, the
// feed indicator through an engine outage, and the quick search. Each
// scenario signs a fresh user in (simulated Google provider), so lists and
// tabs start from the defaults and nothing of the shared demo user changes.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page, WebSocket } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

async function logInFresh(page: Page, kv: Kv, tag: string): Promise<void> {
  await signUpWithGoogle(page, kv, tag, 'Market Test')
}

/** Every JSON frame the page sends on the engine stream. */
function recordStream(page: Page): { sent: Array<Record<string, unknown>>; received: Array<Record<string, unknown>> } {
  const sent: Array<Record<string, unknown>> = []
  const received: Array<Record<string, unknown>> = []
  page.on('websocket', (ws: WebSocket) => {
    if (!ws.url().endsWith('/ws')) return
    const parse = (payload: string | Buffer) => {
      try {
        return JSON.parse(String(payload)) as Record<string, unknown>
      } catch {
        return null
      }
    }
    ws.on('framesent', (f) => void (parse(f.payload) && sent.push(parse(f.payload)!)))
    ws.on('framereceived', (f) => void (parse(f.payload) && received.push(parse(f.payload)!)))
  })
  return { sent, received }
}

const feed = (page: Page) => page.locator('.iq-ws')
const watchlistPanel = (page: Page) => page.locator('section.kv-side[data-panel="watchlist"]')
const row = (page: Page, symbol: string) => watchlistPanel(page).locator(`.mw-row[data-symbol="${symbol}"]`)

async function openWatchlist(page: Page): Promise<void> {
  // The stored panels are restored before the tabs load; only then is the rail's state final.
  await expect(page.locator('.kv-itab').first()).toBeVisible()
  if ((await watchlistPanel(page).count()) === 0) await page.locator('nav .kv-rail-btn[data-panel="watchlist"]').click()
  await expect(watchlistPanel(page).locator('.mw-head__list')).toBeVisible()
}

async function addFromPicker(page: Page, symbol: string): Promise<void> {
  await watchlistPanel(page).getByRole('button', { name: 'Add symbol' }).first().click()
  const picker = page.locator('section.pk[data-mode="add"]')
  await picker.getByRole('searchbox').fill(symbol)
  await picker.locator(`.pk-row[data-symbol="${symbol}"]`).getByRole('button', { name: `Add ${symbol}` }).click()
  await expect(row(page, symbol)).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(picker).toHaveCount(0)
}

/** The pid of the process listening on the engine's port (the sandbox's kv-engine). */
function enginePid(kv: Kv): number {
  const port = new URL(kv.sandbox.engineUrl).port
  const out = execFileSync('ss', ['-Hltnp', `sport = :${port}`], { encoding: 'utf8' })
  const m = /pid=(\d+)/.exec(out)
  if (!m) throw new Error(`no process listens on the engine port ${port}: ${out}`)
  return Number(m[1])
}

test('the watchlist of a new user holds EURUSD with live bid and ask that change', async ({ page, kv }) => {
  await logInFresh(page, kv, 'mk-live')
  await openWatchlist(page)
  await expect(feed(page)).toHaveAttribute('data-status', 'connected')
  await expect(watchlistPanel(page).locator('.mw-head__name')).toHaveText('Default')
  const eurusd = row(page, 'EURUSD')
  const bid = eurusd.locator('[data-col="bid"]')
  const ask = eurusd.locator('[data-col="ask"]')
  await expect(bid).toHaveText(/^\d+\.\d{5}$/)
  await expect(ask).toHaveText(/^\d+\.\d{5}$/)
  const first = `${await bid.textContent()} ${await ask.textContent()}`
  await expect.poll(async () => `${await bid.textContent()} ${await ask.textContent()}`, { timeout: 20_000 }).not.toBe(first)
  // A brand-new user also has one tab on EURUSD.
  await expect(page.locator('.kv-itab')).toHaveCount(1)
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'EURUSD')
})

test('adding an instrument from the picker subscribes it and its prices arrive', async ({ page, kv }) => {
  const stream = recordStream(page)
  await logInFresh(page, kv, 'mk-add')
  await openWatchlist(page)
  await expect(feed(page)).toHaveAttribute('data-status', 'connected')
  await addFromPicker(page, 'XAUUSD')
  await expect
    .poll(() => stream.sent.filter((m) => m.type === 'setSubscriptions').some((m) => (m.symbols as string[]).includes('XAUUSD')))
    .toBe(true)
  const last = stream.sent.filter((m) => m.type === 'setSubscriptions').at(-1)!
  expect(last.symbols).toEqual([...(last.symbols as string[])].sort())
  await expect(row(page, 'XAUUSD').locator('[data-col="bid"]')).toHaveText(/^\d+\.\d{2}$/)
})

test('an instrument whose market is closed is drawn muted with the closed hover text', async ({ page, kv }) => {
  const stream = recordStream(page)
  await logInFresh(page, kv, 'mk-closed')
  await openWatchlist(page)
  await expect(feed(page)).toHaveAttribute('data-status', 'connected')
  const status = () => stream.received.find((m) => m.type === 'market_status' && m.parcial === false)
  await expect.poll(() => Boolean(status())).toBe(true)
  const closedIds = Object.entries(status()!.estado as Record<string, boolean>).filter(([, closed]) => closed).map(([id]) => id)
  // The harness holds one instrument closed (support/sandbox.ts), so there is always one.
  expect(closedIds.length).toBeGreaterThan(0)
  const answer = await page.request.get(`${kv.sandbox.backendUrl}/rest/v1/instruments?select=symbol&id=eq.${closedIds[0]}`, {
    headers: { apikey: kv.sandbox.backendKey, Authorization: `Bearer ${kv.sandbox.backendKey}` },
  })
  const [{ symbol }] = (await answer.json()) as Array<{ symbol: string }>
  await addFromPicker(page, symbol)
  const closedRow = row(page, symbol)
  await expect(closedRow).toHaveAttribute('title', /market for this instrument is closed/)
  await expect(closedRow.locator('[data-col="bid"] .px-cerrado')).toHaveCount(1)
  await expect(row(page, 'EURUSD').locator('.px-cerrado')).toHaveCount(0)
})

test('lists and tabs are kept across a reload', async ({ page, kv }) => {
  await logInFresh(page, kv, 'mk-keep')
  await openWatchlist(page)
  const panel = watchlistPanel(page)
  await panel.locator('.mw-head__list').click()
  await panel.getByRole('menuitem', { name: 'Create new list...' }).click()
  await page.getByLabel('List name').fill('Metals')
  await page.getByRole('button', { name: 'Create' }).click()
  await expect(panel.locator('.mw-head__name')).toHaveText('Metals')
  await addFromPicker(page, 'XAGUSD')

  await page.getByRole('button', { name: 'Open new chart' }).click()
  const picker = page.locator('section.pk[data-mode="tab-add"]')
  await picker.getByRole('searchbox').fill('BTCUSD')
  await picker.locator('.pk-row[data-symbol="BTCUSD"]').click()
  await expect(page.locator('.kv-itab')).toHaveCount(2)
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'BTCUSD')

  await page.reload()
  await expect(terminal(page)).toBeVisible()
  await openWatchlist(page)
  await expect(panel.locator('.mw-head__name')).toHaveText('Metals')
  await expect(row(page, 'XAGUSD')).toBeVisible()
  await expect(page.locator('.kv-itab')).toHaveCount(2)
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'BTCUSD')
  await panel.locator('.mw-head__list').click()
  await expect(panel.getByRole('menuitemradio')).toHaveText([/Default/, /Metals/])
})

test('the feed indicator follows an engine outage and prices flow again without a reload', async ({ page, kv }) => {
  test.setTimeout(150_000)
  await logInFresh(page, kv, 'mk-outage')
  await openWatchlist(page)
  await expect(feed(page)).toHaveAttribute('data-status', 'connected')
  const bid = row(page, 'EURUSD').locator('[data-col="bid"]')
  await expect(bid).toHaveText(/^\d+\.\d{5}$/)
  await page.evaluate(() => ((window as unknown as { kvSamePage: boolean }).kvSamePage = true))

  // A frozen engine answers nothing: the missing pong ends the connection.
  const pid = enginePid(kv)
  process.kill(pid, 'SIGSTOP')
  try {
    await expect(feed(page)).not.toHaveAttribute('data-status', 'connected', { timeout: 60_000 })
    await expect(feed(page)).toHaveAttribute('title', /Feed: (reconnecting|disconnected)/)
  } finally {
    process.kill(pid, 'SIGCONT')
  }
  await expect(feed(page)).toHaveAttribute('data-status', 'connected', { timeout: 60_000 })
  const after = await bid.textContent()
  await expect.poll(() => bid.textContent(), { timeout: 20_000 }).not.toBe(after)
  expect(await page.evaluate(() => (window as unknown as { kvSamePage?: boolean }).kvSamePage)).toBe(true)
})

test('Ctrl+K "gold" Enter opens XAUUSD', async ({ page, kv }) => {
  await logInFresh(page, kv, 'mk-search')
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'EURUSD')
  await page.keyboard.press('Control+k')
  const search = page.getByRole('dialog', { name: 'Quick instrument search' })
  await search.getByRole('combobox').fill('gold')
  await expect(search.getByRole('option').first()).toHaveAttribute('data-symbol', 'XAUUSD')
  await page.keyboard.press('Enter')
  await expect(search).toHaveCount(0)
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'XAUUSD')
  // "/" opens it too when no text field has focus.
  await page.keyboard.press('/')
  await expect(search).toBeVisible()
  await page.keyboard.press('Escape')
})

test('screenshots of the watchlist, the tabs, the picker and the quick search', async ({ page, kv }) => {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'mk-shots')
  await openWatchlist(page)
  for (const s of ['XAUUSD', 'BTCUSD', '#AAPL', 'US500']) await addFromPicker(page, s)
  await expect(row(page, 'US500').locator('[data-col="bid"]')).not.toHaveText('—')
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-dark-1440.png') })
  await page.locator('html').evaluate((el) => el.classList.remove('dark'))
  await page.waitForTimeout(400) // colour transitions of the price cells
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-light-1440.png') })
  await page.locator('html').evaluate((el) => el.classList.add('dark'))
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-dark-1024.png') })
  await page.setViewportSize({ width: 1440, height: 900 })
  // Narrowed below two side panels' width the window kept one of them: open the watchlist again.
  await openWatchlist(page)
  await watchlistPanel(page).getByRole('button', { name: 'Add symbol' }).first().click()
  await expect(page.locator('.pk-row').first()).toBeVisible()
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-picker-dark.png') })
  await page.keyboard.press('Escape')
  await page.keyboard.press('Control+k')
  await page.getByRole('combobox').fill('usd')
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-search-dark.png') })
})

test('on a narrow window a watchlist row opens its sheet: a colour, the chart, deletion; a separator opens edit and delete', async ({ page, kv }) => {
  await page.setViewportSize({ width: 900, height: 800 })
  await logInFresh(page, kv, 'mw-sheet')
  await openWatchlist(page)
  await addFromPicker(page, 'BTCUSD')
  const sheet = page.getByTestId('action-sheet')

  await row(page, 'BTCUSD').click()
  await expect(sheet).toBeVisible()
  await expect(sheet.locator('[data-action]')).toHaveText(['Trading', 'Chart', 'Delete'])
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, 'market-row-sheet.png') })
  const swatch = sheet.locator('.ws-colours__swatch').nth(2)
  const chosen = await swatch.evaluate((el) => getComputedStyle(el).backgroundColor)
  await swatch.click()
  await expect(sheet).toHaveCount(0)
  await expect(row(page, 'BTCUSD').locator('.mw-bookmark')).toHaveCSS('color', chosen)

  await row(page, 'BTCUSD').click()
  await sheet.locator('[data-action="chart"]').click()
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', 'BTCUSD')

  await row(page, 'BTCUSD').click()
  await sheet.locator('[data-action="delete"]').click()
  await expect(row(page, 'BTCUSD')).toHaveCount(0)

  // A separator's sheet: Edit opens its field in place; Cancel leaves it as it was.
  await watchlistPanel(page).locator('.mw-head__list').click()
  await page.getByRole('menuitem', { name: 'Add separator' }).click()
  const separator = watchlistPanel(page).locator('.mw-sep').first()
  await expect(separator).toBeVisible()
  await separator.locator('.mw-sep__rule').click()
  await expect(sheet.locator('[data-action]')).toHaveText(['Edit', 'Delete'])
  await sheet.getByRole('button', { name: 'Cancel' }).click()
  await expect(sheet).toHaveCount(0)
  await separator.locator('.mw-sep__rule').click()
  await sheet.locator('[data-action="edit"]').click()
  await expect(sheet).toHaveCount(0)
  await separator.locator('input').fill('Crypto')
  await separator.locator('input').press('Enter')
  await expect(separator.locator('.mw-sep__label')).toHaveText('Crypto')
  await separator.locator('.mw-sep__label').click()
  await sheet.locator('[data-action="delete"]').click()
  await expect(watchlistPanel(page).locator('.mw-sep')).toHaveCount(0)
})
