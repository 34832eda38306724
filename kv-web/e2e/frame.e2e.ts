// The terminal's frame, preferences and accounts against a real sandbox.
// Scenarios that change a user's settings or accounts sign a fresh user in
// through the sandbox's simulated Google provider, so they neither depend on
// nor disturb the shared demo user.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, logInDemo, signUpWithGoogle, terminal, test, text, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

async function logInFresh(page: Page, kv: Kv, tag: string): Promise<string> {
  return signUpWithGoogle(page, kv, tag, 'Frame Test')
}

/** The header shows a login number once the sub-accounts are in. */
async function waitForAccounts(page: Page): Promise<string> {
  const login = page.locator('[data-balance] [data-login]')
  await expect(login).toHaveText(/^#\d+$/)
  return (await login.textContent())!.slice(1)
}

const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const sidePanel = (page: Page, id: string) => page.locator(`section.kv-side[data-panel="${id}"]`)
const bottomPanel = (page: Page) => page.locator('section.kv-bottom')

test('every rail button opens its panel and closes it again', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  for (const id of ['accounts', 'tradingForm', 'leaders', 'social', 'tournaments', 'tutorials', 'support']) {
    const wasOpen = await sidePanel(page, id).count()
    await rail(page, id).click()
    await expect(sidePanel(page, id), id).toHaveCount(wasOpen ? 0 : 1)
    await rail(page, id).click()
    await expect(sidePanel(page, id), id).toHaveCount(wasOpen ? 1 : 0)
  }
  for (const id of ['watchlist', 'agent-ia', 'alerts']) {
    const wasOpen = await sidePanel(page, id).count()
    await rail(page, id).click()
    await expect(sidePanel(page, id), id).toHaveCount(wasOpen ? 0 : 1)
    if (!wasOpen) await expect(sidePanel(page, id).locator('.kv-side__body')).not.toBeEmpty()
    await rail(page, id).click()
    await expect(sidePanel(page, id), id).toHaveCount(wasOpen ? 1 : 0)
  }
  // The bottom tabs: the current tab hides the panel, another one shows it on that tab.
  for (const id of ['positions', 'history', 'transactions']) {
    if ((await bottomPanel(page).count()) && (await bottomPanel(page).locator(`[data-tab="${id}"]`).getAttribute('aria-selected')) === 'true') {
      await rail(page, id).click()
      await expect(bottomPanel(page)).toHaveCount(0)
    }
    await rail(page, id).click()
    await expect(bottomPanel(page).locator(`[data-tab="${id}"]`)).toHaveAttribute('aria-selected', 'true')
    await rail(page, id).click()
    await expect(bottomPanel(page)).toHaveCount(0)
  }
})

test('the window title carries the active login number', async ({ page, kv }) => {
  await logInDemo(page, kv)
  const login = await waitForAccounts(page)
  await expect(page).toHaveTitle(`${login} Dozezevud`)
})

test('settings and language survive a reload', async ({ page, kv }) => {
  await logInFresh(page, kv, 'settings')
  // Every group save of the backend row, as sent.
  const saved: string[] = []
  page.on('request', (r) => {
    if (r.url().includes('/rest/v1/user_ui_preferences') && r.method() === 'POST') saved.push(r.postData() ?? '')
  })
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  const settings = page.locator('[role=tabpanel][data-tab="settings"]')
  await settings.locator('[data-theme="light"]').click()
  await settings.locator('[data-setting="notifOrder"]').click()
  await settings.locator('[data-setting="showBalance"]').click()
  await settings.locator('select[name=language]').selectOption('fr')
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
  await expect(settings.locator('[data-setting="notifOrder"]')).toContainText(text('fr', 'tr.settings.orderExecuted'))
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
  // The backend copy is written shortly after the change; wait for it before reloading.
  await expect.poll(() => saved.join('\n')).toMatch(/"language":"fr"/)
  await expect.poll(() => saved.join('\n')).toMatch(/"dark_mode":false/)
  await page.waitForLoadState('networkidle')

  await page.reload()
  await expect(terminal(page)).toBeVisible()
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
  await expect(page.locator('[data-balance]')).toContainText('••••••••')
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: text('fr', 'tr.settings.title') }).click()
  await expect(page.locator('[data-setting="notifOrder"]')).toHaveAttribute('aria-checked', 'false')
  await expect(page.locator('[data-setting="showBalance"]')).toHaveAttribute('aria-checked', 'false')

  // The backend row wins over a browser that never saw the choice.
  await page.evaluate(() => {
    localStorage.removeItem('kv_lang')
    localStorage.removeItem('kv_dark_mode')
  })
  await page.reload()
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
  expect(await page.evaluate(() => localStorage.getItem('kv_dark_mode'))).toBe('false')
})

// One fresh user through the whole life of a sub-account (each scenario has
// its own browser context, so the steps share one page).
test('sub-accounts: create a demo one, switch to it, close it', async ({ page, kv }) => {
  await logInFresh(page, kv, 'subs')
  const first = await waitForAccounts(page)
  let created = ''

  await test.step('creating a demo sub-account shows the toast and the new account in the balance menu', async () => {
    await page.locator('[data-balance]').click()
    const menu = page.locator('.bm')
    const before = await menu.locator('[data-sub]').count()
    await menu.getByRole('menuitem', { name: 'New Sub Account' }).click()

    const dialog = page.getByRole('dialog', { name: 'New Sub Account' })
    await dialog.locator('[data-type="demo"]').click()
    await dialog.locator('select[name=currency]').selectOption('EUR')
    await dialog.locator('input[name=initial_deposit]').fill('0')
    await dialog.locator('select[name=leverage]').selectOption('200')
    await dialog.getByRole('button', { name: 'Create account' }).click()

    const toast = page.locator('.kv-toast').filter({ hasText: 'Sub account created' })
    await expect(toast).toContainText('DEMO EUR')
    await expect(toast).toContainText('Leverage 1:200')
    await expect(dialog).toHaveCount(0)
    await page.locator('[data-balance]').click()
    await expect(menu.locator('[data-sub]')).toHaveCount(before + 1)
    created = (await menu.locator('[data-sub]').filter({ hasNotText: `#${first}` }).first().locator('.bm-row__login').textContent())!.slice(1)
  })

  await test.step('switching sub-account changes the header number and the title, and lasts across a reload', async () => {
    await page.locator('.bm [data-sub]').filter({ hasText: `#${created}` }).locator('.bm-row__main').click()
    await expect(page.locator('.bm')).toHaveCount(0)
    await expect(page.locator('[data-balance] [data-login]')).toHaveText(`#${created}`)
    await expect(page).toHaveTitle(`${created} Dozezevud`)
    await page.reload()
    await expect(page.locator('[data-balance] [data-login]')).toHaveText(`#${created}`)
  })

  await test.step('closing the empty one succeeds and takes it off the list', async () => {
    await page.goto(`${kv.room}?panel=settings`)
    const settings = page.locator('[role=tabpanel][data-tab="settings"]')
    const target = settings.locator('select[name=close-target]')
    await target.selectOption((await target.locator('option').filter({ hasText: `#${created}` }).getAttribute('value'))!)
    await settings.getByRole('button', { name: 'Delete' }).click()
    await page.getByRole('alertdialog').locator('[data-confirm]').click()
    await expect(page.getByRole('alertdialog')).toHaveCount(0)
    await expect(target.locator('option').filter({ hasText: `#${created}` })).toHaveCount(0)
    // The active account was the closed one: the selection rule picks another.
    await expect(page.locator('[data-balance] [data-login]')).toHaveText(`#${first}`)
  })
})

test('closing a real sub-account that holds a balance shows its refusal and keeps it', async ({ page, kv }) => {
  await logInDemo(page, kv)
  // The demo user's first real account is active and funded (the engine refuses only real balances).
  const login = await waitForAccounts(page)
  await expect(page.locator('[data-balance]')).toContainText('Real')
  await expect(page.locator('[data-balance]')).not.toContainText('$0.00')
  await page.goto(`${kv.room}?panel=settings`)
  const settings = page.locator('[role=tabpanel][data-tab="settings"]')
  const target = settings.locator('select[name=close-target]')
  await target.selectOption((await target.locator('option').filter({ hasText: `#${login}` }).getAttribute('value'))!)
  await settings.getByRole('button', { name: 'Delete' }).click()
  const confirm = page.getByRole('alertdialog')
  await expect(confirm).toContainText(`#${login} · Real`)
  await confirm.locator('[data-confirm]').click()
  await expect(confirm.getByRole('alert')).toHaveText(`Could not delete #${login} still holds a balance: withdraw funds first.`)
  await expect(confirm).toBeVisible()
  await expect(target.locator('option').filter({ hasText: `#${login}` })).toHaveCount(1)
})

test('Escape closes the account dialog first, then the balance menu', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  await page.locator('[data-balance]').focus()
  await page.keyboard.press('Enter')
  await expect(page.locator('.bm')).toBeVisible()
  await page.locator('.kv-account-btn').focus()
  await page.keyboard.press('Enter')
  await page.getByRole('menuitem', { name: 'Account', exact: true }).press('Enter')
  const dialog = page.locator('.kv-acct')
  await expect(dialog).toBeVisible()
  // Enter on the avatar is a click outside the balance menu, which closed it: open it again under the dialog.
  await page.locator('[data-balance]').focus()
  await page.keyboard.press('Enter')
  await expect(page.locator('.bm')).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(dialog).toHaveCount(0)
  await expect(page.locator('.bm')).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(page.locator('.bm')).toHaveCount(0)
})

test.describe('deep links', () => {
  for (const [panel, check] of [
    ['settings', (page: Page) => expect(page.locator('[role=tabpanel][data-tab="settings"] [data-section="general"]')).toBeVisible()],
    ['account', (page: Page) => expect(page.locator('[role=tabpanel][data-tab="account"]')).toContainText('Master Account')],
    ['tx-history', (page: Page) => expect(page.locator('[role=tabpanel][data-tab="transfer"]')).toBeVisible()],
    ['deposit', (page: Page) => expect(page.getByRole('dialog', { name: 'Deposit Funds' })).toBeVisible()],
  ] as const) {
    test(`?panel=${panel} opens it and leaves the address clean`, async ({ page, kv }) => {
      await logInDemo(page, kv)
      await page.goto(`${kv.room}?panel=${panel}`)
      await check(page)
      expect(new URL(page.url()).searchParams.has('panel')).toBe(false)
    })
  }
})

test('screenshots of the frame in both themes', async ({ page, kv }) => {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv, 'shots')
  // A typical working layout: accounts on the left, watchlist on the right, positions below.
  await page.evaluate(() => {
    localStorage.setItem('kv_layout_left', 'accounts')
    localStorage.setItem('kv_layout_right', 'watchlist')
    localStorage.setItem('kv_layout_orders', 'true')
  })
  await page.reload()
  await waitForAccounts(page)
  await expect(sidePanel(page, 'accounts').locator('.ap-card')).toBeVisible()
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
  await page.screenshot({ path: resolve(ARTIFACTS, 'frame-dark-1440x900.png') })

  // The theme switch of the avatar menu.
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitemcheckbox', { name: 'Dark' }).click()
  await page.keyboard.press('Escape')
  await expect(page.locator('.kv-menu')).toHaveCount(0)
  expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
  await page.mouse.move(0, 0)
  await page.screenshot({ path: resolve(ARTIFACTS, 'frame-light-1440x900.png') })
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.locator('[data-balance]').click()
  await page.screenshot({ path: resolve(ARTIFACTS, 'frame-light-1024x640-balance-menu.png') })
})
