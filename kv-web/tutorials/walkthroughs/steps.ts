// Steps several lessons share, done the way a user does them (pointer glides,
// readable typing), with the same selectors the end-to-end scenarios use.
import { expect, type Page } from '@playwright/test'
import type { Walk } from '../lesson'

export const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
export const ticket = (page: Page) => page.getByTestId('ticket')

export async function openRoom(walk: Walk): Promise<void> {
  await walk.page.goto(walk.room)
  await expect(walk.page.locator('[data-testid=chart-grid]')).toBeVisible({ timeout: 30_000 })
  await walk.hold(800)
}

export async function openLeft(walk: Walk, id: string): Promise<void> {
  if ((await walk.page.locator(`section.kv-side[data-panel="${id}"]`).count()) === 0) await walk.click(rail(walk.page, id))
  await expect(walk.page.locator(`section.kv-side[data-panel="${id}"]`)).toBeVisible()
}

export async function openBottom(walk: Walk, tab: 'positions' | 'history'): Promise<void> {
  const panel = walk.page.locator('section.kv-bottom')
  if ((await panel.count()) && (await panel.locator(`[data-tab="${tab}"]`).getAttribute('aria-selected')) === 'true') return
  await walk.click(rail(walk.page, tab))
  await expect(walk.page.getByTestId(`${tab}-tab`)).toBeVisible()
}

async function chooseSymbol(walk: Walk, symbol: string): Promise<void> {
  const { page } = walk
  await walk.click(page.getByTestId('ticket-symbol'))
  await walk.type(ticket(page).locator('.tk-pop__search'), symbol)
  await walk.click(ticket(page).getByRole('button', { name: symbol, exact: true }).first())
  await expect(page.getByTestId('ticket-symbol')).toContainText(symbol)
}

/** Picks EURUSD, or bitcoin (traded all week) while forex is closed; returns the symbol. */
export async function chooseOpenSymbol(walk: Walk): Promise<string> {
  for (const symbol of ['EURUSD', 'BTCUSD']) {
    await chooseSymbol(walk, symbol)
    await expect(walk.page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 15_000 }).catch(() => undefined)
    if (await walk.page.getByTestId('ticket-buy').isEnabled()) return symbol
  }
  throw new Error('no open market to trade')
}

export async function setVolume(walk: Walk, lots: string): Promise<void> {
  const field = walk.page.locator('#kv-ticket-volume')
  await walk.type(field, lots)
  await field.blur()
}

/** Buys at market through the confirmation and waits for the position row. */
export async function buyAtMarket(walk: Walk): Promise<void> {
  const { page } = walk
  await walk.click(page.getByTestId('ticket-buy'))
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  await walk.hold(1200)
  await walk.click(page.getByTestId('confirm-order-go'))
  await expect(page.getByTestId('position-row')).toHaveCount(1, { timeout: 15_000 })
}

/** A price `fraction` away from the ticket's live mid, on the instrument's decimals. */
export async function priceAway(page: Page, fraction: number): Promise<string> {
  const shown = (await ticket(page).locator('.ot-mid').textContent())?.trim().replace(/,/g, '') ?? ''
  const mid = Number(shown)
  if (!Number.isFinite(mid) || mid <= 0) throw new Error(`no live mid in the ticket: "${shown}"`)
  const digits = shown.includes('.') ? shown.split('.')[1]!.length : 0
  return (mid * (1 + fraction)).toFixed(digits)
}
