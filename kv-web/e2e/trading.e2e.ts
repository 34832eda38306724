// The road of an order against a real sandbox: the ticket, the engine, the
// positions and history tabs. Each scenario signs a fresh user in, so its
// positions neither depend on nor disturb anyone else's.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, terminal, test, uniqueEmail, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

async function logInFresh(page: Page, kv: Kv, tag: string): Promise<void> {
  page.on('console', (m) => { if (m.type() === 'error') console.log('[page]', m.text()) })
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  await page.goto(kv.room)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(uniqueEmail(tag))
  await page.getByLabel('Full name').fill('Trading Test')
  await page.getByRole('button', { name: 'Continue' }).click()
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
}

const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const ticket = (page: Page) => page.getByTestId('ticket')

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

/** A symbol of the catalogue whose market is open now (the engine's 24/7 crypto when forex sleeps). */
async function pickOpenSymbol(page: Page): Promise<string> {
  for (const symbol of ['EURUSD', 'BTCUSD']) {
    await page.getByTestId('ticket-symbol').click()
    await ticket(page).getByRole('button', { name: symbol, exact: true }).first().click()
    await expect(page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 20_000 }).catch(() => undefined)
    if (await page.getByTestId('ticket-buy').isEnabled()) return symbol
  }
  throw new Error('no open market to trade')
}

test('a market buy from the ticket becomes a live position, then closes into history', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'trade-buy')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await expect(page.locator('.ot-margin-estimate')).toHaveText(/^\d[\d,]*\.\d\d$/)

  await page.getByTestId('ticket-buy').click()
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, 'trading-confirm.png') })
  await page.getByTestId('confirm-order-go').click()

  const row = page.getByTestId('position-row')
  await expect(row).toHaveCount(1, { timeout: 15_000 })
  await expect(page.locator('.kv-toast', { hasText: 'Market order placed on' }).first()).toBeVisible()
  await expect(page.getByTestId('summary-equity')).toHaveText(/\d/)
  // Live profit: the stream moves the figure without a reload.
  const first = await row.getByTestId('position-profit').textContent()
  await expect.poll(async () => row.getByTestId('position-profit').textContent(), { timeout: 20_000 }).not.toBe(first)
  await page.screenshot({ path: resolve(ARTIFACTS, 'trading-position.png') })

  await row.getByTestId('position-close').click()
  await expect(row).toHaveCount(0, { timeout: 15_000 })
  await openBottom(page, 'history')
  await expect(page.getByTestId('history-row')).toHaveCount(1, { timeout: 15_000 })
  await expect(page.getByTestId('history-total-net')).toHaveText(/-?\d[\d,]*\.\d\d USD/)
  await page.screenshot({ path: resolve(ARTIFACTS, 'trading-history.png') })
})

test('a limit order waits as a pending row; it can be modified and cancelled', async ({ page, kv }) => {
  await logInFresh(page, kv, 'trade-limit')
  await openTicket(page)
  await openBottom(page, 'positions')
  await pickOpenSymbol(page)
  await ticket(page).getByRole('button', { name: 'Limit', exact: true }).click()
  // A buy limit one step under the market: the "−" steps from the mid.
  for (let i = 0; i < 50; i++) await ticket(page).getByRole('button', { name: 'Price: Decrease' }).click()
  await page.getByTestId('ticket-buy').click()
  await page.getByTestId('confirm-order-go').click()
  const order = page.getByTestId('order-row')
  await expect(order).toHaveCount(1, { timeout: 15_000 })

  await order.dblclick()
  await expect(page.getByTestId('edit-order')).toBeVisible()
  await page.getByRole('button', { name: 'Stop Loss: Increase' }).click()
  for (let i = 0; i < 200; i++) await page.getByRole('button', { name: 'Stop Loss: Decrease' }).click()
  await page.getByTestId('order-modify').click()
  await expect(page.locator('.kv-toast', { hasText: 'Pending order updated on' }).first()).toBeVisible()
  await expect(ticket(page)).toBeVisible()

  await order.getByTestId('order-cancel-row').click()
  await expect(order).toHaveCount(0, { timeout: 15_000 })
})
