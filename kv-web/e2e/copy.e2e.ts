// Copy trading against the local broker, whose seeded leaders trade by
// themselves. The demo user (funded real account, identity checked) copies a
// leader's strategy with a small allocation and sees mirrored positions
// arrive, pauses, resumes and stops; then publishes the sub-account as a
// strategy, finds it on the own profile and withdraws it again.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, logInDemo, test } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const panel = (page: Page) => page.getByTestId('leaders-panel')
const dialog = (page: Page) => page.getByTestId('start-copy-dialog')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

async function openCopyPanel(page: Page): Promise<void> {
  if ((await panel(page).count()) === 0) await rail(page, 'leaders').click()
  await expect(panel(page)).toBeVisible()
}

/** Opens ranked traders one by one until a profile lists a strategy; returns its card. */
async function openLeaderWithStrategy(page: Page) {
  await openCopyPanel(page)
  const rows = panel(page).getByTestId('trader-row')
  await expect(rows.first()).toBeVisible({ timeout: 20_000 })
  const n = Math.min(await rows.count(), 15)
  for (let i = 0; i < n; i++) {
    await rows.nth(i).click()
    const profile = page.getByTestId('leader-profile')
    await expect(profile).toBeVisible()
    const card = profile.getByTestId('strategy-card').first()
    if (await card.isVisible({ timeout: 5_000 }).catch(() => false)) return card
    await profile.getByRole('button', { name: 'Back' }).click()
  }
  throw new Error('no ranked trader offers a strategy to copy')
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('copy a leader: a mirrored position arrives; pause, resume and stop', async ({ page, kv }) => {
  test.setTimeout(180_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  if ((await page.getByTestId('positions-tab').count()) === 0) await rail(page, 'positions').click()
  const before = await page.getByTestId('position-row').count()
  const card = await openLeaderWithStrategy(page)
  await shot(page, 'copy-leader-profile.png')

  await card.getByTestId('copy-action').click()
  await expect(dialog(page)).toBeVisible()
  await expect(dialog(page).locator('input[name=allocation]')).toBeEnabled()
  await dialog(page).locator('input[name=allocation]').fill('5')
  await dialog(page).getByTestId('copy-risk-ack').check()
  await shot(page, 'copy-start-dialog.png')
  await dialog(page).getByTestId('copy-submit').click()
  await expect(toast(page, 'Copy started')).toBeVisible({ timeout: 15_000 })
  await expect(dialog(page)).toBeHidden()

  // The leader's trades are mirrored into the follower's positions (open ones at once, new ones as the bots trade).
  if ((await page.getByTestId('positions-tab').count()) === 0) await rail(page, 'positions').click()
  await expect.poll(() => page.getByTestId('position-row').count(), { timeout: 60_000 }).toBeGreaterThan(before)

  // The strategy now says the copy is active; manage it.
  await openCopyPanel(page)
  await panel(page).getByTestId('leaders-tab-copying').click()
  const copyCard = panel(page).getByTestId('copy-card').first()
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
  await expect(panel(page).getByTestId('copy-card').first().getByTestId('copy-state')).toHaveCount(0, { timeout: 15_000 })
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
  await expect(card.getByTestId('sub-copy-provider')).toHaveCount(0)

  // Publishing from the panel brings the provider rows.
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
  await expect(card.getByTestId('sub-copy-provider')).toBeVisible({ timeout: 15_000 })
  await expect(card.getByTestId('sub-copy-copiers')).toHaveText('0 / 30')
  await shot(page, 'copy-accounts-panel-dark-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shot(page, 'copy-accounts-panel-light-1440x900.png')
  await page.evaluate(() => document.documentElement.classList.toggle('dark', true))

  // Withdrawn again, as the demo account was.
  await card.getByTestId('sub-copy-settings').click()
  await settings.getByTestId('copy-provider-switch').click()
  await settings.getByTestId('copy-settings-save').click()
  await expect(card.getByTestId('sub-copy-provider')).toHaveCount(0, { timeout: 15_000 })
})
