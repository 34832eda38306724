// The session gate and the access panel against a real sandbox.
import { accessForm, errorLine, expect, fillLogIn, lastMailId, logInDemo, openMail, openNewestMail, terminal, test, text, uniqueEmail } from './fixtures'

test.describe.serial('sign-up', () => {
  const email = uniqueEmail('signup')
  const password = 'Korvane-e2e-9!'

  test('a new account is asked to confirm its e-mail', async ({ page, kv }) => {
    await page.goto(kv.room)
    const form = accessForm(page)
    await form.getByRole('tab', { name: 'Signup' }).click()
    await form.locator('input[name=email]').fill(`  ${email} `)
    await form.locator('input[name=password]').fill(password)
    await form.locator('select[name=country]').selectOption('pe')

    // The legal links open their PDF in a new window and leave the check box alone.
    const popup = page.waitForEvent('popup')
    await form.getByRole('link', { name: 'Privacy Policy' }).click()
    expect(new URL((await popup).url()).pathname).toBe('/legal/privacy-policy.pdf')
    await expect(form.locator('input[name=terms]')).not.toBeChecked()

    await form.locator('input[name=terms]').check()
    await form.locator('button[type=submit]').click()

    const sent = page.locator('[data-screen=alta]')
    await expect(sent).toContainText('Check your email')
    await expect(sent.locator('strong')).toHaveText(email)
    await expect(terminal(page)).toHaveCount(0)
  })

  test('the link of the confirmation e-mail activates the account', async ({ page, kv }) => {
    // Before the link is followed the account cannot log in.
    await page.goto(kv.room)
    await fillLogIn(page, email, password)
    await expect(errorLine(page)).toBeVisible()
    await expect(terminal(page)).toHaveCount(0)

    const { links } = await openNewestMail(page, kv, email)
    const confirm = links.find((l) => /verify|confirm|token/i.test(l))
    expect(confirm, `confirmation link among ${links.join(', ')}`).toBeTruthy()
    const answer = await page.goto(confirm!)
    expect(answer?.ok(), `confirmation page ${page.url()}`).toBe(true)

    await page.goto(kv.room)
    await fillLogIn(page, email, password)
    await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
  })
})

test('the legal documents are served as PDF files', async ({ request, kv }) => {
  for (const name of ['privacy-policy', 'terms-and-conditions', 'risk-disclosure', 'order-execution-policy', 'conflicts-of-interest-policy']) {
    const answer = await request.get(`${kv.baseUrl}/legal/${name}.pdf`)
    expect(answer.ok()).toBe(true)
    const body = await answer.body()
    expect(body.subarray(0, 5).toString('latin1'), name).toBe('%PDF-')
    expect(body.subarray(-6).toString('latin1'), name).toContain('%%EOF')
  }
  expect((await request.get(`${kv.baseUrl}/legal/data-deletion.html`)).ok()).toBe(true)
})

test('log-in replaces the panel by the terminal without reloading the page', async ({ page, kv }) => {
  await page.goto(kv.room)
  await expect(accessForm(page)).toBeVisible()
  await page.evaluate(() => ((window as unknown as { kvSamePage: boolean }).kvSamePage = true))
  await fillLogIn(page, kv.sandbox.demoEmail, kv.sandbox.demoPassword)
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(kv.sandbox.demoEmail)
  await expect(accessForm(page)).toHaveCount(0)
  expect(await page.evaluate(() => (window as unknown as { kvSamePage?: boolean }).kvSamePage)).toBe(true)
})

test('a stored session opens the terminal without the form ever being visible', async ({ page, context, kv }) => {
  await logInDemo(page, kv)
  const again = await context.newPage()
  // Record every moment at which the form is in the page while the page is shown.
  await again.addInitScript(() => {
    const w = window as unknown as { kvFormSeen: boolean }
    w.kvFormSeen = false
    const check = () => {
      const shown = !document.documentElement.classList.contains('preauth')
      if (shown && document.querySelector('form.acc-form')) w.kvFormSeen = true
    }
    new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true })
  })
  await again.goto(kv.room)
  await expect(terminal(again).locator('.kv-account-email')).toHaveText(kv.sandbox.demoEmail)
  expect(await again.evaluate(() => (window as unknown as { kvFormSeen: boolean }).kvFormSeen)).toBe(false)
})

test('log-out returns to the panel and forgets the active sub-account', async ({ page, kv }) => {
  await logInDemo(page, kv)
  await page.evaluate(() => sessionStorage.setItem('activeSubAccountId', 'sub-under-test'))
  await page.locator('.kv-account-btn').click()
  await page.getByRole('menuitem', { name: 'Sign out' }).click()
  await expect(accessForm(page)).toBeVisible()
  expect(await page.evaluate(() => sessionStorage.getItem('activeSubAccountId'))).toBeNull()
  await page.reload()
  await expect(accessForm(page)).toBeVisible()
  await expect(terminal(page)).toHaveCount(0)
})

test('a wrong password is reported in words the user understands', async ({ page, kv }) => {
  await page.goto(kv.room)
  await fillLogIn(page, kv.sandbox.demoEmail, `${kv.sandbox.demoPassword}-wrong`)
  await expect(errorLine(page)).toHaveText('Incorrect email or password.')
  await expect(accessForm(page).locator('input[name=email]')).toHaveValue(kv.sandbox.demoEmail)
  await expect(accessForm(page).locator('button[type=submit]')).toBeEnabled()
})

test('recover mode sends the reset e-mail', async ({ page, kv }) => {
  const before = await lastMailId(page, kv, kv.sandbox.demoEmail)
  await page.goto(kv.room)
  await accessForm(page).getByRole('button', { name: 'Forgot password?' }).click()
  await expect(accessForm(page).locator('input[name=password]')).toHaveCount(0)
  await accessForm(page).locator('input[name=email]').fill(kv.sandbox.demoEmail)
  await accessForm(page).getByRole('button', { name: 'Send link' }).click()
  const sent = page.locator('[data-screen=recuperacion]')
  await expect(sent.locator('strong')).toHaveText(kv.sandbox.demoEmail)
  await openMail(page, kv, kv.sandbox.demoEmail, 'recovery', { after: before })
})

test('a stored language "fr" starts the panel in French', async ({ page, kv }) => {
  await page.addInitScript(() => localStorage.setItem('kv_lang', 'fr'))
  await page.goto(kv.room)
  await expect(page.locator('html')).toHaveAttribute('lang', 'fr')
  await expect(page.locator('html')).toHaveAttribute('dir', 'ltr')
  await expect(accessForm(page).getByRole('tab').first()).toHaveText(text('fr', 'auth.loginBtn'))
  await expect(accessForm(page).locator('input[name=email]')).toHaveAttribute('placeholder', text('fr', 'auth.emailPlaceholder'))
})

test.describe('theme', () => {
  for (const [stored, dark] of [
    [null, true],
    ['false', false],
    ['0', true],
  ] as const) {
    test(`kv_dark_mode ${JSON.stringify(stored)} starts ${dark ? 'dark' : 'light'}`, async ({ page, kv }) => {
      if (stored !== null) await page.addInitScript((v) => localStorage.setItem('kv_dark_mode', v), stored)
      await page.goto(kv.room)
      await expect(accessForm(page)).toBeVisible()
      expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(dark)
      const luminance = await page.locator('.acc-card').evaluate((el) => {
        const [r, g, b] = getComputedStyle(el).backgroundColor.match(/\d+/g)!.map(Number)
        return (0.2126 * r! + 0.7152 * g! + 0.0722 * b!) / 255
      })
      expect(luminance < 0.3).toBe(dark)
    })
  }
})

test('the Google button goes through the provider and comes back logged in', async ({ page, kv }) => {
  await page.goto(kv.room)
  const authorize = page.waitForRequest((r) => r.url().includes('/auth/v1/authorize'))
  await accessForm(page).getByRole('button', { name: 'Continue with Google' }).click()
  const url = new URL((await authorize).url())
  expect(url.searchParams.get('provider')).toBe('google')
  expect(url.searchParams.get('redirect_to')).toBe(`${kv.baseUrl}/en`)

  // The sandbox's simulated provider asks which account to continue with.
  const email = uniqueEmail('google')
  await page.getByLabel('E-mail').fill(email)
  await page.getByLabel('Full name').fill('Ana Test')
  await page.getByRole('button', { name: 'Continue' }).click()
  // Back on the website, which hands the session to the trading room.
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
  expect(new URL(page.url()).pathname).toBe('/dozezevud.html')
})

test('a refused social log-in comes back to the panel with the reason', async ({ page, kv }) => {
  await page.goto(kv.room)
  await accessForm(page).getByRole('button', { name: 'Continue with Facebook' }).click()
  await page.getByRole('button', { name: 'Cancel' }).click()
  await expect(errorLine(page)).toHaveText('The user denied the sign-in')
  expect(new URL(page.url()).hash).toBe('')
  await expect(terminal(page)).toHaveCount(0)
})
