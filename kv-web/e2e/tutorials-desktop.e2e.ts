// A recorded lesson plays in the real desktop window (WebKitGTK and its
// GStreamer media player under Xvfb): after a log-in with real pointer and key
// events, a card of the tutorials panel opens the player, the video decodes
// and runs through WebKitGTK's GStreamer player, and the window shows a frame
// of it mid-video: on the X screen, as a user sees it, and in the web view's
// own snapshot.
import { execFile } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import { desktopBinary } from './support/asset-server'
import { E2E_OUT } from './support/build'
import { REPO_ROOT } from './support/sandbox'
import { TestDrive, waitFor } from './support/testdrive'
import { expect, test } from './fixtures'

const run = promisify(execFile)
const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const SITE = process.env.KV_E2E_SITE_DIR ?? E2E_OUT
const form = 'form.acc-form'
const VIDEO = '[data-testid=tutorial-video]'

// The browser's notice that a ResizeObserver callback was deferred to the next
// frame is not a fault of the page (slow software painting makes it likely).
const RECORD_ERRORS = `(() => { window.__kvErrors = []; addEventListener('error', (e) => { if (!/^ResizeObserver loop/.test(String(e.message))) window.__kvErrors.push(String(e.message)); }); addEventListener('unhandledrejection', (e) => window.__kvErrors.push(String(e.reason && (e.reason.stack || e.reason)))); return true })()`

/** Mean and spread of the brightness (0..1) of a region of a PNG, by ImageMagick. */
async function brightness(png: string, r: Rect): Promise<{ mean: number; spread: number }> {
  const geometry = `${Math.round(r.width)}x${Math.round(r.height)}+${Math.round(r.x)}+${Math.round(r.y)}`
  const { stdout } = await run('convert', [png, '-crop', geometry, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean] %[fx:standard_deviation]', 'info:'])
  const [mean, spread] = stdout.trim().split(/\s+/).map(Number)
  return { mean: mean!, spread: spread! }
}

interface Rect {
  x: number
  y: number
  width: number
  height: number
}

test('a recorded lesson plays in the desktop window, with a picture of the window mid-video', async ({ kv }) => {
  test.setTimeout(4 * 60_000)
  const binary = desktopBinary(process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build'), 'kv-desktop-testdrive')
  const home = mkdtempSync(join(tmpdir(), 'kv-e2e-desktop-tutorial-'))
  // The web process builds GStreamer's plugin registry when it first plays media; in
  // a fresh cache folder that is a scan of every installed plugin, which on a busy
  // two-core machine can take a minute. One registry for every run keeps the scan to
  // the first, and the wait below leaves room for it.
  process.env.GST_REGISTRY ??= join(tmpdir(), 'kv-e2e-gstreamer-registry.bin')
  const drive = TestDrive.start(binary, home, ['--site', SITE])
  mkdirSync(ARTIFACTS, { recursive: true })
  try {
    const ready = await drive.next(90_000)
    expect(ready.ok, drive.log.join('\n')).toBe(true)
    await drive.eval(RECORD_ERRORS)
    await drive.eval(waitFor(`document.querySelector('${form} input[name=password]')`))
    await drive.activate()
    await drive.fill(`${form} input[name=email]`, kv.sandbox.demoEmail)
    await drive.fill(`${form} input[name=password]`, kv.sandbox.demoPassword)
    await drive.click(`${form} button[type=submit]`)
    await drive.eval(waitFor(`document.querySelector('nav .kv-rail-btn[data-panel="tutorials"]')`, 30_000), 40_000)

    await drive.click('nav .kv-rail-btn[data-panel="tutorials"]')
    await drive.eval(waitFor(`document.querySelector('[data-testid=tutorial-card] img')?.naturalWidth > 0`, 30_000), 40_000)
    await drive.click('[data-testid=tutorial-card]')

    // Decoded and running: a picture size, frames past the first second, no media error.
    await drive.eval(
      waitFor(`(() => { const v = document.querySelector('${VIDEO}'); if (v && v.error) throw new Error('media error ' + v.error.code + ' ' + v.error.message); return v && v.videoWidth > 0 && v.currentTime > 1 && !v.paused; })()`, 150_000),
      160_000,
    )
    const playing = await drive.eval<{ width: number; height: number; time: number }>(
      `(() => { const v = document.querySelector('${VIDEO}'); return { width: v.videoWidth, height: v.videoHeight, time: v.currentTime }; })()`,
    )
    expect(playing).toMatchObject({ width: 1280, height: 720 })
    // Frames decoded by WebKitGTK's GStreamer player, not one poster frame.
    const decoded = await drive.eval<number>(`document.querySelector('${VIDEO}').getVideoPlaybackQuality().totalVideoFrames`)
    expect(decoded).toBeGreaterThan(0)

    // A frame of the video in the window. Judged where a user looks, the X
    // screen, and in the web view's snapshot; a black box fails. (On a
    // display without a GPU the shell paints in software: composited, the
    // window kept an earlier page and the video area stayed black.)
    const rect = await drive.eval<Rect>(
      `(() => { const r = document.querySelector('${VIDEO}').getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height * 0.8 }; })()`,
    )
    const win = await drive.window()
    const screen = join(ARTIFACTS, 'desktop-tutorial-screen.png')
    const onScreen = { ...rect, x: rect.x + win.viewX, y: rect.y + win.viewY }
    const showsPicture = (p: { mean: number; spread: number }) => p.mean > 0.04 && p.spread > 0.03
    // The X screen is one sample of what the window last painted: on a busy machine
    // the painting of a software-drawn video can trail the web view by a few
    // frames, so the screen is read again (for up to 15 s) until a frame is there.
    let screenPicture = { mean: 0, spread: 0 }
    for (const until = Date.now() + 15_000; ; ) {
      await run('import', ['-display', win.display, '-window', 'root', screen], { env: { ...process.env, XAUTHORITY: win.xauthority }, timeout: 30_000 })
      screenPicture = await brightness(screen, onScreen)
      if (showsPicture(screenPicture) || Date.now() > until) break
      await new Promise((r) => setTimeout(r, 500))
    }
    const shot = join(ARTIFACTS, 'desktop-tutorial.png')
    const answer = await drive.send(`:screenshot ${shot}`)
    expect(answer.ok, JSON.stringify(answer)).toBe(true)
    for (const [where, picture] of [
      ['screen', screenPicture],
      ['snapshot', await brightness(shot, rect)],
    ] as const) {
      test.info().annotations.push({ type: `video area (${where})`, description: `mean ${picture.mean.toFixed(3)}, spread ${picture.spread.toFixed(3)}` })
      // A black box measures about 0.001 and 0.01; a frame of the (dark) terminal about 0.14 and 0.08.
      expect(picture.mean, `video area on the ${where} is black`).toBeGreaterThan(0.04)
      expect(picture.spread, `video area on the ${where} is one flat colour`).toBeGreaterThan(0.03)
    }
    // Still advancing after the picture: the video did not stall on its first frames.
    const later = await drive.eval<number>(waitFor(`document.querySelector('${VIDEO}').currentTime > ${playing.time + 1} && document.querySelector('${VIDEO}').currentTime`, 20_000), 30_000)
    expect(later).toBeGreaterThan(playing.time)
    expect(await drive.eval<string[]>('window.__kvErrors')).toEqual([])
  } catch (e) {
    await drive.send(`:screenshot ${join(ARTIFACTS, 'desktop-tutorial-failed.png')}`).catch(() => undefined)
    throw e
  } finally {
    await drive.stop()
    rmSync(home, { recursive: true, force: true })
  }
})
