import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { openBottom, openLeft, rail } from './steps'

walkthrough(
  {
    id: 1,
    slug: 'getting-started-01-platform-tour',
    title: 'How to use the platform?',
    description: 'Log in, then a tour of the terminal: the watchlist, the charts, the order ticket and your positions.',
    module: 'Getting Started',
    lesson: 1,
    level: 'Amateur',
    sortOrder: 10,
  },
  async (walk) => {
    const { page } = walk
    const form = page.locator('form.acc-form')
    await page.goto(walk.room)
    await expect(form.locator('input[name=password]')).toBeVisible({ timeout: 30_000 })
    await walk.chapter('Log in')
    await walk.type(form.locator('input[name=email]'), walk.sandbox.demoEmail)
    await walk.type(form.locator('input[name=password]'), walk.sandbox.demoPassword)
    await walk.click(form.locator('button[type=submit]'))
    await expect(page.locator('[data-testid=chart-grid]')).toBeVisible({ timeout: 30_000 })
    await walk.hold(1500)

    await walk.chapter('The watchlist')
    if ((await page.locator('section.kv-side[data-panel="watchlist"]').count()) === 0) await walk.click(rail(page, 'watchlist'))
    await walk.hold(2000)

    await walk.chapter('Charts')
    await walk.click(page.locator('[data-cell="0"]').first())
    await walk.hold(2000)
    await walk.thumbnail()

    await walk.chapter('The order ticket')
    await openLeft(walk, 'tradingForm')
    await walk.hold(2000)

    await walk.chapter('Positions and history')
    await openBottom(walk, 'positions')
    await walk.hold(1500)
    await openBottom(walk, 'history')
    await walk.hold(1500)
  },
)
