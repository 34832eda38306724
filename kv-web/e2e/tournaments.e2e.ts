// Tournaments against the local broker, which always keeps a quick tournament
// starting within minutes: a fresh user joins it, finds the tournament account
// in the balance menu with its badge, trades it from the ticket and sees
// themselves on its leaderboard. A rebuy is confirmed first and charged to the
// master wallet.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, text, type Kv } from './fixtures'
import { sandboxSql } from './support/backend'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const panel = (page: Page) => page.getByTestId('tournaments-panel')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

/** Signs a new user up through the social sign-in; answers the e-mail used. */
const logInFresh = (page: Page, kv: Kv, tag: string) => signUpWithGoogle(page, kv, tag, 'Tournament Test')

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
  // Every market but one is held open in the scenarios' broker (support/sandbox.ts), so the ticket must enable.
  await page.getByTestId('ticket-symbol').click()
  await page.getByTestId('ticket').locator('.tk-pop__search').fill('BTCUSD')
  await page.getByTestId('ticket').getByRole('button', { name: 'BTCUSD', exact: true }).first().click()
  await expect(page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 15_000 })
  await page.locator('#kv-ticket-volume').fill('0.01')
  await page.locator('#kv-ticket-volume').blur()
  await page.getByTestId('ticket-buy').click()
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  await page.getByTestId('confirm-order-go').click()
  await expect(toast(page, text('en', 'tr.order.marketPlaced'))).toBeVisible({ timeout: 15_000 })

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

const money = (s: string | null) => Number((s ?? '').replace(/[^0-9.-]/g, ''))

/** The master wallet and one sub-account's balance as the balance menu shows them. */
async function menuBalances(page: Page, subId: string): Promise<{ master: number; sub: number }> {
  await terminal(page).locator('[data-balance]').click()
  const master = page.locator('.bm [data-row=master] .bm__amount')
  await expect(master).toHaveText(/\d/)
  const sub = page.locator(`.bm-row[data-sub="${subId}"] .bm-row__amount`)
  const out = { master: money(await master.textContent()), sub: money(await sub.textContent()) }
  await page.keyboard.press('Escape')
  return out
}

test('a rebuy asks for confirmation, charges the master wallet and refills the tournament account', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  const email = await logInFresh(page, kv, 'rebuy')
  const master = sandboxSql(`update master_accounts m set balance = 100 from auth.users u
    where u.id = m.user_id and u.email = :'v1' returning m.id`, email)
  expect(master).toMatch(/^[0-9a-f-]{36}$/)
  const fees = () => sandboxSql(`select coalesce(string_agg(amount::float8::text, ',' order by created_at), '')
    from account_ledger where master_account_id = :'v1'::uuid and type = 'tournament_rebuy_fee'`, master)

  // The weekly tournament runs all week and its rebuys cost real money.
  await openPanel(page)
  const weekly = panel(page).locator('[data-testid=tournament-card][data-status=running]', { hasText: 'Weekly' }).first()
  await expect(weekly).toBeVisible({ timeout: 20_000 })
  const name = (await weekly.locator('.tn-card__name').textContent())?.trim() ?? ''
  await weekly.click()
  // Before joining, the card above the leaderboard offers the entry.
  const mine = page.getByTestId('tournament-my-card')
  await expect(mine.getByRole('button', { name: /\$25/ })).toBeVisible()
  await page.getByTestId('tournament-join').click()
  await expect(page.getByTestId('tournament-view')).toContainText(text('en', 'tr.tour.registered'))
  await expect(page.getByTestId('tournament-rebuy')).toHaveCount(0)
  await expect(mine.getByTestId('tournament-my-rank')).toHaveText(/#\d+/)

  // Losses take the account to 30 % of its start, under the 40 % threshold.
  const [sub, login, start] = sandboxSql(`select s.id, s.login_number, t.starting_demo_balance::float8
    from kv_engine.tournament_entries e join sub_accounts s on s.id = e.sub_account_id
    join kv_engine.tournaments t on t.id = e.tournament_id join auth.users u on u.id = e.user_id
    where u.email = :'v1' and t.name = :'v2'`, email, name).split('|')
  const lost = Number(start) * 0.3
  sandboxSql(`update sub_accounts set balance = :'v2'::numeric where id = :'v1'::uuid`, sub, String(lost))
  await page.reload()
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  const before = await menuBalances(page, sub)
  expect(before).toEqual({ master: 75, sub: lost })

  // Cancelling the confirmation charges nothing.
  await openPanel(page)
  await panel(page).locator('[data-testid=tournament-card]', { hasText: name }).first().click()
  await expect(mine.getByTestId('tournament-my-equity')).toHaveText('15,000.00 USD')
  await expect(mine.getByTestId('tournament-my-rebuys')).toHaveText('0')
  await page.getByTestId('tournament-rebuy').click()
  const confirm = page.getByTestId('rebuy-confirm')
  await expect(confirm).toContainText(`#${login}`)
  await expect(confirm).toContainText('$10.00')
  await shot(page, 'tournaments-rebuy-confirm.png')
  await confirm.getByRole('button', { name: 'Cancel' }).click()
  await expect(confirm).toHaveCount(0)
  expect(fees()).toBe('')

  await page.getByTestId('tournament-rebuy').click()
  await page.getByTestId('rebuy-confirm-button').click()
  await expect(toast(page, text('en', 'tr.toast.tournament'))).toBeVisible()
  await expect(page.getByTestId('tournament-rebuy')).toHaveCount(0)
  expect(fees()).toBe('-10')
  await expect(mine.getByTestId('tournament-my-equity')).toHaveText('50,000.00 USD')
  await expect(mine.getByTestId('tournament-my-rebuys')).toHaveText('1')
  await shot(page, 'tournaments-my-card-dark-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shot(page, 'tournaments-my-card-light-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', true))
  await expect.poll(() => menuBalances(page, sub)).toEqual({ master: 65, sub: Number(start) })
})
