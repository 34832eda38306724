// My performance against the local broker: a new user's real sub-account is
// given three weeks of closed trades, a deposit and a withdrawal (written as
// the engine writes them, the balance left where the engine holds it), and the
// page is read the way the user reads it: figures that agree with the leader
// profiles' own return, money moves marked on the curve, a period switch, a
// custom range and the narrow window. Another user asking for this account
// over the API gets nothing.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, fillLogIn, terminal, test, uniqueEmail, type Kv } from './fixtures'
import { sandboxSql, tokenOf } from './support/backend'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const page_ = (page: Page) => page.getByTestId('performance')
const fig = (page: Page, id: string) => page_(page).locator(`[data-fig=${id}] dd > span`)

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

// days ago, UTC hour of close, symbol, side, price result, commission, minutes held
const TRADES: ReadonlyArray<[number, number, string, 'buy' | 'sell', number, number, number]> = [
  [18, 9, 'EURUSD', 'buy', 182.4, 3.5, 95],
  [17, 14, 'GBPUSD', 'sell', 96.1, 3.5, 40],
  [15, 15, 'USDJPY', 'buy', -140.0, 3.5, 180],
  [14, 10, 'BTCUSD', 'buy', 410.0, 6, 600],
  // a losing streak
  [12, 16, 'EURUSD', 'sell', -220.5, 3.5, 30],
  [11, 13, 'GBPUSD', 'buy', -310.0, 3.5, 75],
  [10, 20, 'BTCUSD', 'sell', -185.0, 6, 240],
  [8, 8, 'EURUSD', 'buy', 260.0, 3.5, 55],
  [6, 11, 'USDJPY', 'sell', 75.3, 3.5, 20],
  [4, 15, 'EURUSD', 'buy', 130.0, 3.5, 65],
  [2, 9, 'BTCUSD', 'buy', -95.0, 6, 150],
  [1, 14, 'GBPUSD', 'sell', 205.7, 3.5, 45],
]
const NET = Math.round(TRADES.reduce((sum, t) => sum + t[4] - t[5], 0) * 100) / 100

/** The history, back-dated; the sign-up funding moves to before it, so the balance the engine holds stays true. */
function writeHistory(sub: string): void {
  const values = TRADES.map(([days, hour, symbol, side, pnl, commission, held]) => `(${days}, ${hour}, '${symbol}', '${side}', ${pnl}, ${commission}, ${held})`).join(', ')
  sandboxSql(`
    update account_ledger set created_at = now() - interval '25 days' where sub_account_id = :'v1'::uuid or (sub_account_id is null and comment like '%' || (select login_number from sub_accounts where id = :'v1'::uuid)::text);
    update sub_accounts set created_at = now() - interval '25 days' where id = :'v1'::uuid;
    with t(days, hour, symbol, side, pnl, commission, held) as (values ${values}),
    timed as (select t.*, date_trunc('day', now() at time zone 'UTC') at time zone 'UTC' - make_interval(days => t.days) + make_interval(hours => t.hour) as at from t)
    insert into positions (sub_account_id, instrument_id, symbol, side, status, quantity_lots, original_quantity_lots, avg_entry_price,
                           close_price, pnl_closed, commission_accrued, swap_accrued, opened_at, closed_at, updated_at)
    select :'v1'::uuid, i.id, timed.symbol, timed.side, 'closed', 0.1, 0.1, 1.1, 1.1, timed.pnl, timed.commission, 0,
           timed.at - make_interval(mins => timed.held), timed.at, timed.at
    from timed join instruments i on i.symbol = timed.symbol;
    insert into account_ledger (master_account_id, sub_account_id, type, amount, comment, created_at)
    select s.master_account_id, s.id, m.type, m.amount, m.type, date_trunc('day', now() at time zone 'UTC') at time zone 'UTC' - make_interval(days => m.days) + interval '12 hours'
    from sub_accounts s, (values ('deposit', 5000::numeric, 20), ('withdrawal', -(5000 + :'v2'::numeric), 3)) m(type, amount, days)
    where s.id = :'v1'::uuid;`, sub, String(NET))
}

/**
 * A user with a complete profile (so no completion dialog stands over the
 * panel), signed in with a password; answers the user's id and e-mail.
 */
async function logInNewTrader(page: Page, kv: Kv): Promise<{ userId: string; email: string }> {
  const email = uniqueEmail('performance')
  const password = `Pw-${Math.random().toString(36).slice(2, 12)}`
  const userId = sandboxSql(`insert into auth.users (instance_id, aud, role, email, encrypted_password, email_confirmed_at,
      raw_app_meta_data, raw_user_meta_data, created_at)
    values ('00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated', :'v1', extensions.crypt(:'v2', extensions.gen_salt('bf', 4)),
      now(), '{"provider": "email", "providers": ["email"]}', '{}', now()) returning id`, email, password)
  sandboxSql(`update user_public_profiles set first_name = 'Perf', last_name = 'Trader', display_name = 'Perf Trader', country_code = 'es',
    username = 'perf' || substr(md5(:'v1'), 1, 12) where user_id = :'v1'::uuid`, userId)
  await page.goto(kv.room)
  await fillLogIn(page, email, password)
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  return { userId, email }
}

test('my performance: figures from the broker, money moves marked, periods, and nobody else reads the account', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  const { userId } = await logInNewTrader(page, kv)
  const login = (await terminal(page).locator('[data-balance] [data-login]').textContent())!.trim().slice(1)
  const sub = sandboxSql(`select s.id from sub_accounts s join master_accounts m on m.id = s.master_account_id
    where m.user_id = :'v1'::uuid and s.login_number = :'v2'::bigint`, userId, login)
  expect(sub, 'the active sub-account').toBeTruthy()
  writeHistory(sub)

  await page.locator(`nav .kv-rail-btn[data-panel="performance"]`).click()
  await expect(page_(page)).toBeVisible()
  await expect(fig(page, 'trades')).toHaveText(String(TRADES.length), { timeout: 20_000 })

  // The return is the one the leader profiles compute for the same 30 days.
  const roi = Number(sandboxSql(`select roi_pct from kv_engine.strategy_risk(:'v1'::uuid, (now() at time zone 'UTC')::date - 29, null)`, sub))
  expect(roi).not.toBe(0)
  await expect(fig(page, 'return')).toHaveText(`${roi > 0 ? '+' : '-'}${Math.abs(roi).toFixed(2)}%`)
  await expect(fig(page, 'net')).toHaveText(`${NET > 0 ? '+' : '-'}${Math.abs(NET).toLocaleString('en-US', { minimumFractionDigits: 2 })}`)
  // The sign-up funding, moved to day -25, and the deposit.
  await expect(fig(page, 'moneyIn')).toHaveText('15,000.00')
  await expect(page_(page).locator('[data-flow=in]')).toHaveCount(2)
  await expect(page_(page).locator('[data-flow=out]')).toHaveCount(1)
  await expect(page_(page).getByTestId('performance-instruments').locator('tbody tr')).toHaveCount(4)
  await expect(page_(page).getByTestId('performance-zone')).toContainText('UTC')
  await shot(page, 'performance-1440x900.png')
  await page_(page).locator('[data-mode=return]').click()
  await page.locator('section.kv-side[data-panel="performance"] .kv-side__body').evaluate((el) => el.scrollTo(0, 520))
  await shot(page, 'performance-1440x900-breakdown.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shot(page, 'performance-1440x900-light.png')
  await page.locator('section.kv-side[data-panel="performance"] .kv-side__body').evaluate((el) => el.scrollTo(0, el.scrollHeight))
  await shot(page, 'performance-1440x900-calendar-light.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', true))

  // Seven days: four trades and the withdrawal.
  await page_(page).locator('[data-period="7d"]').click()
  await expect(fig(page, 'trades')).toHaveText('4')
  await expect(page_(page).locator('[data-flow]')).toHaveCount(1)

  // A custom range over the losing streak only: no winning trade, profit factor 0.
  await page_(page).locator('[data-period=custom]').click()
  const day = (ago: number) => new Date(Date.now() - ago * 86_400_000).toISOString().slice(0, 10)
  await page_(page).locator('input[name=from]').fill(day(12))
  await page_(page).locator('input[name=to]').fill(day(10))
  await page_(page).getByTestId('performance-custom').locator('button[type=submit]').click()
  await expect(fig(page, 'trades')).toHaveText('3')
  await expect(fig(page, 'profitFactor')).toHaveText('0.00')
  await expect(fig(page, 'winRate')).toHaveText('0.00%')
  // A range that ends before it starts is refused on the spot.
  await page_(page).locator('input[name=from]').fill(day(2))
  await page_(page).getByTestId('performance-custom').locator('button[type=submit]').click()
  await expect(page_(page).getByTestId('performance-error')).toContainText('starts after it ends')

  await page_(page).locator('[data-period="90d"]').click()
  await expect(fig(page, 'trades')).toHaveText(String(TRADES.length))
  await page.setViewportSize({ width: 1024, height: 640 })
  await expect(page_(page)).toBeVisible()
  await shot(page, 'performance-1024x640.png')

  // The owner reads the account over the API; another user gets "not found".
  const other = sandboxSql(`select m.user_id from master_accounts m join auth.users u on u.id = m.user_id where u.email = :'v1'`, kv.sandbox.demoEmail)
  const ask = (asUser: string) =>
    fetch(`${kv.sandbox.backendUrl}/rest/v1/rpc/get_my_performance`, {
      method: 'POST',
      headers: { apikey: kv.sandbox.backendKey, Authorization: `Bearer ${tokenOf(asUser)}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ p_sub_account_id: sub }),
    })
  const mine = await ask(userId)
  expect(mine.status).toBe(200)
  expect(((await mine.json()) as { summary: { trades: number } }).summary.trades).toBe(TRADES.length)
  const theirs = await ask(other)
  expect(theirs.status).toBeGreaterThanOrEqual(400)
  expect(((await theirs.json()) as { code: string }).code).toBe('P0002')
})
