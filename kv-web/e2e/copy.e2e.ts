// Copy trading against the local broker, whose seeded leaders trade by
// themselves. The demo user (funded real account, identity checked) copies a
// leader's strategy with a small allocation and sees the leader's open trade
// mirrored at the size the rule gives, pauses, resumes and stops; then publishes the sub-account as a
// strategy, finds it on the own profile and withdraws it again.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, logInDemo, test, type Kv } from './fixtures'
import { sandboxSql } from './support/backend'
import { HELD_CLOSED_SYMBOL, REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const panel = (page: Page) => page.getByTestId('leaders-panel')
const dialog = (page: Page) => page.getByTestId('start-copy-dialog')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

async function openCopyPanel(page: Page): Promise<void> {
  if ((await panel(page).count()) === 0) await rail(page, 'leaders').click()
  await expect(panel(page)).toBeVisible()
}

interface Leader {
  name: string
  sub: string
  title: string
}

/**
 * A seeded leader the demo user can start copying now, chosen by what the
 * scenario needs rather than by where the seed happens to rank it: shown in
 * this week's ranking (its first 100 rows) under a name no other row's name
 * contains (so the ranking's search leaves its row alone),
 * a public strategy with a title and room for another copier, a minimum the
 * demo user's accounts meet, and no live copy of it by the demo user already.
 * One with an open position on a market the scenarios' broker keeps open comes
 * first (copying existing trades mirrors it at once); else the leader's bot
 * opens one soon.
 */
function copyableLeader(kv: Kv): Leader {
  const row = sandboxSql(`with shown as (
      select user_id, display_name, rank_position from leaderboard_weekly
      where period_start = date_trunc('week', (now() at time zone 'UTC')::date)::date
      order by rank_position limit 100),
    demo as (select m.id from master_accounts m join auth.users u on u.id = m.user_id where u.email = :'v1')
    select sh.display_name, s.id, s.copy_title
    from shown sh join master_accounts m on m.user_id = sh.user_id join sub_accounts s on s.master_account_id = m.id
    where s.is_copy_provider and s.copy_visibility = 'public' and s.status = 'active' and s.copy_title <> ''
      and (s.copy_max_followers is null or s.copy_followers_count < s.copy_max_followers)
      and coalesce(s.copy_min_equity, 0) <= (select min(f.balance) from sub_accounts f where f.master_account_id = (select id from demo) and f.status = 'active')
      and not exists (select 1 from kv_engine.copy_relationships r join sub_accounts f on f.id = r.follower_sub_account_id
        where r.provider_sub_account_id = s.id and f.master_account_id = (select id from demo) and r.status in ('active', 'paused', 'close_only'))
      and m.id <> (select id from demo)
      and (select count(*) from shown o where position(lower(sh.display_name) in lower(o.display_name)) > 0) = 1
      and (select count(*) from sub_accounts o where o.master_account_id = m.id and o.copy_title = s.copy_title) = 1
    order by exists (select 1 from positions p where p.sub_account_id = s.id and p.status = 'open' and p.symbol <> :'v2') desc,
      sh.rank_position
    limit 1`, kv.sandbox.demoEmail, HELD_CLOSED_SYMBOL)
  const [name, sub, title] = row.split('|')
  if (!name || !sub || !title) throw new Error('the seed holds no leader the demo user can copy now (see copyableLeader)')
  return { name, sub, title }
}

/** Opens the leader's profile from the ranking's search and returns the card of the chosen strategy. */
async function openLeader(page: Page, leader: Leader) {
  await openCopyPanel(page)
  const ranking = panel(page).getByTestId('trader-ranking')
  await expect(ranking).toBeVisible({ timeout: 20_000 })
  await ranking.getByRole('searchbox').fill(leader.name)
  await expect(ranking.getByTestId('trader-row')).toHaveCount(1)
  await ranking.getByTestId('trader-row').click()
  const profile = page.getByTestId('leader-profile')
  await expect(profile).toBeVisible()
  const card = profile.getByTestId('strategy-card').filter({ hasText: leader.title })
  await expect(card).toBeVisible({ timeout: 15_000 })
  return card
}

interface Mirror {
  ticket: string
  symbol: string
  side: string
  lots: number
  providerLots: number
  allocation: number
  riskMultiplier: number
  followerEquity: number
  providerEquity: number
  minLot: number
  lotStep: number
}

/** The first position mirrored for the demo user's live copy of `sub`, with what its size was computed from. */
function mirrored(kv: Kv, sub: string): Mirror | null {
  const row = sandboxSql(`select fp.ticket, fp.symbol, fp.side, fp.original_quantity_lots::float8, pp.original_quantity_lots::float8,
      r.allocation_pct::float8, r.risk_multiplier::float8, r.start_equity::float8,
      (ps.balance + coalesce((select sum(pnl_floating) from positions o where o.sub_account_id = ps.id and o.status = 'open'), 0))::float8,
      coalesce(i.min_lot, 0.01)::float8, coalesce(i.lot_step, 0.01)::float8
    from kv_engine.copy_relationships r
    join sub_accounts f on f.id = r.follower_sub_account_id
    join master_accounts m on m.id = f.master_account_id join auth.users u on u.id = m.user_id
    join kv_engine.copy_mirrors cm on cm.relationship_id = r.id and cm.outcome = 'done' and cm.action_key like 'open:%'
    join positions fp on fp.id = cm.follower_position_id
    join positions pp on pp.id = cm.provider_position_id
    join sub_accounts ps on ps.id = r.provider_sub_account_id
    left join instruments i on i.id = fp.instrument_id
    where u.email = :'v1' and r.provider_sub_account_id = :'v2'::uuid and r.status = 'active'
    order by cm.created_at limit 1`, kv.sandbox.demoEmail, sub)
  if (!row) return null
  const [ticket, symbol, side, ...n] = row.split('|')
  const [lots, providerLots, allocation, riskMultiplier, followerEquity, providerEquity, minLot, lotStep] = n.map(Number)
  return { ticket: ticket!, symbol: symbol!, side: side!, lots: lots!, providerLots: providerLots!, allocation: allocation!,
    riskMultiplier: riskMultiplier!, followerEquity: followerEquity!, providerEquity: providerEquity!, minLot: minLot!, lotStep: lotStep! }
}

/**
 * The sizes the proportional rule allows: provider lots x (follower equity x
 * allocation / provider equity) x risk multiplier, floored to the lot grid, the
 * minimum lot when below it. The equities are read after the fact, so each may
 * have moved a little since the mirror was sized: both ends of a 5 % band count.
 */
function allowedSizes(m: Mirror): number[] {
  const size = (raw: number) => {
    if (raw < m.minLot) return m.minLot
    return Math.round((m.minLot + Math.floor((raw - m.minLot) / m.lotStep + 1e-9) * m.lotStep) * 1e8) / 1e8
  }
  const raw = m.providerLots * ((m.followerEquity * m.allocation) / m.providerEquity) * m.riskMultiplier
  return [...new Set([size(raw * 0.95), size(raw), size(raw * 1.05)])]
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('copy a leader: a mirrored position arrives; pause, resume and stop', async ({ page, kv }) => {
  test.setTimeout(180_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  const leader = copyableLeader(kv)
  const card = await openLeader(page, leader)
  await shot(page, 'copy-leader-profile.png')

  await card.getByTestId('copy-action').click()
  await expect(dialog(page)).toBeVisible()
  await expect(dialog(page).locator('input[name=allocation]')).toBeEnabled()
  await dialog(page).locator('input[name=allocation]').fill('5')
  await dialog(page).locator('select[name=copy_mode]').selectOption('copy_existing_trades')
  await dialog(page).getByTestId('copy-risk-ack').check()
  await shot(page, 'copy-start-dialog.png')
  await expect(dialog(page).getByTestId('copy-submit')).toBeEnabled()
  await dialog(page).getByTestId('copy-submit').click()
  await expect(toast(page, 'Copy started')).toBeVisible({ timeout: 15_000 })
  await expect(dialog(page)).toBeHidden()

  // The leader's open trades are mirrored into the follower's positions: same
  // instrument and side, sized by the proportional rule from the allocation.
  let mirror: Mirror | null = null
  await expect.poll(() => (mirror = mirrored(kv, leader.sub)) !== null, { message: 'a mirrored open', timeout: 90_000 }).toBe(true)
  const m = mirror!
  expect(m.allocation).toBeCloseTo(0.05, 10)
  expect(allowedSizes(m), `${m.lots} lots mirrored from ${m.providerLots}`).toContain(m.lots)
  if ((await page.getByTestId('positions-tab').count()) === 0) await rail(page, 'positions').click()
  const row = page.locator(`[data-testid=position-row][data-ticket="${m.ticket}"]`)
  await expect(row).toBeVisible({ timeout: 20_000 })
  await expect(row.locator('td.sym')).toHaveText(m.symbol.replace(/^#/, ''))
  await expect(row.locator(m.side === 'buy' ? 'td.kv-buy' : 'td.kv-sell')).toHaveCount(1)
  await expect(row.locator('td[data-col=volume]')).toHaveText(/\d/)
  expect(Number((await row.locator('td[data-col=volume]').textContent())!.replace(/,/g, ''))).toBe(m.lots)

  // The strategy now says the copy is active; manage it.
  await openCopyPanel(page)
  await panel(page).getByTestId('leaders-tab-copying').click()
  const copyCard = panel(page).getByTestId('copy-card').filter({ hasText: leader.title })
  await expect(copyCard.getByTestId('copy-state')).toHaveText(/Copy Active/, { timeout: 15_000 })
  await copyCard.getByTestId('copy-action').click()
  await expect(dialog(page).getByTestId('copy-status')).toHaveText('Active', { timeout: 15_000 })

  await dialog(page).getByTestId('copy-pause').click()
  await expect(toast(page, 'Copy Paused')).toBeVisible({ timeout: 15_000 })
  await expect(dialog(page).getByTestId('copy-status')).toHaveText('Paused')
  await dialog(page).getByTestId('copy-resume').click()
  await expect(toast(page, 'Copy resumed')).toBeVisible({ timeout: 15_000 })
  await expect(dialog(page).getByTestId('copy-status')).toHaveText('Active')

  await dialog(page).getByTestId('copy-stop').click()
  await expect(page.locator('.kv-toast', { hasText: /Copy stopped/ }).first()).toBeVisible({ timeout: 20_000 })
  await expect(dialog(page)).toBeHidden()
  await expect(copyCard.getByTestId('copy-state')).toHaveCount(0, { timeout: 15_000 })
})

test('publish a sub-account as a strategy and find it on the own profile', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  await openCopyPanel(page)
  await panel(page).getByTestId('leaders-tab-copiers').click()
  const title = `Steady ${Date.now().toString(36)}`

  await panel(page).getByTestId('enable-copy').or(panel(page).getByTestId('open-copy-settings')).first().click()
  const settings = page.getByTestId('copy-settings-dialog')
  await expect(settings).toBeVisible()
  const providerSwitch = settings.getByTestId('copy-provider-switch')
  if ((await providerSwitch.getAttribute('aria-checked')) !== 'true') await providerSwitch.click()
  await settings.locator('input[name=copy_title]').fill(title)
  await settings.locator('input[name=fee]').fill('10')
  await settings.locator('input[name=max_copiers]').fill('25')
  await settings.locator('input[name=min_equity]').fill('100')
  await shot(page, 'copy-settings-dialog.png')
  await settings.getByTestId('copy-settings-save').click()
  await expect(toast(page, 'Copy settings updated')).toBeVisible({ timeout: 15_000 })
  await expect(panel(page).getByTestId('provider-copiers')).toBeVisible({ timeout: 15_000 })

  await panel(page).getByTestId('my-profile').click()
  await expect(page.getByTestId('leader-profile').getByTestId('strategy-card').filter({ hasText: title })).toBeVisible({ timeout: 15_000 })
  await shot(page, 'copy-own-profile.png')

  // Back to how the demo account was: no longer a provider.
  await panel(page).getByTestId('leaders-tab-copiers').click()
  await panel(page).getByTestId('open-copy-settings').click()
  await settings.getByTestId('copy-provider-switch').click()
  await settings.getByTestId('copy-settings-save').click()
  await expect(panel(page).getByTestId('provider-cta')).toBeVisible({ timeout: 15_000 })
})

test('the Accounts panel shows the active sub-account\'s copy rows and opens its Copy Settings', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  if ((await page.locator('.ap').count()) === 0) await rail(page, 'accounts').click()
  const card = page.getByTestId('sub-copy')
  await expect(card).toBeVisible({ timeout: 20_000 })
  // A real sub-account always shows its provider row; its dot says whether it is published.
  const state = card.getByTestId('sub-copy-provider').getByTestId('sub-copy-state')
  await expect(state).toHaveClass(/is-off/)

  // Publishing from the panel turns the provider row on.
  await card.getByTestId('sub-copy-settings').click()
  const settings = page.getByTestId('copy-settings-dialog')
  await expect(settings).toBeVisible()
  const providerSwitch = settings.getByTestId('copy-provider-switch')
  if ((await providerSwitch.getAttribute('aria-checked')) !== 'true') await providerSwitch.click()
  await settings.locator('input[name=copy_title]').fill(`Panel ${Date.now().toString(36)}`)
  await settings.locator('input[name=fee]').fill('12')
  await settings.locator('input[name=max_copiers]').fill('30')
  await settings.getByTestId('copy-settings-save').click()
  await expect(toast(page, 'Copy settings updated')).toBeVisible({ timeout: 15_000 })
  await expect(state).toHaveClass(/is-on/, { timeout: 15_000 })
  await expect(card.getByTestId('sub-copy-copiers')).toHaveText('0 / 30')
  await shot(page, 'copy-accounts-panel-dark-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shot(page, 'copy-accounts-panel-light-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', true))

  // Withdrawn again, as the demo account was.
  await card.getByTestId('sub-copy-settings').click()
  await settings.getByTestId('copy-provider-switch').click()
  await settings.getByTestId('copy-settings-save').click()
  await expect(state).toHaveClass(/is-off/, { timeout: 15_000 })
})
