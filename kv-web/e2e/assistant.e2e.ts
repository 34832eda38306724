// The trading assistant against a real sandbox: a question answered by the
// local broker's agent from the engine's market, a recommendation card, and
// its acceptance into the order ticket with the confirmation open.
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, signUpWithGoogle, test, text, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

async function logInFresh(page: Page, kv: Kv): Promise<void> {
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  await signUpWithGoogle(page, kv, 'assistant', 'Assistant Test')
}

const panel = (page: Page) => page.getByTestId('assistant-panel')
const answers = (page: Page) => panel(page).getByTestId('ai-answer')

async function ask(page: Page, question: string): Promise<string> {
  const before = await answers(page).count()
  await panel(page).getByTestId('ai-input').fill(question)
  await panel(page).getByTestId('ai-input').press('Enter')
  await expect(panel(page).getByTestId('ai-user-message').last()).toHaveText(new RegExp(question.replace('?', '\\?')))
  await expect(answers(page)).toHaveCount(before + 1, { timeout: 30_000 })
  return (await answers(page).last().locator('.ai-msg__text').textContent()) ?? ''
}

async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.waitForTimeout(300)
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('asking "should I buy gold?" gives a recommendation that fills the ticket and opens its confirmation', async ({ page, kv }) => {
  test.setTimeout(120_000)
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv)
  await page.locator('nav .kv-rail-btn[data-panel="agent-ia"]').click()
  await expect(panel(page)).toBeVisible()
  await expect(panel(page)).toContainText(text('en', 'tr.x.korvaiEmptyTitle'))
  await shoot(page, 'assistant-empty-dark-1440x900.png')

  let answer = await ask(page, 'Should I buy gold?')
  let card = answers(page).last().getByTestId('ai-recommendation')
  if ((await card.count()) === 0) {
    // Gold trades on weekdays only; the agent says so and suggests nothing.
    expect(answer).toContain('The XAUUSD market is closed')
    answer = await ask(page, 'Should I buy bitcoin?')
    card = answers(page).last().getByTestId('ai-recommendation')
  }
  await expect(card).toHaveCount(1)
  await expect(card.locator('.ai-card__side')).toHaveText(/^(BUY|SELL)$/)
  await expect(card.locator('.ai-card__symbol')).toHaveText(/^(XAUUSD|BTCUSD)$/)
  await expect(card).toContainText(/\d+% conf\./)
  await expect(card).toContainText(/SL \d/)
  await expect(card).toContainText(/TP \d/)
  expect(answer).toMatch(/signals agree/)
  const symbol = (await card.locator('.ai-card__symbol').textContent())!.trim()
  const side = (await card.locator('.ai-card__side').textContent())!.trim() === 'BUY' ? 'buy' : 'sell'
  const sl = (await card.locator('.ai-card__levels').textContent())!.match(/SL ([\d.]+)/)![1]!
  const tp = (await card.locator('.ai-card__levels').textContent())!.match(/TP ([\d.]+)/)![1]!
  await shoot(page, 'assistant-card-dark-1440x900.png')

  await card.getByTestId('ai-accept').click()
  await expect(card.getByTestId('ai-card-status')).toHaveText('Accepted: check the ticket')
  await expect(page.getByTestId('ticket')).toBeVisible()
  const confirm = page.getByTestId('confirm-order')
  await expect(confirm).toBeVisible()
  await expect(confirm).toContainText(side === 'buy' ? 'BUY' : 'SELL')
  await expect(confirm).toContainText(symbol)
  await expect(confirm).toContainText(sl)
  await expect(confirm).toContainText(tp)
  await shoot(page, 'assistant-accepted-dark-1440x900.png')

  // The ticket's levels pass the engine's own checks: the order goes through.
  await page.getByTestId('confirm-order-go').click()
  await expect(page.locator('.kv-toast', { hasText: text('en', 'tr.order.marketPlaced') }).first()).toBeVisible({ timeout: 20_000 })

  await page.evaluate(() => document.documentElement.classList.toggle('dark', false))
  await shoot(page, 'assistant-light-1440x900.png')
  await page.setViewportSize({ width: 1024, height: 640 })
  await shoot(page, 'assistant-light-1024x640.png')
})

test('the history keeps chats of the page; an unknown instrument is refused honestly', async ({ page, kv }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInFresh(page, kv)
  await page.locator('nav .kv-rail-btn[data-panel="agent-ia"]').click()
  const answer = await ask(page, '¿Debo comprar XYZ?')
  expect(answer).toContain('No conozco el instrumento «XYZ»')
  await panel(page).getByTestId('ai-new-chat').click()
  await expect(panel(page)).toContainText(text('en', 'tr.x.korvaiEmptyTitle'))
  await panel(page).getByTestId('ai-history').click()
  const list = panel(page).getByTestId('ai-history-list')
  await expect(list).toContainText('¿Debo comprar XYZ?')
  await list.getByRole('button', { name: '¿Debo comprar XYZ?' }).click()
  await expect(panel(page).getByTestId('ai-user-message')).toHaveText(/¿Debo comprar XYZ\?/)
  await shoot(page, 'assistant-history-dark-1440x900.png')
})
