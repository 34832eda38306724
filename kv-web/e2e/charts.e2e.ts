// The chart grid against a real sandbox: cells with moving candles, layouts,
// timeframes, and how the grid looks in both themes.
import type { Page } from '@playwright/test'
import { expect, logInDemo, terminal, test } from './fixtures'

async function openTerminal(page: Page, kv: Parameters<typeof logInDemo>[1]): Promise<void> {
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.goto(kv.room)
  await logInDemo(page, kv)
  await expect(terminal(page)).toBeVisible()
  await expect(page.locator('[data-testid=chart-grid]')).toBeVisible({ timeout: 20_000 })
}

async function chooseLayout(page: Page, code: string): Promise<void> {
  await page.locator('[data-testid=layouts-button]').click()
  await page.locator(`[data-layout="${code}"]`).click()
}

/** The last close in a cell's legend. */
const lastClose = (page: Page, cell: number) => page.locator(`[data-cell="${cell}"] .kit-legend-value`).nth(3).textContent()

test('2×2 grid: every cell shows candles that move, and a timeframe change sticks', async ({ page, kv }) => {
  await openTerminal(page, kv)
  await chooseLayout(page, '2x2')
  const cells = page.locator('.kv-chart-cell')
  await expect(cells).toHaveCount(4)
  for (let i = 0; i < 4; i++) {
    await expect(page.locator(`[data-cell="${i}"] canvas`).first()).toBeVisible({ timeout: 20_000 })
    await expect.poll(() => lastClose(page, i), { timeout: 20_000 }).not.toBe('—')
  }
  const before = await lastClose(page, 0)
  await expect.poll(() => lastClose(page, 0), { timeout: 30_000 }).not.toBe(before)

  // Cell 2 to 30m through the kit's interval menu.
  await page.locator('[data-cell="1"] .kit-header .kit-btn[title="Interval"]').click()
  await page.locator('[data-cell="1"] .kit-popup .kit-menu-item', { hasText: '30m' }).click()
  await expect(page.locator('[data-cell="1"] .kit-legend-title')).toContainText('30m')

  for (const theme of ['dark', 'light'] as const) {
    await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme)
    await page.waitForTimeout(500)
    await page.screenshot({ path: `test-artifacts/charts-2x2-${theme}.png` })
  }
  await page.setViewportSize({ width: 1024, height: 640 })
  await page.waitForTimeout(500)
  await page.screenshot({ path: 'test-artifacts/charts-2x2-light-1024.png' })
})

test('a cell paints its candles when the browser language is no language tag', async ({ page, kv }) => {
  // WebKitGTK under the C.UTF-8 locale reports "C"; formatting a date with it throws.
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'language', { get: () => 'C' }))
  const errors: string[] = []
  page.on('pageerror', (e) => errors.push(e.message))
  await openTerminal(page, kv)
  await expect(page.locator('[data-cell="0"] canvas').first()).toBeVisible({ timeout: 20_000 })
  // The pane's largest canvas: background, grid and candle colours once painted, all transparent before.
  const paneColours = () =>
    page.evaluate(() => {
      const pane = [...document.querySelectorAll<HTMLCanvasElement>('[data-cell="0"] canvas')].sort((a, b) => b.width * b.height - a.width * a.height)[0]
      if (!pane || pane.width === 0 || pane.height === 0) return 0
      const data = pane.getContext('2d')!.getImageData(0, 0, pane.width, pane.height).data
      const seen = new Set<number>()
      for (let i = 0; i < data.length && seen.size < 50; i += 4 * 7) seen.add((data[i]! << 24) | (data[i + 1]! << 16) | (data[i + 2]! << 8) | data[i + 3]!)
      return seen.size
    })
  await expect.poll(paneColours, { timeout: 20_000 }).toBeGreaterThanOrEqual(3)
  expect(errors).toEqual([])
})
