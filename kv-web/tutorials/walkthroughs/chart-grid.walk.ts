import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { openRoom } from './steps'

walkthrough(
  {
    id: 4,
    slug: 'getting-started-04-chart-grid',
    title: 'Customising your workspace',
    description: 'The chart grid: several charts side by side, a layout to fit your screen and a timeframe per chart.',
    module: 'Getting Started',
    lesson: 4,
    level: 'Advanced',
    sortOrder: 40,
    signIn: 'fresh',
  },
  async (walk) => {
    const { page } = walk
    await openRoom(walk)
    await walk.chapter('Choose a layout')
    await walk.click(page.locator('[data-testid=layouts-button]'))
    await walk.hold(800)
    await walk.click(page.locator('[data-layout="2x2"]'))
    await expect(page.locator('.kv-chart-cell')).toHaveCount(4)
    await walk.hold(2000)
    await walk.thumbnail()
    await walk.chapter('A timeframe per chart')
    await walk.click(page.locator('[data-cell="1"] .kit-header .kit-btn[title="Interval"]'))
    await walk.click(page.locator('[data-cell="1"] .kit-popup .kit-menu-item', { hasText: '30m' }))
    await expect(page.locator('[data-cell="1"] .kit-legend-title')).toContainText('30m')
    await walk.hold(1500)
    await walk.chapter('Back to one chart')
    await walk.click(page.locator('[data-testid=layouts-button]'))
    await walk.click(page.locator('[data-layout="1x1"]'))
    await walk.hold(1500)
  },
)
