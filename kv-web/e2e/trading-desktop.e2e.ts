// A market buy and its close inside the real desktop window (WebKitGTK under
// Xvfb): every click is a real pointer event through the X server, so a
// covered or unreachable button fails; the page is only read.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { desktopBinary } from './support/asset-server'
import { E2E_OUT } from './support/build'
import { REPO_ROOT } from './support/sandbox'
import { TestDrive, waitFor } from './support/testdrive'
import { expect, test } from './fixtures'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
// The scenarios' web build; a private run may point at its own.
const SITE = process.env.KV_E2E_SITE_DIR ?? E2E_OUT

const form = 'form.acc-form'
const rows = `document.querySelectorAll('[data-testid="position-row"]').length`

async function shoot(drive: TestDrive, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  const path = join(ARTIFACTS, name)
  const answer = await drive.send(`:screenshot ${path}`)
  expect(answer.ok, JSON.stringify(answer)).toBe(true)
  expect(existsSync(path)).toBe(true)
}

test('a market buy and its close in the desktop window', async ({ kv }) => {
  test.setTimeout(4 * 60_000)
  const binary = desktopBinary(process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build'), 'kv-desktop-testdrive')
  const home = mkdtempSync(join(tmpdir(), 'kv-e2e-desktop-trade-'))
  const drive = TestDrive.start(binary, home, ['--site', SITE])
  try {
    const ready = await drive.next(90_000)
    expect(ready.ok, drive.log.join('\n')).toBe(true)
    await drive.eval(waitFor(`document.querySelector('${form} input[name=password]')`))
    await drive.activate()
    await drive.fill(`${form} input[name=email]`, kv.sandbox.demoEmail)
    await drive.fill(`${form} input[name=password]`, kv.sandbox.demoPassword)
    await drive.click(`${form} button[type=submit]`)
    await drive.eval(waitFor(`document.querySelector('.kv-terminal [data-balance] [data-login]')`, 30_000), 40_000)

    // The trading panel and the Positions tab, opened from the rails.
    // A panel stored open from an earlier session is open already: a click would close it.
    if (!(await drive.eval<boolean>(`!!document.querySelector('section.kv-side[data-panel="tradingForm"]')`))) await drive.click('nav .kv-rail-btn[data-panel="tradingForm"]')
    if (!(await drive.eval<boolean>(`document.querySelector('section.kv-bottom [data-tab="positions"]')?.getAttribute('aria-selected') === 'true'`))) {
      await drive.click('nav .kv-rail-btn[data-panel="positions"]')
    }
    await drive.eval(waitFor(`document.querySelector('[data-testid="positions-tab"]') && document.querySelector('[data-testid="ticket"]')`))
    // The demo user may hold positions from other scenarios: count them first.
    await drive.eval(waitFor(`(() => { const b = document.querySelector('[data-testid="ticket-buy"]'); return b && !b.disabled })()`, 30_000), 40_000)
    const before = await drive.eval<number>(rows)

    await drive.click('[data-testid="ticket-buy"]')
    const confirmation = await drive.eval<boolean>(waitFor(`document.querySelector('[data-testid="confirm-order-go"]') || ${rows} > ${before}`))
    expect(confirmation).toBe(true)
    if (await drive.eval<boolean>(`!!document.querySelector('[data-testid="confirm-order-go"]')`)) await drive.click('[data-testid="confirm-order-go"]')
    await drive.eval(waitFor(`${rows} > ${before}`, 20_000), 30_000)
    const ticket = await drive.eval<string>(
      `[...document.querySelectorAll('[data-testid="position-row"]')].map((r) => r.dataset.ticket).sort((a, b) => Number(b) - Number(a))[0]`,
    )
    expect(ticket).toMatch(/^\d+$/)
    await drive.eval(waitFor(`[...document.querySelectorAll('.kv-toast')].some((t) => t.textContent.includes('Market order placed on'))`))
    await shoot(drive, 'desktop-trade-open.png')

    await drive.click(`[data-testid="position-row"][data-ticket="${ticket}"] [data-testid="position-close"]`)
    await drive.eval(waitFor(`!document.querySelector('[data-testid="position-row"][data-ticket="${ticket}"]')`, 20_000), 30_000)
    await drive.eval(waitFor(`[...document.querySelectorAll('.kv-toast')].some((t) => t.textContent.includes('Position closed on'))`))
    await shoot(drive, 'desktop-trade-closed.png')
  } catch (e) {
    // What the window showed when it failed.
    await drive.send(`:screenshot ${join(ARTIFACTS, 'desktop-trade-failed.png')}`).catch(() => undefined)
    throw e
  } finally {
    await drive.stop()
    rmSync(home, { recursive: true, force: true })
  }
})
