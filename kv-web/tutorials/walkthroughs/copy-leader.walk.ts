import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { openRoom, rail } from './steps'

walkthrough(
  {
    id: 12,
    slug: 'copy-trading-02-copy-a-leader',
    title: 'Choosing a trader to copy',
    description: "Finding a leader in the copy panel, reading their profile and strategy, and starting to copy with a small allocation.",
    module: 'Copy Trading',
    lesson: 2,
    level: 'Beginner',
    sortOrder: 120,
    signIn: 'demo',
  },
  async (walk) => {
    const { page } = walk
    const panel = page.getByTestId('leaders-panel')
    const dialog = page.getByTestId('start-copy-dialog')
    await openRoom(walk)

    await walk.chapter('The copy trading panel')
    if ((await panel.count()) === 0) await walk.click(rail(page, 'leaders'))
    const rows = panel.getByTestId('trader-row')
    await expect(rows.first()).toBeVisible({ timeout: 20_000 })
    await walk.hold(1500)

    await walk.chapter("A leader's profile")
    // The ranking also lists traders who publish no strategy: open profiles until one offers a copy.
    const profile = page.getByTestId('leader-profile')
    const n = Math.min(await rows.count(), 15)
    let card = null
    for (let i = 0; i < n && !card; i++) {
      await walk.click(rows.nth(i))
      await expect(profile).toBeVisible()
      const first = profile.getByTestId('strategy-card').first()
      if (await first.isVisible({ timeout: 5_000 }).catch(() => false)) card = first
      else await profile.getByRole('button', { name: 'Back' }).click()
    }
    if (!card) throw new Error('no ranked trader offers a strategy to copy')
    await walk.hold(2000)
    await walk.thumbnail()

    await walk.chapter('Start copying with a small allocation')
    await walk.click(card.getByTestId('copy-action'))
    await expect(dialog).toBeVisible()
    const allocation = dialog.locator('input[name=allocation]')
    await expect(allocation).toBeEnabled({ timeout: 15_000 })
    await walk.type(allocation, '5')
    await walk.hold(800)
    await walk.click(dialog.getByTestId('copy-risk-ack'))
    await walk.hold(800)
    await walk.click(dialog.getByTestId('copy-submit'))
    await expect(page.locator('.kv-toast', { hasText: 'Copy started' }).first()).toBeVisible({ timeout: 15_000 })

    await walk.chapter('Your copies')
    await walk.click(panel.getByTestId('leaders-tab-copying'))
    await expect(panel.getByTestId('copy-card').first()).toBeVisible({ timeout: 15_000 })
    await walk.hold(2500)
  },
)
