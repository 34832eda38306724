// Money against a real sandbox: transfers between the master account and a
// sub-account, a withdrawal left pending, the demo refill and its rate limit,
// a crypto deposit paid on the provider's own page, the avatar and an
// identity document reviewed by the broker. The demo user keeps the money it
// starts with (what a scenario moves out it moves back; deposits and
// withdrawals are small); pictures and documents go to users of their own.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, logInDemo, terminal, test, uniqueEmail, type Kv } from './fixtures'
import { sandboxSql } from './support/backend'

// A 1×1 PNG: enough for the storage and for the header's <img>.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

const funds = (page: Page) => page.locator('[data-funds]')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()
const headerBalance = (page: Page) => terminal(page).locator('[data-balance] .hb__amount')

function money(text: string | null): number {
  return Number((text ?? '').replace(/[^0-9.-]/g, ''))
}

async function waitForAccounts(page: Page): Promise<void> {
  await expect(page.locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  await expect(headerBalance(page)).toHaveText(/^\$\d/)
}

/** The master balance as the balance menu shows it. */
async function masterBalance(page: Page): Promise<number> {
  await page.locator('[data-balance]').click()
  const row = page.locator('.bm [data-row=master] .bm__amount')
  await expect(row).toHaveText(/\d/)
  const value = money(await row.textContent())
  await page.keyboard.press('Escape')
  return value
}

async function openAccountTab(page: Page, tab: 'account' | 'pending-tx' | 'transfer'): Promise<void> {
  if (!(await page.locator('.kv-acct').count())) {
    await page.locator('.kv-account-btn').click()
    await page.getByRole('menuitem').first().click()
  }
  await page.locator(`.kv-acct__tab[data-tab="${tab}"]`).click()
}

/** A new user through the simulated social sign-in; the completion dialog asks for a username first. */
async function logInFresh(page: Page, kv: Kv, tag: string): Promise<string> {
  const email = uniqueEmail(tag)
  await page.goto(kv.room)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(email)
  await page.getByLabel('Full name').fill('Money Test')
  await page.getByRole('button', { name: 'Continue' }).click()
  const dialog = page.locator('[data-complete-profile]')
  await expect(dialog).toBeVisible({ timeout: 30_000 })
  await expect(dialog.locator('input[name=first_name]')).toHaveValue('Money')
  await dialog.locator('.cp__country').click()
  // The search takes a name or a code.
  await dialog.getByPlaceholder('Search country').fill('mx')
  await dialog.getByRole('option', { name: 'México' }).click()
  // Typed with capitals and a dot; the field keeps the sanitised handle.
  await dialog.locator('input[name=username]').fill(`Money.${Date.now().toString(36)}`)
  await expect(dialog.locator('input[name=username]')).toHaveValue(/^money[a-z0-9]+$/)
  await expect(dialog.getByRole('button', { name: 'Continue' })).toBeEnabled()
  await dialog.getByRole('button', { name: 'Continue' }).click()
  await expect(dialog).toBeHidden()
  await waitForAccounts(page)
  return email
}

/** The broker's staff account (the sandbox draws its password on first start). */
function staffLogin(): { email: string; password: string } {
  const json = process.env.KV_E2E_SANDBOX_JSON
  if (!json) throw new Error('global setup did not name the sandbox')
  return JSON.parse(readFileSync(join(dirname(json), 'staff.json'), 'utf8')) as { email: string; password: string }
}

test('a transfer from the master account to the active sub-account and back moves both balances', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  const sub = money(await headerBalance(page).textContent())
  const master = await masterBalance(page)

  await page.locator('[data-balance]').click()
  await page.locator('.bm [data-row=master] button[aria-label="Transfer"]').click()
  await expect(funds(page)).toBeVisible()
  const active = (await page.locator('[data-balance] [data-login]').textContent())!.slice(1)
  const target = await funds(page).locator('select[name=to] option', { hasText: active }).getAttribute('value')
  await funds(page).locator('select[name=to]').selectOption(target!)
  await funds(page).locator('input[name=amount]').fill('125.5')
  await funds(page).locator('[data-submit]').click()
  await expect(toast(page, 'Internal transfer completed')).toBeVisible()
  await expect(funds(page)).toBeHidden()
  await expect.poll(async () => money(await headerBalance(page).textContent())).toBeCloseTo(sub + 125.5, 2)
  expect(await masterBalance(page)).toBeCloseTo(master - 125.5, 2)

  // Back again from the header's balance menu row of the active sub-account.
  await page.locator('[data-balance]').click()
  await page.locator('.bm .bm-row.is-active button[aria-label="Transfer"]').click()
  await expect(funds(page).locator('select[name=from]')).toHaveValue(target!)
  await funds(page).locator('select[name=to]').selectOption({ index: 0 })
  await funds(page).locator('input[name=amount]').fill('125.5')
  await funds(page).locator('[data-submit]').click()
  await expect(funds(page)).toBeHidden()
  await expect.poll(async () => money(await headerBalance(page).textContent())).toBeCloseTo(sub, 2)
  expect(await masterBalance(page)).toBeCloseTo(master, 2)
})

test('a transfer larger than the source balance is refused before it is sent', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  await page.goto(`${kv.room}?panel=transfer`)
  await expect(funds(page)).toBeVisible()
  await funds(page).locator('input[name=amount]').fill('999999999')
  await expect(funds(page).getByRole('alert')).toContainText('Insufficient funds in sender account')
  await expect(funds(page).locator('[data-submit]')).toBeDisabled()
  await page.keyboard.press('Escape')
  await expect(funds(page)).toBeHidden()
})

test('a withdrawal is listed as pending', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  await page.goto(`${kv.room}?panel=withdrawal`)
  await expect(funds(page)).toBeVisible()
  await funds(page).locator('input[name=amount]').fill('1,5')
  await funds(page).locator('[data-submit]').click()
  await expect(funds(page).getByRole('alert')).toHaveText('Withdrawal amount must be greater than 0.')
  await funds(page).locator('input[name=amount]').fill('1.25')
  await funds(page).locator('[data-submit]').click()
  await expect(toast(page, 'Withdrawal completed')).toBeVisible()

  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: 'Pending Withdrawals' }).click()
  const row = page.locator('[data-pending] tr[data-type=Withdrawal]', { hasText: '1.25' }).first()
  await expect(row).toBeVisible()
  await expect(row).toContainText('Pending')
})

test('a demo refill restores the initial balance, and a second one is rate-limited', async ({ page, kv }) => {
  await logInFresh(page, kv, 'money-refill')
  await page.locator('[data-balance]').click()
  const refill = page.locator('.bm').getByRole('button', { name: /Refill to \$10,000\.00/ }).first()
  await refill.click()
  await expect(toast(page, 'Demo account reset')).toBeVisible()
  await expect(headerBalance(page)).toHaveText('$10,000.00')
  if (!(await page.locator('.bm').count())) await page.locator('[data-balance]').click()
  await page.locator('.bm').getByRole('button', { name: /Refill to/ }).first().click()
  await expect(toast(page, 'Refill limit reached')).toBeVisible()
  await expect(toast(page, 'Refill limit reached')).toContainText(/Try again (in \d+ min|later)/)
})

/** The demo user's crypto deposits in the ledger and the master wallet's balance, as the database holds them. */
function cryptoDeposits(kv: Kv): { count: number; balance: number } {
  const [count, balance] = sandboxSql(`select (select count(*) from account_ledger l where l.master_account_id = m.id
      and l.type = 'deposit' and l.comment like 'Crypto deposit%'), m.balance::float8
    from master_accounts m join auth.users u on u.id = m.user_id where u.email = :'v1'`, kv.sandbox.demoEmail).split('|').map(Number)
  return { count: count!, balance: balance! }
}

test('a crypto deposit paid on the provider page is credited once and listed', async ({ page, kv, context }) => {
  await logInDemo(page, kv)
  await waitForAccounts(page)
  const before = await masterBalance(page)
  const depositsBefore = cryptoDeposits(kv)

  await page.locator('[data-balance]').click()
  await page.locator('.bm [data-row=master] button[aria-label="Deposit"]').click()
  await funds(page).locator('input[name=amount]').fill('25')
  await funds(page).locator('[data-submit]').click()
  const checkout = page.locator('[data-checkout]')
  await expect(checkout.locator('select[name=asset]')).not.toHaveValue('')
  await checkout.locator('[data-generate]').click()
  await expect(checkout.locator('[data-address]')).not.toHaveText('—')
  await expect(checkout.locator('[data-qr] svg')).toBeVisible()
  await expect(checkout.locator('[data-status]')).toHaveText('Waiting for payment')
  const address = (await checkout.locator('[data-address]').textContent())!.trim()

  // Minimised, the deposit shows as pending on the master account; polling goes on.
  await checkout.locator('[data-minimize]').click()
  await expect(checkout).toBeHidden()
  await expect(page.locator('nav .kv-rail-btn[data-panel="accounts"] .kv-rail-btn__badge')).toHaveText('1')

  const provider = await context.newPage()
  await provider.goto(`${kv.sandbox.engineUrl.replace(/\/+$/, '')}/provider/atlos`)
  // The provider lists every open checkout; this one is known by its address.
  await provider.locator('tr[data-payment]', { hasText: address }).getByRole('button', { name: /^Pay 25\.00 USD$/ }).click()
  await expect(provider.locator('tr[data-payment]', { hasText: address })).toBeVisible()

  await expect(toast(page, 'Crypto deposit confirmed')).toBeVisible({ timeout: 30_000 })
  await expect.poll(() => masterBalance(page), { timeout: 15_000 }).toBeCloseTo(before + 25, 2)
  // A later reconcile (the pending tab's button runs one before listing) finds
  // nothing more to credit: one deposit in the ledger, the wallet credited once.
  const reconciled = page.waitForResponse((r) => r.url().endsWith('/payments/atlos/reconcile-now') && r.request().method() === 'POST')
  await openAccountTab(page, 'pending-tx')
  const reconcile = await reconciled
  expect(reconcile.status()).toBe(200)
  expect(((await reconcile.json()) as { reapplied?: number }).reapplied).toBe(0)
  const depositsAfter = cryptoDeposits(kv)
  expect(depositsAfter.count).toBe(depositsBefore.count + 1)
  expect(depositsAfter.balance).toBeCloseTo(depositsBefore.balance + 25, 2)

  await openAccountTab(page, 'transfer')
  await expect(page.locator('[data-ledger] tr[data-type=Deposit]', { hasText: '+25.00 USD' }).first()).toBeVisible()
})

test('an uploaded avatar shows on the profile card and in the header', async ({ page, kv }) => {
  // A user of its own: the demo user's picture stays as others expect it.
  await logInFresh(page, kv, 'money-avatar')
  await openAccountTab(page, 'account')
  await page.locator('[data-card=profile] input[name=avatar]').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG })
  await expect(page.locator('[data-card=profile] [data-avatar]')).toHaveAttribute('src', /\/avatar_\d+\.png$/)
  await expect(page.locator('.kv-account-btn img')).toHaveAttribute('src', /\/avatar_\d+\.png$/)
})

test('identity documents show pending after upload and approved after the broker\'s review', async ({ page, kv, context }) => {
  const email = await logInFresh(page, kv, 'money-kyc')
  await expect(page.locator('.kv-avatar__kyc')).toHaveClass(/is-no/)
  await openAccountTab(page, 'account')
  const kyc = page.locator('[data-card=kyc]')
  await expect(kyc.locator('[data-kyc-status]')).toHaveText('Pending')
  for (const type of ['id_front', 'utility_bill']) {
    const row = kyc.locator(`[data-doc=${type}]`)
    await row.locator('input[type=file]').setInputFiles({ name: `${type}.png`, mimeType: 'image/png', buffer: PNG })
    await expect(row.locator('[data-doc-status]')).toHaveText('Pending')
  }

  const desk = await context.newPage()
  await desk.goto(`${kv.sandbox.backendUrl}/console/identity`)
  const staff = staffLogin()
  await desk.locator('#email').fill(staff.email)
  await desk.locator('#password').fill(staff.password)
  await desk.locator('#signin-go').click()
  for (const label of ['ID (front)', 'Proof of address']) {
    const row = desk.locator('#rows tr').filter({ hasText: email }).filter({ hasText: label })
    await row.getByRole('button', { name: 'Approve' }).click()
    // A decided document leaves the review queue.
    await expect(row).toHaveCount(0)
  }

  // The documents are read again when the tab opens; the overall status comes with the account, at start.
  await page.reload()
  await waitForAccounts(page)
  await expect(page.locator('.kv-avatar__kyc')).toHaveClass(/is-ok/)
  await openAccountTab(page, 'account')
  await expect(kyc.locator('[data-kyc-status]')).toHaveText('Approved')
  await expect(kyc.locator('[data-doc=id_front] [data-doc-status]')).toHaveText('Approved')
})
