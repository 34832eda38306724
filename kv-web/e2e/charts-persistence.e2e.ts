// Chart work that outlives the page and reaches the engine: a drawn trend line
// after a reload, a stop-loss line dragged into the position, and a price alert
// made from the chart that fires and moves to the history. Each scenario signs
// a fresh user in and works on BTCUSD, whose market never closes.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page, Request } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const SYMBOL = 'BTCUSD'

interface Session {
  token: string
  subAccountId: string
}

/** Signs a fresh user in and keeps the engine token and active sub-account the page uses. */
async function logInFresh(page: Page, kv: Kv, tag: string): Promise<() => Promise<Session>> {
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  let session: Session | null = null
  const seen = new Promise<Session>((done) => {
    const onRequest = (r: Request) => {
      const auth = r.headers()['authorization']
      const sub = /\/sub-accounts\/([0-9a-f-]{36})\/summary/.exec(r.url())?.[1]
      if (!r.url().startsWith(kv.sandbox.engineUrl) || !auth || !sub) return
      session = { token: auth.replace(/^Bearer /, ''), subAccountId: sub }
      page.off('request', onRequest)
      done(session)
    }
    page.on('request', onRequest)
  })
  await page.setViewportSize({ width: 1440, height: 900 })
  await signUpWithGoogle(page, kv, tag, 'Charts Test')
  return () => (session ? Promise.resolve(session) : seen)
}

/** Opens BTCUSD through the quick search and waits for its candles in cell 0. */
async function showSymbol(page: Page): Promise<void> {
  await page.keyboard.press('Control+k')
  const search = page.getByRole('dialog', { name: 'Quick instrument search' })
  await search.getByRole('combobox').fill(SYMBOL)
  await expect(search.getByRole('option').first()).toHaveAttribute('data-symbol', SYMBOL)
  await search.getByRole('option').first().click()
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', SYMBOL)
  await expect(cellPane(page)).toBeVisible({ timeout: 20_000 })
  await expect(page.locator('[data-cell="0"] .kit-legend-title')).toContainText(SYMBOL, { timeout: 20_000 })
  await expect.poll(() => page.locator('[data-cell="0"] .kit-legend-value').nth(3).textContent(), { timeout: 20_000 }).not.toBe('—')
}

const cellPane = (page: Page) => page.locator('[data-cell="0"] .kit-chart')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

async function instrument(kv: Kv, page: Page, token: string): Promise<{ id: string; digits: number; tick: number }> {
  const r = await page.request.get(`${kv.sandbox.backendUrl}/rest/v1/instruments?select=id,digits,tick_size&symbol=eq.${SYMBOL}`, {
    headers: { apikey: kv.sandbox.backendKey, Authorization: `Bearer ${token}` },
  })
  const rows = (await r.json()) as { id: string | number; digits: number; tick_size: number }[]
  if (!Array.isArray(rows)) throw new Error(`instruments read: ${JSON.stringify(rows)}`)
  const [row] = rows
  return { id: String(row!.id), digits: row!.digits, tick: Number(row!.tick_size) }
}

async function bid(kv: Kv, page: Page): Promise<number> {
  const r = await page.request.get(`${kv.sandbox.engineUrl}/v1/market/quotes?symbols=${SYMBOL}`)
  const q = ((await r.json()) as { quotes: { bid: number }[] }).quotes[0]
  if (!q) throw new Error(`no quote for ${SYMBOL}`)
  return q.bid
}

/** The height in the pane where the pointer turns to `cursor` (a trade line): hovers from top to bottom in the page, then moves the mouse there. */
async function lineY(page: Page, cursor: string): Promise<{ x: number; y: number }> {
  const box = (await cellPane(page).boundingBox())!
  const x = box.x + box.width * 0.45
  const y = await cellPane(page).evaluate((el, { x, cursor }) => {
    const r = el.getBoundingClientRect()
    for (let y = r.top + 4; y < r.bottom - 30; y += 1) {
      el.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true, pointerId: 1, pointerType: 'mouse' }))
      if ((el as HTMLElement).style.cursor === cursor) return y
    }
    return null
  }, { x, cursor })
  if (y === null) throw new Error(`no line with the ${cursor} cursor in the pane`)
  await page.mouse.move(x, y)
  await expect.poll(() => cellPane(page).evaluate((el) => (el as HTMLElement).style.cursor)).toBe(cursor)
  return { x, y }
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('a trend line drawn on a chart is there again after a reload', async ({ page, kv }) => {
  await logInFresh(page, kv, 'ch-draw')
  await showSymbol(page)
  await expect(cellPane(page)).toHaveAttribute('data-drawings', '0', { timeout: 20_000 })
  // The save that carries the line (an earlier one may still be on its way).
  const saved = page.waitForResponse((r) => r.url().endsWith('/symbol-drawings') && r.request().method() === 'PUT' && (r.request().postData() ?? '').includes('trend_line'), { timeout: 20_000 })
  await page.locator('[data-cell="0"] .kit-toolbar button[title="Trend line"]').click()
  const box = (await cellPane(page).boundingBox())!
  await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.35)
  await page.mouse.click(box.x + box.width * 0.6, box.y + box.height * 0.6)
  await expect(cellPane(page)).toHaveAttribute('data-drawings', '1')
  expect((await saved).status()).toBe(200)

  await page.reload()
  await expect(terminal(page)).toBeVisible()
  await expect(page.locator('.kv-itab.is-active')).toHaveAttribute('data-symbol', SYMBOL)
  await expect(cellPane(page)).toHaveAttribute('data-drawings', '1', { timeout: 20_000 })
})

test("dragging a position's stop-loss line changes the position's stop loss in the engine", async ({ page, kv }) => {
  test.setTimeout(120_000)
  const session = await logInFresh(page, kv, 'ch-sl')
  await showSymbol(page)
  const { token, subAccountId } = await session()
  const inst = await instrument(kv, page, token)
  const stopLoss = Number(((await bid(kv, page)) * 0.9985).toFixed(inst.digits))
  const opened = await page.request.post(`${kv.sandbox.engineUrl}/orders`, {
    headers: { Authorization: `Bearer ${token}` },
    data: {
      sub_account_id: subAccountId, instrument_id: inst.id, symbol: SYMBOL, side: 'buy', order_type: 'market', time_in_force: 'fok',
      quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: stopLoss, take_profit: null, reduce_only: false, hedge: false, comment: '',
    },
  })
  expect(opened.status(), await opened.text()).toBe(200)

  // The page hears of the position on its stream and draws its lines.
  const grip = await lineY(page, 'grab')
  await page.mouse.down()
  await page.mouse.move(grip.x, grip.y + 10, { steps: 4 })
  await page.mouse.move(grip.x, grip.y + 24, { steps: 4 })
  await page.mouse.up()
  await expect(toast(page, 'Stop Loss updated')).toBeVisible()

  const stored = async () => {
    const r = await page.request.get(`${kv.sandbox.backendUrl}/rest/v1/positions?select=stop_loss&status=eq.open&sub_account_id=eq.${subAccountId}`, {
      headers: { apikey: kv.sandbox.backendKey, Authorization: `Bearer ${token}` },
    })
    return Number(((await r.json()) as { stop_loss: number | null }[])[0]?.stop_loss)
  }
  await expect.poll(stored).toBeLessThan(stopLoss)
  const now = await stored()
  // On the tick grid, as the line snapped it.
  expect(Math.abs(now / inst.tick - Math.round(now / inst.tick))).toBeLessThan(1e-6)
})

test('an alert made from the chart fires when the price crosses it, shows its toast and moves to the history', async ({ page, kv }) => {
  await logInFresh(page, kv, 'ch-alert')
  await showSymbol(page)
  await page.locator('[data-cell="0"] .kit-header [data-kv-action="new-alert"]').click()
  const dialog = page.getByTestId('alert-dialog')
  await expect(dialog).toBeVisible()
  await expect(dialog.getByRole('heading')).toContainText(SYMBOL)
  const field = page.locator('#kv-alerta-precio')
  await expect(field).toBeFocused()
  await expect(field).toHaveValue(/^\d+\.\d+$/)

  // An empty price is refused under the field.
  await field.fill('')
  await dialog.getByTestId('alert-save').click()
  await expect(dialog.getByRole('alert')).toHaveText('Enter a price')

  // A short-lived level one tick above the page's live bid, saved at once: the next ticks cross it.
  await field.fill('')
  await dialog.getByRole('button', { name: 'One tick higher' }).click()
  await expect(dialog.locator('#al-note')).toHaveText(/^(Greater than|Less than)$/)
  await field.press('Enter')
  await expect(dialog).toHaveCount(0)
  await expect(toast(page, 'Alert created')).toBeVisible()
  await shot(page, 'charts-alert-created.png')

  // At the engine's fastest feed the alert may fire before the panel opens.
  await page.locator('nav .kv-rail-btn[data-panel="alerts"]').click()
  await expect(toast(page, 'Alert triggered')).toBeVisible({ timeout: 45_000 })
  await expect(page.getByTestId('alerts-active').getByTestId('alert-row')).toHaveCount(0)
  await page.locator('section.kv-alerts').getByRole('tab', { name: 'History' }).click()
  await expect(page.getByTestId('alerts-history').getByTestId('alert-row')).toHaveCount(1)
  await expect(page.getByTestId('alerts-history')).toContainText(SYMBOL)
})

test('screens: a 2×2 grid with drawings, a position\'s entry, stop-loss and take-profit lines and an alert line, in both themes', async ({ page, kv }) => {
  test.setTimeout(120_000)
  const session = await logInFresh(page, kv, 'ch-shots')
  await showSymbol(page)
  const { token, subAccountId } = await session()
  const inst = await instrument(kv, page, token)
  const price = await bid(kv, page)
  const at = (f: number) => Number((price * f).toFixed(inst.digits))
  const engine = (path: string, data: object) => page.request.post(`${kv.sandbox.engineUrl}${path}`, { headers: { Authorization: `Bearer ${token}` }, data })
  const order = await engine('/orders', {
    sub_account_id: subAccountId, instrument_id: inst.id, symbol: SYMBOL, side: 'buy', order_type: 'market', time_in_force: 'fok',
    quantity_lots: 0.05, price: null, stop_limit_price: null, stop_loss: at(0.997), take_profit: at(1.003), reduce_only: false, hedge: false, comment: '',
  })
  expect(order.status(), await order.text()).toBe(200)
  const alert = await engine('/price-alerts', { sub_account_id: subAccountId, instrument_id: inst.id, symbol: SYMBOL, price: at(1.0015), direction: 'above' })
  expect(alert.status(), await alert.text()).toBe(200)

  await page.locator('[data-testid=layouts-button]').click()
  await page.locator('[data-layout="2x2"]').click()
  await expect(page.locator('.kv-chart-cell')).toHaveCount(4)
  for (const [tool, from, to] of [['Trend line', [0.25, 0.7], [0.6, 0.35]], ['Rectangle', [0.3, 0.3], [0.55, 0.55]]] as const) {
    await page.locator(`[data-cell="0"] .kit-toolbar button[title="${tool}"]`).click()
    const box = (await cellPane(page).boundingBox())!
    await page.mouse.click(box.x + box.width * from[0], box.y + box.height * from[1])
    await page.mouse.click(box.x + box.width * to[0], box.y + box.height * to[1])
  }
  await expect(cellPane(page)).toHaveAttribute('data-drawings', '2')
  // Cell 3's order form shown and dragged to the cell's bottom right, kept whole inside it.
  await page.locator('[data-cell="3"] .kit-header .kv-form-toggle').click()
  const form = page.locator('[data-cell="3"] .kv-cell-form')
  await expect(form).toBeVisible()
  const grip = (await form.getByTestId('cell-form-grip').boundingBox())!
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2)
  await page.mouse.down()
  await page.mouse.move(grip.x + 400, grip.y + 400, { steps: 6 })
  await page.mouse.up()
  const cellBox = (await page.locator('[data-cell="3"]').boundingBox())!
  const formBox = (await form.boundingBox())!
  expect(Math.abs(formBox.x + formBox.width - (cellBox.x + cellBox.width))).toBeLessThan(2)
  expect(Math.abs(formBox.y + formBox.height - (cellBox.y + cellBox.height))).toBeLessThan(2)
  await page.mouse.click(10, 880)
  for (const theme of ['dark', 'light'] as const) {
    await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme)
    await page.waitForTimeout(600)
    await shot(page, `charts-2x2-lines-${theme}.png`)
  }
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.waitForTimeout(600)
  await shot(page, 'charts-2x2-lines-light-1024.png')
})
