// The chart grid inside the real desktop window (WebKitGTK under Xvfb): after
// a log-in with real pointer and key events, the cell's chart draws candles.
// The window runs under the C.UTF-8 locale, Debian's default where no
// language is set: WebKitGTK then reports navigator.language "C", which is no
// language tag, and a date label formatted with it throws. (Under plain "C"
// it reports en-US, so that one would hide the fault.)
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

// Uncaught errors and rejections of the page, kept for the end of the scenario.
const RECORD_ERRORS = `(() => { window.__kvErrors = []; addEventListener('error', (e) => window.__kvErrors.push(String(e.message))); addEventListener('unhandledrejection', (e) => window.__kvErrors.push(String(e.reason && (e.reason.stack || e.reason)))); return true })()`

// How many distinct colours the largest canvas of the first cell holds: a
// painted pane has its background, the grid and the candles' colours (four
// here), an unpainted one is all transparent (one).
const PANE_COLOURS = `(() => {
  const canvases = [...document.querySelectorAll('[data-cell="0"] canvas')];
  const pane = canvases.sort((a, b) => b.width * b.height - a.width * a.height)[0];
  if (!pane || pane.width === 0 || pane.height === 0) return 0;
  const data = pane.getContext('2d').getImageData(0, 0, pane.width, pane.height).data;
  const seen = new Set();
  for (let i = 0; i < data.length && seen.size < 50; i += 4 * 7) seen.add((data[i] << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3]);
  return seen.size;
})()`.replace(/\n\s*/g, ' ')

test('the chart cell draws candles in the desktop window under the C.UTF-8 locale', async ({ kv }) => {
  test.setTimeout(4 * 60_000)
  const binary = desktopBinary(process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build'), 'kv-desktop-testdrive')
  const home = mkdtempSync(join(tmpdir(), 'kv-e2e-desktop-chart-'))
  const savedLocale = process.env.LC_ALL
  process.env.LC_ALL = 'C.UTF-8'
  const drive = TestDrive.start(binary, home, ['--site', SITE])
  if (savedLocale === undefined) delete process.env.LC_ALL
  else process.env.LC_ALL = savedLocale
  try {
    const ready = await drive.next(90_000)
    expect(ready.ok, drive.log.join('\n')).toBe(true)
    await drive.eval(RECORD_ERRORS)
    await drive.eval(waitFor(`document.querySelector('${form} input[name=password]')`))
    await drive.activate()
    await drive.fill(`${form} input[name=email]`, kv.sandbox.demoEmail)
    await drive.fill(`${form} input[name=password]`, kv.sandbox.demoPassword)
    await drive.click(`${form} button[type=submit]`)
    await drive.eval(waitFor(`document.querySelector('[data-testid=chart-grid] [data-cell="0"] canvas')`, 30_000), 40_000)

    // The last close reaches the legend once bars are in; the pane must then be painted.
    await drive.eval(waitFor(`(document.querySelectorAll('[data-cell="0"] .kit-legend-value')[3] || {}).textContent !== '—'`, 30_000), 40_000)
    const colours = await drive.eval<number>(waitFor(`${PANE_COLOURS} >= 3 && ${PANE_COLOURS}`, 20_000), 30_000)
    expect(colours).toBeGreaterThanOrEqual(3)
    expect(await drive.eval<string[]>('window.__kvErrors')).toEqual([])

    mkdirSync(ARTIFACTS, { recursive: true })
    const shot = join(ARTIFACTS, 'desktop-chart.png')
    const answer = await drive.send(`:screenshot ${shot}`)
    expect(answer.ok, JSON.stringify(answer)).toBe(true)
    expect(existsSync(shot)).toBe(true)
  } catch (e) {
    await drive.send(`:screenshot ${join(ARTIFACTS, 'desktop-chart-failed.png')}`).catch(() => undefined)
    throw e
  } finally {
    await drive.stop()
    rmSync(home, { recursive: true, force: true })
  }
})
