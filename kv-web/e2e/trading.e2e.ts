// The road of an order against a real sandbox: the ticket, the engine, the
// positions and history tabs, the edit forms and the states that refuse an
// order (closed market, stale feed, close-only account). Each scenario signs
// a fresh user in, so its positions neither depend on nor disturb anyone else's.
import { mkdirSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page, WebSocket } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, text, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

async function logInFresh(page: Page, kv: Kv, tag: string): Promise<void> {
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  await signUpWithGoogle(page, kv, tag, 'Trading Test')
}

const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const ticket = (page: Page) => page.getByTestId('ticket')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()
const headerBalance = (page: Page) => terminal(page).locator('[data-balance] .hb__amount')

async function openTicket(page: Page): Promise<void> {
  if ((await page.locator('section.kv-side[data-panel="tradingForm"]').count()) === 0) await rail(page, 'tradingForm').click()
  await expect(ticket(page)).toBeVisible()
}

async function openBottom(page: Page, tab: 'positions' | 'history'): Promise<void> {
  const panel = page.locator('section.kv-bottom')
  if ((await panel.count()) && (await panel.locator(`[data-tab="${tab}"]`).getAttribute('aria-selected')) === 'true') return
  await rail(page, tab).click()
  await expect(page.getByTestId(`${tab}-tab`)).toBeVisible()
}

async function chooseSymbol(page: Page, symbol: string): Promise<void> {
  await page.getByTestId('ticket-symbol').click()
  await ticket(page).locator('.tk-pop__search').fill(symbol)
  // Equity CFDs ("#" symbols) are shown without their "#".
  const shown = symbol.replace(/^#/, '')
  await ticket(page).getByRole('button', { name: shown, exact: true }).first().click()
  await expect(page.getByTestId('ticket-symbol')).toContainText(shown)
}

/**
 * EURUSD on the ticket, ready to trade: the scenarios' broker holds every
 * market but one open whatever the hour (support/sandbox.ts), so a ticket
 * that does not enable is a fault to see, not a reason to trade elsewhere.
 */
async function pickOpenSymbol(page: Page): Promise<string> {
  await chooseSymbol(page, 'EURUSD')
  await expect(page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 20_000 })
  return 'EURUSD'
}

async function setVolume(page: Page, lots: string): Promise<void> {
  await page.locator('#kv-ticket-volume').fill(lots)
  await page.locator('#kv-ticket-volume').blur()
}

/** The live mid of the ticket's symbol and its number of decimals. */
async function liveMid(page: Page): Promise<{ mid: number; digits: number }> {
  const shown = (await ticket(page).locator('.ot-mid').textContent())?.trim().replace(/,/g, '') ?? ''
  const mid = Number(shown)
  if (!Number.isFinite(mid) || mid <= 0) throw new Error(`no live mid in the ticket: "${shown}"`)
  return { mid, digits: shown.includes('.') ? shown.split('.')[1]!.length : 0 }
}

/** A price `fraction` away from the mid (negative: below), on the instrument's decimals. */
async function priceAway(page: Page, fraction: number): Promise<string> {
  const { mid, digits } = await liveMid(page)
  return (mid * (1 + fraction)).toFixed(digits)
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

async function buyMarket(page: Page): Promise<void> {
  await page.getByTestId('ticket-buy').click()
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  await page.getByTestId('confirm-order-go').click()
}

test('a market buy from the ticket becomes a live position, then closes into history', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-buy')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await setVolume(page, '1')
  await expect(page.locator('.ot-margin-estimate')).toHaveText(/^\d[\d,]*\.\d\d$/)
  await expect(headerBalance(page)).toHaveText(/^\$\d/)
  const balanceBefore = await headerBalance(page).textContent()

  await page.getByTestId('ticket-buy').click()
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  await shot(page, 'trading-confirm.png')
  await page.getByTestId('confirm-order-go').click()

  const row = page.getByTestId('position-row')
  await expect(row).toHaveCount(1, { timeout: 15_000 })
  await expect(toast(page, text('en', 'tr.order.marketPlaced'))).toBeVisible()
  // Live profit and equity: the stream moves both without a reload.
  const profit = row.getByTestId('position-profit')
  const equity = page.getByTestId('summary-equity')
  await expect(equity).toHaveText(/\d/)
  const [firstProfit, firstEquity] = [await profit.textContent(), await equity.textContent()]
  await expect.poll(async () => profit.textContent(), { timeout: 20_000 }).not.toBe(firstProfit)
  await expect.poll(async () => equity.textContent(), { timeout: 20_000 }).not.toBe(firstEquity)
  await shot(page, 'trading-position.png')

  await row.getByTestId('position-close').click()
  await expect(row).toHaveCount(0, { timeout: 15_000 })
  await expect(toast(page, text('en', 'tr.order.positionClosed'))).toBeVisible()
  // The spread and the commission of a one-lot round trip move the balance.
  await expect(headerBalance(page)).not.toHaveText(balanceBefore ?? '')
  await openBottom(page, 'history')
  await expect(page.getByTestId('history-row')).toHaveCount(1, { timeout: 15_000 })
  await expect(page.getByTestId('history-total-net')).toHaveText(/-?\d[\d,]*\.\d\d USD/)
  await shot(page, 'trading-history.png')

  // The account dialog's Trading history: real accounts first (none here), then the demo ones.
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: text('en', 'tr.tabs.tradingHistory') }).click()
  const dialog = page.getByTestId('trading-history')
  await expect(dialog).toBeVisible()
  await expect(dialog.locator('.pt-empty')).toHaveText(text('en', 'tr.table.noHistory'))
  await dialog.getByTestId('trading-history-account').selectOption('all-demo')
  await expect(dialog.getByTestId('trading-history-row')).toHaveCount(1)
  await expect(dialog.getByTestId('trading-history-net')).toHaveText(/^-?\d[\d,]*\.\d\d$/)
  await shot(page, 'trading-history-dialog.png')
})

test('stop loss, take profit and a trailing stop on a position; partial close, then close; both in history', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-edit')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await setVolume(page, '0.1')
  await buyMarket(page)
  const row = page.getByTestId('position-row')
  await expect(row).toHaveCount(1, { timeout: 15_000 })

  // Levels from the edit form: a stop 1 % under the market, a target 1 % over it.
  const [sl, tp] = [await priceAway(page, -0.01), await priceAway(page, 0.01)]
  await row.dblclick()
  const form = page.getByTestId('edit-position')
  await expect(form).toBeVisible()
  await page.locator('#kv-edit-sl').fill(sl)
  await page.locator('#kv-edit-tp').fill(tp)
  await page.getByTestId('edit-modify').click()
  await expect(row.getByLabel(text('en', 'tr.ticket.stopLoss'))).toHaveValue(sl, { timeout: 15_000 })
  await expect(row.getByLabel(text('en', 'tr.ticket.takeProfit'))).toHaveValue(tp)

  // A trailing stop on top, from the same form.
  await row.dblclick()
  await expect(form).toBeVisible()
  await form.getByTestId('trailing-toggle').check()
  await page.locator('#kv-edit-distance').fill('500')
  await page.getByTestId('edit-modify').click()
  await expect(row.locator('td[data-col="ts"] .pt-link')).toBeVisible({ timeout: 15_000 })
  await shot(page, 'trading-levels.png')

  // Half of it closed: the row keeps the rest, history shows the part with its profit.
  await row.dblclick()
  await expect(form).toBeVisible()
  await page.locator('#kv-edit-lots').fill('0.05')
  await page.getByTestId('edit-partial').click()
  await expect(row.locator('td[data-col="volume"]')).toHaveText('0.05', { timeout: 15_000 })
  await openBottom(page, 'history')
  const history = page.getByTestId('history-row')
  await expect(history).toHaveCount(1, { timeout: 15_000 })
  await expect(history.locator('td[data-col="volume"]')).toHaveText('0.05 / 0.1')

  await openBottom(page, 'positions')
  await row.dblclick()
  await expect(form).toBeVisible()
  await page.getByTestId('edit-close').click()
  await expect(row).toHaveCount(0, { timeout: 15_000 })
  await openBottom(page, 'history')
  await expect(history).toHaveCount(1, { timeout: 15_000 })
  await expect(history.locator('td[data-col="volume"]')).toHaveText('0.1')
  await expect(history.locator('td[data-col="price"]')).toHaveText(/^\d/)
  await expect(page.getByTestId('history-total-net')).toHaveText(/-?\d[\d,]*\.\d\d USD/)
  await expect(page.getByTestId('history-total-commission')).toHaveText(/\d/)
  await shot(page, 'trading-history-partial.png')
})

test('a limit order waits as a pending row; it is locked while edited, modified, unlocked and cancelled', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-limit')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await ticket(page).getByRole('button', { name: 'Limit', exact: true }).click()
  await page.locator('#kv-ticket-price').fill(await priceAway(page, -0.01))
  await page.getByTestId('ticket-buy').click()
  await page.getByTestId('confirm-order-go').click()
  const order = page.getByTestId('order-row')
  await expect(order).toHaveCount(1, { timeout: 15_000 })
  await expect(toast(page, text('en', 'tr.order.pendingPlaced'))).toBeVisible()

  // Opening the edit form locks the order at the engine.
  const moved = await priceAway(page, -0.02)
  const locked = page.waitForResponse((r) => /\/orders\/[^/]+\/lock$/.test(r.url()) && r.request().method() === 'POST')
  await order.dblclick()
  await expect(page.getByTestId('edit-order')).toBeVisible()
  expect((await locked).ok()).toBe(true)

  await page.locator('#kv-order-price').fill(moved)
  const unlocked = page.waitForResponse((r) => /\/orders\/[^/]+\/unlock$/.test(r.url()))
  await page.getByTestId('order-modify').click()
  await expect(toast(page, 'Pending order updated on')).toBeVisible()
  expect((await unlocked).ok()).toBe(true)
  await expect(ticket(page)).toBeVisible()
  await expect(order.locator('td[data-col="open"]')).toHaveText(moved)
  await shot(page, 'trading-pending.png')

  // Closing the form without a change unlocks as well.
  const again = page.waitForResponse((r) => /\/orders\/[^/]+\/lock$/.test(r.url()))
  await order.dblclick()
  expect((await again).ok()).toBe(true)
  const released = page.waitForResponse((r) => /\/orders\/[^/]+\/unlock$/.test(r.url()))
  await page.getByTestId('edit-order').locator('.tk-edit-close').click()
  expect((await released).ok()).toBe(true)

  await order.getByTestId('order-cancel-row').click()
  await expect(order).toHaveCount(0, { timeout: 15_000 })
  await expect(toast(page, text('en', 'tr.toast.pendingCancelled'))).toBeVisible()
})

/** Ids of the instruments the engine's first full market status reports closed. */
function closedInstruments(page: Page): () => string[] {
  let closed: string[] | null = null
  page.on('websocket', (ws: WebSocket) => {
    ws.on('framereceived', (f) => {
      if (closed) return
      try {
        const m = JSON.parse(String(f.payload)) as { type?: string; parcial?: boolean; estado?: Record<string, boolean> }
        if (m.type === 'market_status' && m.parcial === false && m.estado) closed = Object.keys(m.estado).filter((id) => m.estado![id])
      } catch {
        // not JSON
      }
    })
  })
  return () => closed ?? []
}

test('a market order on a closed market is refused with the market-closed message', async ({ page, kv }) => {
  const closed = closedInstruments(page)
  await logInFresh(page, kv, 'trade-closed')
  await openTicket(page)
  // The harness holds one instrument closed (support/sandbox.ts), so there is always one.
  await expect.poll(() => closed().length, { timeout: 15_000 }).toBeGreaterThan(0)
  const answer = await page.request.get(`${kv.sandbox.backendUrl}/rest/v1/instruments?select=symbol&id=eq.${closed()[0]}`, {
    headers: { apikey: kv.sandbox.backendKey, Authorization: `Bearer ${kv.sandbox.backendKey}` },
  })
  const [{ symbol }] = (await answer.json()) as Array<{ symbol: string }>
  await chooseSymbol(page, symbol)
  await expect(page.getByTestId('ticket-buy')).toBeDisabled()
  await expect(page.getByTestId('ticket-sell')).toBeDisabled()
  await expect(page.getByTestId('ticket-reason')).toHaveText(text('en', 'tr.err.marketClosed'))
})

test('a stale feed refuses market orders but accepts pending ones', async ({ page, kv }) => {
  test.setTimeout(90_000)
  // The stream stays connected (pings answered) while its ticks stop arriving.
  let quiet = false
  await page.routeWebSocket(/\/ws$/, (client) => {
    const server = client.connectToServer()
    client.onMessage((m) => server.send(m))
    server.onMessage((m) => {
      if (quiet && String(m).includes('"type":"tick"')) return
      client.send(m)
    })
  })
  await logInFresh(page, kv, 'trade-stale')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  const limitPrice = await priceAway(page, -0.01)
  quiet = true
  await expect(page.getByTestId('ticket-reason')).toHaveText(text('en', 'tr.val.staleData'), { timeout: 30_000 })
  await expect(page.getByTestId('ticket-buy')).toBeDisabled()
  await expect(page.getByTestId('ticket-sell')).toBeDisabled()
  await shot(page, 'trading-stale.png')

  await ticket(page).getByRole('button', { name: 'Limit', exact: true }).click()
  await page.locator('#kv-ticket-price').fill(limitPrice)
  await expect(page.getByTestId('ticket-buy')).toBeEnabled()
  await page.getByTestId('ticket-buy').click()
  await page.getByTestId('confirm-order-go').click()
  await expect(page.getByTestId('order-row')).toHaveCount(1, { timeout: 15_000 })
})

test('a drawdown limit reached puts the account in close-only mode: the banner shows, opening is refused, closing works', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-close-only')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)

  // The smallest limit: the spread of one lot alone goes past it.
  const limit = page.getByTestId('summary-row').locator('input.pt-dd')
  await limit.fill('0.01')
  await limit.press('Enter')
  await expect(toast(page, text('en', 'tr.toast.limitUpdated'))).toBeVisible()
  await setVolume(page, '1')
  await buyMarket(page)
  await expect(page.getByTestId('position-row')).toHaveCount(1, { timeout: 15_000 })

  await expect(page.getByTestId('close-only-banner')).toBeVisible({ timeout: 20_000 })
  await expect(page.getByTestId('ticket-buy')).toBeDisabled()
  await expect(page.getByTestId('ticket-sell')).toBeDisabled()
  await expect(page.getByTestId('ticket-reason')).toHaveText(text('en', 'tr.val.dailyLossClose'))
  await shot(page, 'trading-close-only.png')

  // Closing stays allowed.
  await page.getByTestId('position-row').getByTestId('position-close').click()
  await expect(page.getByTestId('position-row')).toHaveCount(0, { timeout: 15_000 })
})

const TICKET_HEADER: string = JSON.parse(readFileSync(resolve(REPO_ROOT, 'kv-web/src/trading/messages.json'), 'utf8')).en.trading.table.ticket

test('the table settings hide columns in Positions and History alike; a narrow panel shows cards whose sheet closes the position', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-cols')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await buyMarket(page)
  const row = page.getByTestId('position-row')
  await expect(row).toHaveCount(1, { timeout: 15_000 })
  const ticketNo = await row.getAttribute('data-ticket')
  expect(ticketNo).toBeTruthy()
  await expect(row).toContainText(ticketNo!)

  // Every column shows at start; hiding Ticket drops its header and cells.
  const positions = page.getByTestId('positions-tab')
  await expect(positions).toHaveAttribute('data-layout', 'table')
  await positions.getByTestId('table-settings').click()
  const menu = page.getByRole('menu', { name: text('en', 'tr.x.tableSettings') })
  await expect(menu.locator('input[type="checkbox"]:checked')).toHaveCount(14)
  await menu.locator('input[data-column="ticket"]').uncheck()
  await shot(page, 'trading-table-settings.png')
  await page.keyboard.press('Escape')
  await expect(menu).toHaveCount(0)
  await expect(positions.locator('thead th', { hasText: TICKET_HEADER })).toHaveCount(0)
  await expect(row).not.toContainText(ticketNo!)
  // The summary row still spans the shown columns.
  const widths = await positions.evaluate((el) => [...el.querySelectorAll('tr')].map((tr) => [...tr.children].reduce((n, td) => n + ((td as HTMLTableCellElement).colSpan || 1), 0)))
  expect(new Set(widths).size).toBe(1)

  // The choice is the same in the History tab.
  await openBottom(page, 'history')
  const history = page.getByTestId('history-tab')
  await expect(history.locator('thead th', { hasText: text('en', 'tr.table.symbol') })).toHaveCount(1)
  await expect(history.locator('thead th', { hasText: TICKET_HEADER })).toHaveCount(0)
  await history.getByTestId('table-settings').click()
  await expect(page.getByRole('menu').locator('input[data-column="ticket"]')).not.toBeChecked()
  await page.keyboard.press('Escape')

  // A window under the desktop width shows cards (at 1024 px the chart keeps half the
  // window and one side panel, which leaves the bottom panel wide enough for the table).
  await openBottom(page, 'positions')
  await page.setViewportSize({ width: 1000, height: 640 })
  await expect(positions).toHaveAttribute('data-layout', 'cards')
  const card = page.getByTestId('position-card')
  await expect(card).toHaveCount(1)
  // The drawdown limit has its own dialog here: 100,5 is refused, 12,5 is sent as 12.5.
  await page.getByTestId('risk-limits').click()
  const dd = page.getByTestId('drawdown-dialog')
  await dd.locator('input').fill('100,5')
  await expect(dd.getByRole('button', { name: text('en', 'tr.x.save') })).toBeDisabled()
  await dd.locator('input').fill('12,5')
  const saved = page.waitForResponse((r) => /\/max-drawdown$/.test(r.url()))
  await dd.locator('input').press('Enter')
  expect(JSON.parse((await saved).request().postData() ?? '{}')).toEqual({ risk_max_drawdown_pct: 12.5 })
  await expect(dd).toHaveCount(0)
  await card.click()
  const sheet = page.getByTestId('action-sheet')
  await expect(sheet).toBeVisible()
  await shot(page, 'trading-cards-sheet.png')
  await sheet.locator('[data-action="close"]').click()
  await expect(sheet).toHaveCount(0)
  await expect(card).toHaveCount(0, { timeout: 15_000 })
  await expect(toast(page, text('en', 'tr.order.positionClosed'))).toBeVisible()
})
