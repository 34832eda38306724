// The support chat end to end: the demo user writes with an attachment, a
// staff member answers from the broker's console in a second page, and the
// answer arrives live in the panel with the read receipt.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { expect, logInDemo, test, terminal } from './fixtures'

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')

function staffLogin(): { email: string; password: string } {
  const json = process.env.KV_E2E_SANDBOX_JSON
  if (!json) throw new Error('global setup did not name the sandbox')
  return JSON.parse(readFileSync(join(dirname(json), 'staff.json'), 'utf8')) as { email: string; password: string }
}

test('a support message with an attachment is answered from the console and the answer arrives live, read', async ({ page, context, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  await terminal(page).locator('.kv-rail--left [data-panel=support]').click()
  const panel = page.getByTestId('support-panel')
  await expect(panel).toBeVisible()
  await expect(panel.getByTestId('support-composer')).toBeVisible()

  const question = `Where is my deposit? ${Date.now().toString(36)}`
  await panel.getByTestId('support-file-input').setInputFiles({ name: 'receipt.png', mimeType: 'image/png', buffer: PNG })
  await expect(panel.getByTestId('support-pending')).toHaveCount(1)
  await panel.getByTestId('support-input').fill(question)
  await panel.getByTestId('support-input').press('Enter')
  const mine = panel.getByTestId('support-message').filter({ hasText: question })
  await expect(mine).toHaveCount(1)
  await expect(mine.locator('[data-testid=support-image] img')).toHaveAttribute('src', /\/storage\/v1\/object\/sign\/support-attachments\//)
  await expect(mine.getByTestId('support-receipt')).toHaveAttribute('data-read', 'false')

  // Staff answer from the console.
  const desk = await context.newPage()
  await desk.setViewportSize({ width: 1440, height: 900 })
  await desk.goto(`${kv.sandbox.backendUrl}/console/support`)
  const staff = staffLogin()
  await desk.locator('#email').fill(staff.email)
  await desk.locator('#password').fill(staff.password)
  await desk.locator('#signin-go').click()
  const row = desk.locator('#queue button').filter({ hasText: kv.sandbox.demoEmail }).filter({ hasText: question })
  await row.click()
  const userMessage = desk.locator('#messages li').filter({ hasText: question })
  await expect(userMessage.locator('img')).toHaveAttribute('alt', 'receipt.png')
  const answer = 'We found your deposit; it will be credited within the hour.'
  await desk.locator('#reply').fill(answer)
  await desk.locator('#send').click()
  await expect(desk.locator('#messages li.staff').filter({ hasText: answer })).toHaveCount(1)
  await desk.screenshot({ path: 'test-artifacts/support-console.png' })

  // Live in the terminal, and the user's message now reads as read by support.
  await page.bringToFront()
  await expect(panel.locator('[data-sender=admin]').filter({ hasText: answer })).toHaveCount(1)
  await expect(mine.getByTestId('support-receipt')).toHaveAttribute('data-read', 'true')
  await expect(terminal(page).locator(".kv-rail--left [data-panel=support] .kv-rail-btn__badge")).toHaveCount(0)
  await page.screenshot({ path: "test-artifacts/support-panel.png" })
})

test('the composer emoji panel: a tab, a search in Spanish, the pick lands at the caret; Escape closes and clears', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  await terminal(page).locator('.kv-rail--left [data-panel=support]').click()
  const panel = page.getByTestId('support-panel')
  const input = panel.getByTestId('support-input')
  await input.fill('Hi  there')
  await input.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(3, 3))

  await panel.getByTestId('support-emoji').click()
  const picker = page.getByTestId('emoji-picker')
  await expect(picker).toBeVisible()
  // Above the input row, as wide as it.
  const [box, pick] = [(await panel.locator('.sc__row').boundingBox())!, (await picker.boundingBox())!]
  expect(Math.round(pick.y + pick.height)).toBe(Math.round(box.y - 5))
  expect(Math.round(pick.width)).toBe(Math.round(box.width))
  await picker.locator('[data-category=trading]').click()
  await expect(picker.getByTestId('emoji-grid').locator('button')).toHaveCount(12)
  await picker.getByRole('searchbox').fill('Cohete')
  await expect(picker.getByTestId('emoji-grid').locator('button')).toHaveText(['🚀'])
  await page.screenshot({ path: 'test-artifacts/support-emoji.png' })
  await picker.getByRole('button', { name: '🚀' }).click()
  await expect(input).toHaveValue('Hi 🚀 there')
  await expect(input).toBeFocused()

  await page.keyboard.press('Escape')
  await expect(picker).toBeHidden()
  await panel.getByTestId('support-emoji').click()
  await expect(picker.getByRole('searchbox')).toHaveValue('')
  await page.mouse.click(5, 5)
  await expect(picker).toBeHidden()
})
