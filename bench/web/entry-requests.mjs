// What the trading room's page actually fetches from its own origin until its
// first chart has drawn bars, in headless Chromium against a throwaway room
// (room.mjs): a user signed in once, then the page opened cold in a new
// browser context that holds only the stored session (no HTTP cache), as a
// returning user starts the terminal. Returns the fetched paths in the order
// they were asked for, and the time to the drawn bars.
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { openRoom, requireBuilt, webDir } from './room.mjs'

const BARS_WAIT_MS = 120_000

export async function fetchedBeforeFirstBars({ entry = 'dozezevud.html', log = () => undefined } = {}) {
  requireBuilt('entry-size')
  const { chromium } = createRequire(join(webDir, 'package.json'))('playwright-core')
  log('entry-size: starting a sandbox and building the room against it…')
  const { origin, dist, close } = await openRoom({ name: 'entry-size', engineEnv: { KV_ENGINE_ALL_MARKETS_OPEN: 'on' }, log })
  let browser = null
  try {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    })
    const storageState = await signedInState(browser, origin, entry)
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, storageState })
    const page = await context.newPage()
    const paths = []
    page.on('request', (r) => {
      const url = new URL(r.url())
      if (url.origin === origin) paths.push(decodeURIComponent(url.pathname))
    })
    await page.addInitScript(() => {
      // The first cell's bars are in once its legend shows a close; the chart library
      // draws them in the next animation frame.
      const w = window
      w.kvEntryBench = { drawnAt: null }
      const check = () => {
        const close = document.querySelector('[data-cell="0"]')?.querySelectorAll('.kit-legend-value')[3]?.textContent
        if (w.kvEntryBench.drawnAt !== null || !close || close === '—') return
        observer.disconnect()
        requestAnimationFrame(() => requestAnimationFrame(() => (w.kvEntryBench.drawnAt = performance.now())))
      }
      const observer = new MutationObserver(check)
      document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, { subtree: true, childList: true, characterData: true }))
    })
    await page.goto(`${origin}/${entry}`)
    const drawnAt = await (await page.waitForFunction(() => window.kvEntryBench.drawnAt, null, { timeout: BARS_WAIT_MS })).jsonValue()
    // Requests the page had started by then (the frame that drew the bars included).
    const started = await page.evaluate((at) => performance.getEntriesByType('resource').filter((r) => r.startTime <= at).map((r) => decodeURIComponent(new URL(r.name).pathname)), drawnAt)
    const before = new Set([`/${entry}`, ...started])
    await context.close()
    return { dist, drawnAtMs: drawnAt, paths: [...new Set(paths)].filter((p) => before.has(p)), close }
  } catch (e) {
    close()
    throw e
  } finally {
    await browser?.close().catch(() => undefined)
  }
}

/** Signs a new user up through the simulated Google provider, answers the profile form, and keeps the session. */
async function signedInState(browser, origin, entry) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.goto(`${origin}/${entry}`)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(`bench-entry-${Date.now().toString(36)}@example.com`)
  await page.getByLabel('Full name').fill('Entry Bench')
  await page.getByRole('button', { name: 'Continue' }).click()
  const profile = page.locator('[data-complete-profile]')
  await profile.waitFor({ timeout: 30_000 })
  if (await profile.locator('.cp__country').isEnabled()) {
    await profile.locator('.cp__country').click()
    await profile.getByRole('option').first().click()
  }
  await profile.locator('input[name=username]').fill(`bench${Date.now().toString(36)}`)
  await profile.locator('.cp__go').click()
  await profile.waitFor({ state: 'detached' })
  // The chart grid's first bars, so that the stored layout is the one a returning user has.
  await page.locator('[data-cell="0"] .kit-legend-value').nth(3).filter({ hasNotText: '—' }).waitFor({ timeout: BARS_WAIT_MS })
  const state = await context.storageState()
  await context.close()
  return state
}
