// A forgotten password, from the panel to a log-in with the new one: the
// reset link lands on the website, which asks for the new password.
import { accessForm, completeProfile, errorLine, expect, fillLogIn, lastMailId, openMail, terminal, test, uniqueEmail } from './fixtures'

test('a reset link lets the user choose a new password and log in with it', async ({ page, kv }) => {
  const email = uniqueEmail('reset')
  const first = 'First-pass-8!'
  const second = 'Second-pass-9!'

  // An account of its own, so the demo user's password stays as it is.
  await page.goto(kv.room)
  await accessForm(page).getByRole('tab', { name: 'Signup' }).click()
  await accessForm(page).locator('input[name=email]').fill(email)
  await accessForm(page).locator('input[name=password]').fill(first)
  await accessForm(page).locator('select[name=country]').selectOption('cl')
  await accessForm(page).locator('input[name=terms]').check()
  await accessForm(page).locator('button[type=submit]').click()
  await expect(page.locator('[data-screen=alta]')).toBeVisible()
  const confirmation = await openMail(page, kv, email, 'signup')
  await page.goto(confirmation.link.href)

  const before = await lastMailId(page, kv, email)
  await page.goto(kv.room)
  await accessForm(page).getByRole('button', { name: 'Forgot password?' }).click()
  await accessForm(page).locator('input[name=email]').fill(email)
  await accessForm(page).getByRole('button', { name: 'Send link' }).click()
  await expect(page.locator('[data-screen=recuperacion]')).toBeVisible()

  // The recovery e-mail itself, sent after the request: not the confirmation
  // still in the mailbox, nor any other mail with a link.
  const reset = await openMail(page, kv, email, 'recovery', { after: before, backTo: kv.baseUrl })
  await page.goto(reset.link.href)
  const dialog = page.getByRole('dialog')
  await expect(dialog.getByRole('heading', { name: 'Choose a new password' })).toBeVisible()
  await dialog.getByLabel('New password').fill(second)
  await dialog.getByLabel('Repeat it').fill(second)
  await dialog.getByRole('button', { name: 'Save the new password' }).click()
  await expect(dialog.getByRole('heading', { name: 'Password changed' })).toBeVisible()

  // The website and the trading room share the session: the room opens logged in.
  await dialog.getByRole('link', { name: 'Open the trading room' }).click()
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
  await completeProfile(page)
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: 'Sign out' }).click()

  await fillLogIn(page, email, first)
  await expect(errorLine(page)).toHaveText('Incorrect email or password.')
  await fillLogIn(page, email, second)
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
})
