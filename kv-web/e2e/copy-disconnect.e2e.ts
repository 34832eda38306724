// A provider who stops offering a strategy leaves each copier a decision
// (keep the positions or close them). A decision left pending while the user
// was away shows on the Copy rail button, with its count in the button's
// accessible name, and as a toast soon after start, before any social panel
// opens; keeping it clears both.
import { randomUUID } from 'node:crypto'
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, type Kv } from './fixtures'
import { engine, sandboxSql } from './support/backend'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)

/** A provider with a funded real sub-account, identity checked, published as a strategy. */
async function publishedProvider(kv: Kv, title: string): Promise<{ userId: string; sub: string }> {
  const userId = randomUUID()
  sandboxSql(`insert into auth.users (id, instance_id, aud, role, email, encrypted_password, email_confirmed_at,
    raw_app_meta_data, raw_user_meta_data, created_at) values (:'v1', '00000000-0000-0000-0000-000000000000',
    'authenticated', 'authenticated', :'v2', 'x', now(), '{}', '{}', now())`, userId, `provider-${userId.slice(0, 8)}@copy.test`)
  const sub = sandboxSql(`update master_accounts set kyc_status = 'approved' where user_id = :'v1'::uuid;
    insert into sub_accounts (master_account_id, account_type, balance, leverage)
    select id, 'real', 10000, 100 from master_accounts where user_id = :'v1'::uuid returning id`, userId)
  await engine(kv, userId, `/sub-accounts/${sub}/copy-settings`, {
    is_copy_provider: true, copy_title: title, copy_default_fee_rate: 10, copy_min_equity: 100, copy_visibility: 'public',
  })
  return { userId, sub }
}

test('a disconnect decision left pending shows on the Copy rail button soon after start, with no panel opened; keeping it clears it', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  const title = `Desk ${Date.now().toString(36)}`
  const provider = await publishedProvider(kv, title)

  // A new user whose demo account copies the provider.
  const email = await signUpWithGoogle(page, kv, 'disconnect', 'Copy Follower')
  const [userId, demo] = sandboxSql(`select u.id, s.id from auth.users u join master_accounts m on m.user_id = u.id
    join sub_accounts s on s.master_account_id = m.id and s.account_type = 'demo' where u.email = :'v1' limit 1`, email).split('|')
  await engine(kv, userId!, '/copy/relationships', {
    provider_sub_account_id: provider.sub, follower_sub_account_id: demo, allocation_pct: 0.2,
    copy_mode: 'copy_only_new_trades', risk_multiplier: 1, copy_sl_tp: true, max_drawdown_pct: null,
  })

  // The provider stops while the follower is away; the follower comes back.
  await page.goto('about:blank')
  await engine(kv, provider.userId, `/sub-accounts/${provider.sub}/copy-disconnect`, {})
  await page.goto(kv.room)
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  // No social panel is opened: the terminal reads pending decisions soon after start.
  const copyButton = rail(page, 'leaders')
  await expect(copyButton).toHaveAccessibleName(/1 disconnected sub-account/, { timeout: 20_000 })
  // Named by the provider's name, else its sub-account (this provider has no public name).
  const toast = page.locator('.kv-toast', { hasText: provider.sub }).first()
  await expect(toast).toBeVisible({ timeout: 20_000 })
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, 'copy-disconnect-pending.png') })

  await toast.getByRole('button', { name: 'Keep' }).click()
  await expect(copyButton.locator('.kv-rail-btn__badge')).toHaveCount(0, { timeout: 20_000 })
  await expect(toast).toHaveCount(0)
})
