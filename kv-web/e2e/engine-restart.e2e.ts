// The engine dies under a connected terminal (SIGKILL: no goodbye on the
// stream, no answer to a request in flight) and the sandbox's launcher starts
// it again. The page must show the outage while it lasts, come back on its own
// and show what the database holds: the open position with a live price, and
// the order that was on its way either as a row or as a toast that says so.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import type { Page, Route } from '@playwright/test'
import { expect, signUpWithGoogle, terminal, test, text, type Kv } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

const rail = (page: Page, id: string) => page.locator(`nav .kv-rail-btn[data-panel="${id}"]`)
const feed = (page: Page) => terminal(page).locator('.iq-ws')
const rows = (page: Page) => page.getByTestId('position-row')
const toast = (page: Page, title: string) => page.locator('.kv-toast', { hasText: title }).first()

/** Whether /proc/<pid> is a kv-engine listening on `port` (its environment names the port). */
function isOurEngine(pid: number, port: string): boolean {
  try {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
    const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
    return cmdline.includes('kv-engine') && environ.includes(`KV_ENGINE_PORT=${port}`)
  } catch {
    return false
  }
}

/**
 * The throwaway sandbox's engine: the pid its launcher recorded, checked
 * against the port, else the kv-engine process started for that port. Other
 * sandboxes on the machine (other ports) are never touched.
 */
function enginePid(kv: Kv): number | null {
  const port = new URL(kv.sandbox.engineUrl).port
  const json = process.env.KV_E2E_SANDBOX_JSON
  const recorded = json ? resolve(dirname(json), 'run', 'engine.pid') : null
  if (recorded && existsSync(recorded)) {
    const pid = Number(readFileSync(recorded, 'utf8').trim())
    if (pid > 0 && isOurEngine(pid, port)) return pid
  }
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry)
    if (pid > 0 && isOurEngine(pid, port)) return pid
  }
  return null
}

async function engineAnswers(kv: Kv): Promise<boolean> {
  try {
    return (await fetch(`${kv.sandbox.engineUrl}/health`, { signal: AbortSignal.timeout(1000) })).ok
  } catch {
    return false
  }
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

async function buyEurusd(page: Page): Promise<void> {
  await page.getByTestId('ticket-buy').click()
  await expect(page.getByTestId('confirm-order')).toBeVisible()
  await page.getByTestId('confirm-order-go').click()
}

test('after the engine is killed and restarted by the launcher, the terminal reconnects and shows the truth', async ({ page, kv }) => {
  test.setTimeout(150_000)
  page.on('pageerror', (e) => console.log('[pageerror]', e.message))
  await page.setViewportSize({ width: 1440, height: 900 })
  await signUpWithGoogle(page, kv, 'engine-restart', 'Restart Test')
  if ((await page.locator('section.kv-side[data-panel="tradingForm"]').count()) === 0) await rail(page, 'tradingForm').click()
  await page.getByTestId('ticket-symbol').click()
  await page.getByTestId('ticket').locator('.tk-pop__search').fill('EURUSD')
  await page.getByTestId('ticket').getByRole('button', { name: 'EURUSD', exact: true }).first().click()
  await expect(page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 20_000 })
  if ((await page.getByTestId('positions-tab').count()) === 0) await rail(page, 'positions').click()

  // A position before the outage.
  await buyEurusd(page)
  await expect(rows(page)).toHaveCount(1, { timeout: 15_000 })
  await expect(feed(page)).toHaveAttribute('data-status', 'connected')

  // A second order is held on its way out; the engine dies while it is held,
  // so the request meets a dead engine, as a click during the outage would.
  let held: Route | null = null
  let release!: () => void
  const released = new Promise<void>((done) => (release = done))
  await page.route(`${kv.sandbox.engineUrl}/orders`, async (route) => {
    if (route.request().method() !== 'POST' || held) return route.continue()
    held = route
    await released
    await route.continue().catch(() => undefined)
  })
  await buyEurusd(page)
  await expect.poll(() => held !== null).toBe(true)

  const pid = enginePid(kv)
  expect(pid, 'the sandbox engine process').not.toBeNull()
  process.kill(pid!, 'SIGKILL')
  await expect(feed(page)).not.toHaveAttribute('data-status', 'connected', { timeout: 10_000 })
  await shot(page, 'engine-restart-outage.png')
  release()
  // The held order ends as a second row or as a refusal toast; watched from
  // now on, since a toast closes by itself while the engine is still coming back.
  const refused = toast(page, text('en', 'tr.order.marketRejected'))
  const outcome = Promise.any([
    expect(rows(page)).toHaveCount(2, { timeout: 90_000 }).then(() => 'filled'),
    refused.waitFor({ state: 'visible', timeout: 90_000 }).then(() => 'refused'),
  ])

  // The launcher brings the engine back (with its back-off); the terminal
  // reconnects on its own ladder and re-reads everything.
  await expect.poll(() => engineAnswers(kv), { timeout: 60_000, intervals: [500] }).toBe(true)
  expect(enginePid(kv), 'a new engine process').not.toBe(pid)
  await expect(feed(page)).toHaveAttribute('data-status', 'connected', { timeout: 45_000 })

  // The held order ended one way or the other, never as a spinner.
  await expect(page.getByTestId('confirm-order')).toHaveCount(0)
  await expect(page.getByTestId('ticket-buy')).toBeEnabled({ timeout: 30_000 })
  console.log(`[engine-restart] the order sent during the outage was ${await outcome}`)
  const shown = await rows(page).count()
  expect(shown).toBeGreaterThanOrEqual(1)

  // The position shows a live price again.
  const price = rows(page).first().getByTestId('position-price')
  await expect(price).toHaveText(/\d\.\d{5}/)
  const first = await price.textContent()
  await expect.poll(() => price.textContent(), { timeout: 30_000 }).not.toBe(first)
  await shot(page, 'engine-restart-back.png')

  // What the page shows is what the database holds: a fresh page agrees.
  await page.unroute(`${kv.sandbox.engineUrl}/orders`)
  await page.reload()
  await expect(terminal(page)).toBeVisible({ timeout: 30_000 })
  // The stream connects after the start has laid out the panels: a click on the rail before
  // that can be undone by the layout the start then restores (a start-up race of the frame,
  // not what this scenario checks).
  await expect(feed(page)).toHaveAttribute('data-status', 'connected', { timeout: 30_000 })
  if ((await page.getByTestId('positions-tab').count()) === 0) await rail(page, 'positions').click()
  await expect(rows(page)).toHaveCount(shown, { timeout: 20_000 })
})
