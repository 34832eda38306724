// Tournaments against the local broker, which always keeps a quick tournament
// starting within minutes: a fresh user joins it, finds the tournament account
// in the balance menu with its badge, trades it from the ticket and sees
// themselves on its leaderboard.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, terminal, test, text, uniqueEmail, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const panel = (page: Page) => page.getByTestId('tournaments-panel')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

async function logInFresh(page: Page, kv: Kv, tag: string): Promise<void> {
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  await page.goto(kv.room)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(uniqueEmail(tag))
  await page.getByLabel('Full name').fill('Tournament Test')
  await page.getByRole('button', { name: 'Continue' }).click()
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  await completeProfile(page)
}

/** A new user is asked to complete the profile first: a country and a username. */
async function completeProfile(page: Page): Promise<void> {
  const form = page.locator('[data-complete-profile]')
  if (!(await form.waitFor({ timeout: 5_000 }).then(() => true, () => false))) return
  // A country stored at sign-up is locked; otherwise any listed one will do.
  if (await form.locator('.cp__country').isEnabled()) {
    await form.locator('.cp__country').click()
    await form.getByRole('option').first().click()
  }
  await form.locator('input').last().fill(`tour${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`)
  await expect(form.locator('.cp__go')).toBeEnabled()
  await form.locator('.cp__go').click()
  await expect(form).toHaveCount(0)
}

async function openPanel(page: Page): Promise<void> {
  if ((await panel(page).count()) === 0) await rail(page, 'tournaments').click()
  await expect(panel(page)).toBeVisible()
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('join the tournament that starts soon, trade its account and see oneself on its leaderboard', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'tournament')
  await openPanel(page)
  const soon = panel(page).locator('[data-testid=tournament-card][data-status=enrollment]', { hasText: 'Quick Fire' }).first()
  await expect(soon).toBeVisible({ timeout: 20_000 })
  await shot(page, 'tournaments-list.png')
  const name = (await soon.locator('.tn-card__name').textContent())?.trim() ?? ''
  await soon.click()

  await page.getByTestId('tournament-join').click()
  await expect(toast(page, text('en', 'tr.toast.tournament'))).toBeVisible()
  await expect(page.getByTestId('tournament-view')).toContainText(text('en', 'tr.tour.registered'))
  await shot(page, 'tournaments-joined.png')

  // The balance menu lists the new account apart, with its badge.
  await terminal(page).locator('[data-balance]').click()
  await expect(page.getByText(text('en', 'tr.x.tournamentsUpper'), { exact: true })).toBeVisible()
  const row = page.locator('.bm-row', { has: page.locator('.bm-badge', { hasText: 'TR' }) })
  await expect(row).toHaveCount(1)
  await shot(page, 'tournaments-balance-menu.png')
  await terminal(page).locator('[data-balance]').click()

  // Trade: the entry account becomes the active one and the ticket trades it.
  await page.getByTestId('tournament-trade').click()
  await expect(terminal(page).locator('[data-balance]')).toContainText('5,000')
  if ((await page.locator('section.kv-side[data-panel="tradingForm"]').count()) === 0) await rail(page, 'tradingForm').click()
  await expect(page.getByTestId('ticket')).toBeVisible()
  let traded = false
  for (const symbol of ['BTCUSD', 'EURUSD']) {
    await page.getByTestId('ticket-symbol').click()
    await page.getByTestId('ticket').locator('.tk-pop__search').fill(symbol)
    await page.getByTestId('ticket').getByRole('button', { name: symbol, exact: true }).first().click()
    if (!(await page.getByTestId('ticket-buy').isEnabled({ timeout: 15_000 }).catch(() => false))) continue
    await page.locator('#kv-ticket-volume').fill('0.01')
    await page.locator('#kv-ticket-volume').blur()
    await page.getByTestId('ticket-buy').click()
    await expect(page.getByTestId('confirm-order')).toBeVisible()
    await page.getByTestId('confirm-order-go').click()
    await expect(toast(page, text('en', 'tr.order.marketPlaced'))).toBeVisible({ timeout: 15_000 })
    traded = true
    break
  }
  expect(traded).toBe(true)

  // The leaderboard of the tournament shows the user's own row.
  await openPanel(page)
  await panel(page).locator('[data-testid=tournament-card]', { hasText: name }).first().click()
  await page.getByTestId('tournament-tab-leaderboard').click()
  await expect(page.locator('[data-testid=tournament-row][data-me]')).toBeVisible({ timeout: 20_000 })
  await shot(page, 'tournaments-leaderboard.png')
  await page.getByRole('tab', { name: text('en', 'tr.tour.tabInformation') }).click()
  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shot(page, 'tournaments-information-light-1440x900.png')
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.getByTestId('tournament-tab-leaderboard').click()
  await shot(page, 'tournaments-leaderboard-light-1024x640.png')
})

test('the trader ranking lists traders by period, and a row opens the trader profile', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'ranking')
  if ((await page.getByTestId('leaders-panel').count()) === 0) await rail(page, 'leaders').click()
  const ranking = page.getByTestId('trader-ranking')
  await expect(ranking).toBeVisible({ timeout: 20_000 })
  await ranking.getByTestId('ranking-period').selectOption('all')
  const rows = ranking.getByTestId('trader-row')
  await expect(rows.first()).toBeVisible({ timeout: 20_000 })
  await shot(page, 'tournaments-trader-ranking.png')
  await rows.first().click()
  await expect(page.getByTestId('leader-profile')).toBeVisible()
})
